// Binary arithmetic coder: a probability in, a bit out. It knows nothing of
// the model; ModelCoder (src/model) joins it to one. A coder made to store
// passes whole bytes through instead (level 0).
#pragma once

#include <cstdint>
#include <cstdio>

#include "coding/numeric.h"

namespace lumex {

class ArithmeticCoder {
 public:
  enum Mode { kCompress = 0, kDecompress = 1 };

  // Ends of the interval at the start.
  static constexpr uint32_t kLowStart = 0;
  static constexpr uint32_t kHighStart = 0xFFFFFFFFu;
  // The top byte of the interval is settled (and shifted out) when it is
  // the same at both ends.
  static constexpr int kSettledShift = 24;
  static constexpr uint32_t kSettledMask = 0xFFu << kSettledShift;
  // A decoder reads this many bytes ahead.
  static constexpr int kPreloadBytes = 4;
  // Any read past the end of the stream gives this byte.
  static constexpr int kPastEndByte = 255;

  // A decoder of a complete stream has read exactly this many bytes past its
  // end when it is done: it reads four bytes ahead, and the encoder's final
  // byte is the first of them. A storing decoder reads none past the end.
  static constexpr int64_t kReadAhead = kPreloadBytes - 1;

  // store: pass whole bytes through (storeByte, loadByte); no interval is
  // kept and nothing is read ahead. A decoder reads at most streamBytes
  // bytes of the stream (from where it stands now); reads past them give
  // what a read past the end of the file gives, and are counted. -1: up to
  // the end of the file.
  ArithmeticCoder(Mode mode, FILE* stream, bool store = false, int64_t streamBytes = -1)
      : mode_(mode), store_(store), stream_(stream), left_(streamBytes < 0 ? INT64_MAX : streamBytes) {
    if (!store && mode == kDecompress) {
      for (int i = 0; i < kPreloadBytes; i++) x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
    }
  }

  // One bit with probability p (0..4095 of 4096) that it is 1: compress
  // mode codes bit and returns it, decompress mode ignores the argument and
  // returns the decoded bit. The lower part of the interval, [x1, xmid],
  // stands for a 1; its share is p/4096 (p = 0 counts as 1/4096).
  int code(int bit, int p) {
    uint32_t q = static_cast<uint32_t>(p);
    if (q < static_cast<uint32_t>(kProbabilityHalf)) q += 1;
    const uint32_t r = x2_ - x1_;
    const uint32_t xmid = x1_ + (r >> kProbabilityBits) * q + (((r & (kProbabilityOne - 1)) * q) >> kProbabilityBits);
    const int y = mode_ == kDecompress ? (x_ <= xmid) : bit;
    if (y) {
      x2_ = xmid;
    } else {
      x1_ = xmid + 1;
    }
    while (((x1_ ^ x2_) & kSettledMask) == 0) {
      if (mode_ == kCompress) {
        putc(static_cast<int>(x2_ >> kSettledShift), stream_);
      } else {
        x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
      }
      x1_ <<= 8;
      x2_ = (x2_ << 8) + 255;
    }
    return y;
  }

  // Compress mode: writes the one byte that closes the stream (nothing when
  // storing). Called once, after the last bit.
  void flush() {
    if (mode_ == kCompress && !store_) putc(static_cast<int>(x1_ >> kSettledShift), stream_);
  }

  // A storing coder's byte, written or read unchanged (-1 at the end).
  void storeByte(int b) { putc(b, stream_); }
  int loadByte() { return nextStreamByte(); }

  Mode mode() const { return mode_; }
  bool stores() const { return store_; }

  // How many reads went past the end of the stream's bytes. Once they are
  // more than a complete stream explains, the stream is known to be cut
  // short.
  int64_t bytesReadPastEnd() const { return pastEnd_; }
  bool streamCutShort() const { return pastEnd_ > (store_ ? 0 : kReadAhead); }
  // How many of the stream's bytes have not been read.
  int64_t bytesLeft() const { return left_; }
  FILE* stream() const { return stream_; }

 private:
  // The next stream byte, or -1 past the end (counted).
  int nextStreamByte() {
    if (left_ > 0) {
      const int c = getc(stream_);
      if (c != EOF) {
        left_--;
        return c;
      }
    }
    pastEnd_++;
    return -1;
  }
  int readStreamByte() {
    const int c = nextStreamByte();
    return c < 0 ? kPastEndByte : c;
  }

  Mode mode_;
  bool store_;
  FILE* stream_;
  uint32_t x1_ = kLowStart;
  uint32_t x2_ = kHighStart;
  uint32_t x_ = 0;  // decompress: the last four stream bytes read
  int64_t left_;
  int64_t pastEnd_ = 0;
};

}  // namespace lumex
