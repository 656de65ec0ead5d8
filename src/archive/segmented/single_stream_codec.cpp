/*
 * Codes, decodes and names the pieces of one segment by forwarding to the shared segment
 * functions. encode() and decode() each build a fresh SegmentCoding from the model and the
 * dictionary source, so no coding object outlives a call. Listing the piece names needs neither of
 * them.
 */
#include "archive/segmented/single_stream_codec.h"

#include <utility>

namespace lumex {

SingleStreamCodec::SingleStreamCodec(std::shared_ptr<const PrimedModel> model, SegmentData data)
    : model_(std::move(model)), data_(std::move(data)) {}

bool SingleStreamCodec::encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive,
                               SegmentError& error, const SegmentProgressFn& progress) {
  SegmentCoding coding(*model_, data_, progress);
  return encodeSegment(coding, pieces, archive, error);
}

bool SingleStreamCodec::decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces,
                               SegmentError& error, const SegmentProgressFn& progress) {
  SegmentCoding coding(*model_, data_, progress);
  return decodeSegment(coding, archive, size, pieces, error);
}

bool SingleStreamCodec::pieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) {
  return segmentPieceNames(archive, size, names);
}

}  // namespace lumex
