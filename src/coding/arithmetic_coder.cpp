/*
 * Codes each byte as eight binary decisions, high bit first, narrowing the interval [x1_, x2_] by
 * the predictor's probability and then training the predictor through modelState. Encoder and
 * decoder stay in step only if they pass the same bits through in the same order. Level 0 skips
 * interval and model and moves raw bytes. An encoder ends with one flush().
 */
#include "coding/arithmetic_coder.h"

#include "coding/model_state.h"

namespace lumex {

// Its own inverse, so encoder and decoder both call it: 123 and 80 swap, as do 58 and 74, and 88
// and 96.
int permuteByte(int b) {
  if (b < 0 || b > 255) return b;
  if (b >= 123 && b <= 126) {
    b -= 43;
  } else if (b >= 80 && b <= 83) {
    b += 43;
  } else if ((b >= 58 && b <= 63) || (b >= 74 && b <= 79)) {
    b ^= 0x70;
  }
  if (b == 88 || b == 96) b ^= 0x38;
  return b;
}

ArithmeticCoder::ArithmeticCoder(int mode, FILE* stream, int64_t streamBytes)
    : mode_(mode), stream_(stream), left_(streamBytes < 0 ? INT64_MAX : streamBytes) {
  predictor.probability = 2048;
  if (modelState.level > 0 && mode_ == kDecompress) {
    for (int i = 0; i < 4; i++) x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
  }
}

// One bit: split [x1, x2] at the predicted share of a 1 (the lower part),
// update the whole model with the bit, then shift out settled top bytes.
int ArithmeticCoder::code(int bit) {
  uint32_t p = static_cast<uint32_t>(predictor.probability);
  if (p < 2048) p += 1;
  const uint32_t r = x2_ - x1_;
  // The product is taken in two parts to stay within 32 bits; p = 2048 on the full interval gives
  // xmid = 0x7FFFFFFF.
  const uint32_t xmid = x1_ + (r >> 12) * p + (((r & 0xFFF) * p) >> 12);
  int y = mode_ == kDecompress ? (x_ <= xmid) : bit;
  // predictor.update() reads lastBit, so it is stored first.
  modelState.lastBit = y;
  if (y) {
    x2_ = xmid;
    modelState.bitTarget = modelState.hitTarget;
  } else {
    x1_ = xmid + 1;
    modelState.bitTarget = 0;
  }
  predictor.update();
  while (((x1_ ^ x2_) & 0xFF000000u) == 0) {
    if (mode_ == kCompress) {
      putc(static_cast<int>(x2_ >> 24), stream_);
    } else {
      x_ = (x_ << 8) + static_cast<uint32_t>(readStreamByte());
    }
    x1_ <<= 8;
    x2_ = (x2_ << 8) + 255;
  }
  return y;
}

void ArithmeticCoder::encodeByte(int b) {
  if (modelState.level == 0) {
    putc(b, stream_);
    return;
  }
  const int c = permuteByte(b);
  for (int i = 7; i >= 0; i--) code((c >> i) & 1);
}

int ArithmeticCoder::decodeByte() {
  if (modelState.level == 0) return nextStreamByte();
  if (streamCutShort()) return 255;  // what is left cannot be decoded
  int b = 0;
  for (int i = 0; i < 8; i++) b = 2 * b + code(0);
  return permuteByte(b);
}

bool ArithmeticCoder::levelZero() { return modelState.level == 0; }

// One byte is enough: the decoder reads 255s past the end, and x1_'s top byte followed by those
// lies inside the interval.
void ArithmeticCoder::flush() {
  if (mode_ == kCompress && modelState.level > 0) putc(static_cast<int>(x1_ >> 24), stream_);
}

}  // namespace lumex
