// The arithmetic coder driven by a Model: what the archive and the transform
// code bytes with. Each bit takes its probability from the model, is coded,
// and trains the model; no virtual call and no allocation on that path. At
// level 0 bytes pass through unchanged and the model is never consulted.
#pragma once

#include <cstdio>

#include "coding/arithmetic_coder.h"
#include "coding/byte_permutation.h"
#include "model/model.h"

namespace lumex {

class ModelCoder {
 public:
  using Mode = ArithmeticCoder::Mode;
  static constexpr Mode kCompress = ArithmeticCoder::kCompress;
  static constexpr Mode kDecompress = ArithmeticCoder::kDecompress;

  // A coder over model, which must outlive it and not move while it is in
  // use. Several coders may use one model in turn (priming, then the
  // archive): the model carries over, each coder's first bit is predicted
  // at 1/2. An encoder writes to out; a decoder reads at most streamBytes
  // bytes of in (-1: up to its end); see ArithmeticCoder.
  ModelCoder(Model& model, ByteSink& out) : model_(&model), coder_(out, model.level() == 0) {}
  ModelCoder(Model& model, ByteSource& in, int64_t streamBytes = -1)
      : model_(&model), coder_(in, model.level() == 0, streamBytes) {}
  // A coder that only stores bytes, as level 0 does, without a model.
  explicit ModelCoder(ByteSink& out) : model_(nullptr), coder_(out, true) {}
  explicit ModelCoder(ByteSource& in, int64_t streamBytes = -1) : model_(nullptr), coder_(in, true, streamBytes) {}
  // The same over a FILE*, which stays the caller's (see ArithmeticCoder).
  ModelCoder(Model& model, Mode mode, FILE* stream, int64_t streamBytes = -1)
      : model_(&model), coder_(mode, stream, model.level() == 0, streamBytes) {}
  ModelCoder(Mode mode, FILE* stream, int64_t streamBytes = -1)
      : model_(nullptr), coder_(mode, stream, true, streamBytes) {}

  // One bit (compress: codes bit; decompress: returns the decoded bit).
  int code(int bit) {
    const int y = coder_.code(bit, probability_);
    probability_ = model_->update(y, probability_);
    return y;
  }
  // The 8 bits of permuteByte(b), most significant first.
  void encodeByte(int b);
  // 0..255; at level 0 -1 at the end of the stream. Once the stream is
  // known to be cut short, 255 at once, without the model: what is left
  // cannot be decoded.
  int decodeByte();
  // Compress mode: closes the stream (nothing at level 0) and settles.
  void flush() { coder_.flush(); }
  // See ArithmeticCoder::settle: the coded bytes so far are in the file the
  // coder was made over, and its position is where they end.
  void settle() { coder_.settle(); }

  Mode mode() const { return coder_.mode(); }
  bool streamCutShort() const { return coder_.streamCutShort(); }
  int64_t bytesReadPastEnd() const { return coder_.bytesReadPastEnd(); }
  int64_t bytesLeft() const { return coder_.bytesLeft(); }
  // errno of the first failed write or read of the stream, 0 while none.
  int streamError() const { return coder_.streamError(); }
  FILE* file() const { return coder_.file(); }
  // The probability (of 4096) that the next bit is 1.
  int probability() const { return probability_; }

 private:
  Model* model_;
  ArithmeticCoder coder_;
  int probability_ = kProbabilityHalf;
};

}  // namespace lumex
