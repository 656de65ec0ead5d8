// The segment codec of the program: each segment becomes a complete
// single-stream archive, made and read in memory (segment_coding.h) from
// one primed model that every worker copies.
#pragma once

#include <memory>

#include "archive/segmented/segment_codec.h"
#include "archive/segmented/segment_coding.h"
#include "lumex.h"

namespace lumex {

class SingleStreamCodec : public SegmentCodec {
 public:
  // model: primed for the segments' level; data: where the dictionaries
  // are read from (the cache is not used: the model is given).
  SingleStreamCodec(std::shared_ptr<const PrimedModel> model, SegmentData data);

  bool encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive, SegmentError& error,
              const SegmentProgressFn& progress) override;
  bool decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces, SegmentError& error,
              const SegmentProgressFn& progress) override;
  bool pieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) override;

 private:
  std::shared_ptr<const PrimedModel> model_;
  SegmentData data_;
};

}  // namespace lumex
