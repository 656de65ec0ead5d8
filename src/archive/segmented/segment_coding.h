// What coding one segment takes, on the thread that codes it: a model in
// the primed state (a copy of the run's), a text transform of its own, the
// dictionaries the piece in hand used, and the capture of what the
// per-file operations say. Their notes are dropped (the segmented run says
// what it has to say itself, from the SegmentError), and their progress
// becomes bytes of the segment done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/dictionary_uses.h"
#include "archive/segmented/segment_codec.h"
#include "common/run_messages.h"
#include "lumex.h"
#include "model/model.h"
#include "common/data_directories.h"
#include "transform/word_transform.h"

namespace lumex {

// Where a segment's transform finds its data: the dictionaries' folder,
// found once for the run, and the data places of the run's options.
struct SegmentData {
  std::string dictionaryDirectory;
  std::vector<DataPlace> places;
};

class SegmentCoding final : public RunMessageSink {
 public:
  SegmentCoding(const PrimedModel& primed, const SegmentData& data, const SegmentProgressFn& progress);
  // Hands the model and the transform's words back to the primed model,
  // for the next segment on any thread.
  ~SegmentCoding() override;
  SegmentCoding(const SegmentCoding&) = delete;
  SegmentCoding& operator=(const SegmentCoding&) = delete;

  int level() const { return primed_.level(); }
  // Makes the model from the primed one (a spare model when there is one).
  Model& model();
  uint64_t trainingChecksum() const { return trainingChecksum_; }
  Transform& transform() { return transform_; }
  DictionaryUses& dictionaries() { return dictionaries_; }

  // A piece of size bytes is taken up; its passes report into it.
  void pieceStarted(uint64_t size);
  // The piece in hand is done: its bytes count in full.
  void pieceDone();

  void message(MessageLevel, const std::string&) override {}
  void progress(int32_t i, int32_t n) override;

 private:
  void report(uint64_t bytes);

  const PrimedModel& primed_;
  const SegmentProgressFn& progress_;
  RunMessageScope messages_;
  DataPlacesScope places_;
  Transform transform_;
  std::unique_ptr<WordsExchange> wordsExchange_;  // with the segments on the other threads
  DictionaryUses dictionaries_;
  std::unique_ptr<Model> model_;
  uint64_t trainingChecksum_ = 0;
  uint64_t finished_ = 0, pieceSize_ = 0, reported_ = 0;
};

// Codes pieces into one complete single-stream archive: the same bytes a
// run over files of those names and contents makes, with a record of
// version 2 (no metadata). The header orders them by the files' kinds.
bool encodeSegment(SegmentCoding& coding, const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive,
                   SegmentError& error);

// Decodes and verifies a single-stream archive: its pieces in header order.
bool decodeSegment(SegmentCoding& coding, const uint8_t* archive, size_t size, std::vector<PieceData>& pieces,
                   SegmentError& error);

// The stored names the archive's header lists, as far as its bytes go.
bool segmentPieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names);

}  // namespace lumex
