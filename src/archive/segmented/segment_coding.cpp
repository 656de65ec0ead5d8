#include "archive/segmented/segment_coding.h"

#include <cstring>

#include "archive/priming/model_priming.h"

namespace lumex {

SegmentCoding::SegmentCoding(const PrimedModel& primed, const SegmentData& data, const SegmentProgressFn& progress)
    : primed_(primed),
      progress_(progress),
      messages_(this),
      places_(data.places),
      transform_(data.dictionaryDirectory) {
  // The words an earlier segment loaded come back, without a copy, with a
  // load of the same dictionary bytes; the first loads of segments that
  // start together wait for one another.
  transform_.words = sparedWords(primed_);
  wordsExchange_ = std::make_unique<SharedWordsExchange>(primed_);
  transform_.wordsExchange = wordsExchange_.get();
  transform_.dictionaryObserver = [this](const char* path, FILE* file) { dictionaries_.note(path, file); };
}

SegmentCoding::~SegmentCoding() { handBack(primed_, std::move(model_), std::move(transform_.words)); }

Model& SegmentCoding::model() {
  if (!model_) model_ = copyOfPrimedModel(primed_, trainingChecksum_);
  return *model_;
}

void SegmentCoding::pieceStarted(uint64_t size) { pieceSize_ = size; }

void SegmentCoding::pieceDone() {
  finished_ += pieceSize_;
  pieceSize_ = 0;
  report(finished_);
}

// A piece may take more than one pass (a transform's check, then the
// coding): each pass's share of the piece counts, never the piece whole
// before it is done, and the figure only grows.
void SegmentCoding::progress(int32_t i, int32_t n) {
  if (n <= 0 || pieceSize_ == 0) return;
  const uint64_t within = pieceSize_ * static_cast<uint64_t>(i) / static_cast<uint64_t>(n);
  report(finished_ + (within < pieceSize_ ? within : pieceSize_ - 1));
}

void SegmentCoding::report(uint64_t bytes) {
  if (bytes <= reported_ || !progress_) return;
  reported_ = bytes;
  progress_(bytes);
}

std::string describeSegmentError(const SegmentError& error) {
  const std::string piece = error.piece.empty() ? std::string() : error.piece + ": ";
  const std::string detail = error.detail.empty() ? std::string() : ": " + error.detail;
  switch (error.fault) {
    case SegmentFault::kNone: return "no fault";
    case SegmentFault::kNotAnArchive: return "not a lumex archive";
    case SegmentFault::kDamagedHeader: return "its header is damaged" + detail;
    case SegmentFault::kChecksumRecord: return "its checksum record is missing or damaged";
    case SegmentFault::kHeaderChecksum: return "its header differs from its checksum";
    case SegmentFault::kLevel: return "its level is not the archive's";
    case SegmentFault::kTrainingFile: return "it was made with another training file";
    case SegmentFault::kCutShort: return piece + "its coded data ends early";
    case SegmentFault::kDataLeft: return "its coded data goes on after the last piece";
    case SegmentFault::kPieceCount: return "its header and its checksums count other pieces";
    case SegmentFault::kChecksum: return piece + "checksum mismatch";
    case SegmentFault::kDictionary: return piece + error.detail;
    case SegmentFault::kScratch: return piece + "its transformed data could not be kept" + detail;
    case SegmentFault::kName: return piece + "a name the header cannot carry";
    case SegmentFault::kTooLarge: return "its pieces total 2 gigabytes or more";
    case SegmentFault::kOutOfMemory: return "Out of memory";
    case SegmentFault::kDamaged: return error.detail.empty() ? "damaged" : error.detail;
  }
  return "damaged";
}

}  // namespace lumex
