// Binary arithmetic coder: a probability in, a bit out. It knows nothing of
// the model; ModelCoder (src/model) joins it to one. A coder made to store
// passes whole bytes through instead (level 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "coding/byte_stream.h"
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
  // kept and nothing is read ahead. An encoder writes to out; a decoder
  // reads from in, at most streamBytes bytes of it (from where it stands
  // now); reads past them give what a read past the end of the source
  // gives, and are counted. -1: up to the end of the source. The source or
  // sink must outlive the coder.
  explicit ArithmeticCoder(ByteSink& out, bool store = false)
      : mode_(kCompress), store_(store), sink_(&out), left_(INT64_MAX) {}
  explicit ArithmeticCoder(ByteSource& in, bool store = false, int64_t streamBytes = -1)
      : mode_(kDecompress), store_(store), source_(&in), left_(streamBytes < 0 ? INT64_MAX : streamBytes) {
    preload();
  }
  // Over a FILE*, which stays the caller's: the coder keeps a FileSource or
  // FileSink of its own. The file's position is that of the bytes coded
  // after the preload, after flush() and after settle().
  ArithmeticCoder(Mode mode, FILE* stream, bool store = false, int64_t streamBytes = -1)
      : mode_(mode), store_(store), left_(streamBytes < 0 ? INT64_MAX : streamBytes), file_(stream) {
    if (mode == kCompress) {
      ownedSink_ = std::make_unique<FileSink>(stream);
      sink_ = ownedSink_.get();
    } else {
      ownedSource_ = std::make_unique<FileSource>(stream);
      source_ = ownedSource_.get();
      preload();
      source_->release();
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
        sink_->put(static_cast<int>(x2_ >> kSettledShift));
      } else {
        x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
      }
      x1_ <<= 8;
      x2_ = (x2_ << 8) + 255;
    }
    return y;
  }

  // Compress mode: writes the one byte that closes the stream (nothing when
  // storing), then settles. Called once, after the last bit.
  void flush() {
    if (mode_ == kCompress && !store_) sink_->put(static_cast<int>(x1_ >> kSettledShift));
    settle();
  }
  // Hands the bytes written on to the sink's file (compress), or gives the
  // source's bytes read ahead back to it (decompress): what stands for the
  // stream is then where the coded bytes end. The coder goes on as before.
  void settle() {
    if (sink_) {
      sink_->flush();
    } else {
      source_->release();
    }
  }

  // A storing coder's byte, written or read unchanged (-1 at the end).
  void storeByte(int b) { sink_->put(b); }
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
  // errno of the first failed write (compress) or read (decompress) of the
  // stream, 0 while none.
  int streamError() const { return sink_ ? sink_->error() : source_->error(); }
  // The FILE* the coder was made over, nullptr for a source or sink.
  FILE* file() const { return file_; }

 private:
  // The next stream byte, or -1 past the end (counted).
  void preload() {
    if (!store_) {
      for (int i = 0; i < kPreloadBytes; i++) x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
    }
  }
  int nextStreamByte() {
    if (left_ > 0) {
      const int c = source_->get();
      if (c >= 0) {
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
  ByteSink* sink_ = nullptr;
  ByteSource* source_ = nullptr;
  uint32_t x1_ = kLowStart;
  uint32_t x2_ = kHighStart;
  uint32_t x_ = 0;  // decompress: the last four stream bytes read
  int64_t left_;
  int64_t pastEnd_ = 0;
  FILE* file_ = nullptr;
  std::unique_ptr<FileSource> ownedSource_;
  std::unique_ptr<FileSink> ownedSink_;
};

}  // namespace lumex
