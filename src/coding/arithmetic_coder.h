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

  // store: pass whole bytes through (storeByte, loadByte); no interval is
  // kept and nothing is read ahead.
  ArithmeticCoder(Mode mode, FILE* stream, bool store = false) : mode_(mode), store_(store), stream_(stream) {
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
  int loadByte() {
    const int c = getc(stream_);
    return c == EOF ? -1 : c;
  }

  Mode mode() const { return mode_; }
  bool stores() const { return store_; }

 private:
  int readStreamByte() {
    const int c = getc(stream_);
    return c == EOF ? kPastEndByte : c;
  }

  Mode mode_;
  bool store_;
  FILE* stream_;
  uint32_t x1_ = kLowStart;
  uint32_t x2_ = kHighStart;
  uint32_t x_ = 0;  // decompress: the last four stream bytes read
};

}  // namespace lumex
