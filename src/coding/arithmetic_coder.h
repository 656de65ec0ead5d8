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

  ArithmeticCoder(int mode, FILE* stream);

  int code(int bit);
  void encodeByte(int b);
  int decodeByte();
  void flush();

  BitPredictor predictor;

 private:
  int readStreamByte() {
    int c = getc(stream_);
    return c == EOF ? 255 : c;
  }

  int mode_;
  FILE* stream_;
  uint32_t x1_ = 0;
  uint32_t x2_ = 0xFFFFFFFFu;
  uint32_t x_ = 0;
};

}  // namespace lumex
