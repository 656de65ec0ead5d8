// Binary arithmetic coder with the fixed byte permutation. At level 0 whole
// bytes pass through unchanged and the predictor is never consulted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coding/bit_predictor.h"

namespace lumex {

// Self-inverse byte permutation: { | } ~ <-> P Q R S, : ; < = > ? <-> J K L M N O,
// X <-> `. Values outside 0..255 (such as -1) pass unchanged.
int permuteByte(int b);

class ArithmeticCoder {
 public:
  enum Mode { kCompress = 0, kDecompress = 1 };

  // A decoder reads at most streamBytes bytes of the stream (from where it
  // stands now); reads past them give what a read past the end of the file
  // gives, and are counted. -1: up to the end of the file.
  ArithmeticCoder(int mode, FILE* stream, int64_t streamBytes = -1);

  int code(int bit);
  void encodeByte(int b);
  int decodeByte();
  void flush();

  // A decoder of a complete stream has read exactly this many bytes past its
  // end when it is done, at levels 1 to 9: it reads four bytes ahead, and
  // the encoder's final byte is the first of them. At level 0: none.
  static constexpr int64_t kReadAhead = 3;
  // How many reads went past the end of the stream's bytes. Once they are
  // more than a complete stream explains, the stream is known to be cut
  // short: decodeByte then returns 255 at once, without the model.
  int64_t bytesReadPastEnd() const { return pastEnd_; }
  bool streamCutShort() const { return pastEnd_ > (levelZero() ? 0 : kReadAhead); }
  // How many of the stream's bytes have not been read.
  int64_t bytesLeft() const { return left_; }
  FILE* stream() const { return stream_; }

  BitPredictor predictor;

 private:
  static bool levelZero();
  // The next stream byte, or -1 past the end (counted).
  int nextStreamByte() {
    if (left_ > 0) {
      int c = getc(stream_);
      if (c != EOF) {
        left_--;
        return c;
      }
    }
    pastEnd_++;
    return -1;
  }
  int readStreamByte() {
    int c = nextStreamByte();
    return c < 0 ? 255 : c;
  }

  int mode_;
  FILE* stream_;
  uint32_t x1_ = 0;
  uint32_t x2_ = 0xFFFFFFFFu;
  uint32_t x_ = 0;
  int64_t left_;
  int64_t pastEnd_ = 0;
};

}  // namespace lumex
