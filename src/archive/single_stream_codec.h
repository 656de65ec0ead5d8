// The segment codec of the program: each segment becomes a complete
// single-stream archive, made and read in memory from one primed model
// that every worker copies.
#pragma once

#include <memory>

#include "archive/segment_codec.h"
#include "lumex.h"

namespace lumex {

class SingleStreamCodec : public SegmentCodec {
 public:
  // model: primed for the segments' level; settings gives the data
  // directories the dictionaries are read from (the cache is not used:
  // the model is given).
  SingleStreamCodec(std::shared_ptr<const PrimedModel> model, const ArchiveOptions& settings);

  bool encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive, std::string& error,
              const SegmentProgressFn& progress) override;
  bool decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces, std::string& error,
              const SegmentProgressFn& progress) override;
  bool pieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) override;

 private:
  MemoryOptions options() const;

  std::shared_ptr<const PrimedModel> model_;
  std::vector<std::string> dataDirectories_;
  std::string dataDirectoryRole_;
};

}  // namespace lumex
