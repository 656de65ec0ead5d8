#include "archive/segmented/frame_walk.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <vector>

#include "archive/segmented/segmented_reader.h"
#include "archive/segmented/worker_pool.h"

namespace lumex {
namespace segmented {

namespace {

// A segment found by its frame, walking from the front.
struct FoundSegment {
  uint64_t offset = 0;  // of the archive after the frame
  SegmentFrame frame;
};

struct RecoveredSegment {
  std::string error;  // empty when the segment verified
  std::vector<PieceData> pieces;
  std::vector<std::string> names;  // what a segment that does not verify lists
};

// The next frame at or after `from`, numbered `number` or later; false at
// the end. A frame that does not check is passed over byte by byte, so one
// damaged frame loses only its own segment.
bool nextFrame(const OpenArchive& in, uint64_t from, uint32_t number, uint64_t* at, SegmentFrame* frame) {
  constexpr size_t kWindow = 1 << 20;
  std::vector<uint8_t> window;
  uint64_t windowAt = 0;
  uint64_t pos = from;
  while (pos + kMinFrameSize <= in.size) {
    // The window holds a whole frame from pos, or reaches the end.
    if (window.empty() || pos + kMaxFrameSize > windowAt + window.size()) {
      if (window.empty() || windowAt + window.size() < in.size) {
        windowAt = pos;
        window.resize(static_cast<size_t>(std::min<uint64_t>(in.size - pos, kWindow)));
        if (!readAt(in.fd, pos, window.data(), window.size())) return false;
      }
    }
    const uint8_t* here = window.data() + (pos - windowAt);
    const size_t left = window.size() - static_cast<size_t>(pos - windowAt);
    SegmentFrame candidate;
    if (std::memcmp(here, kFrameMagic, 4) == 0 && parseFrame(here, left, &candidate, nullptr) != 0 &&
        candidate.number >= number) {
      *at = pos;
      *frame = std::move(candidate);
      return true;
    }
    // On to the next byte that may start the magic.
    const void* next = left > 1 ? std::memchr(here + 1, kFrameMagic[0], left - 1) : nullptr;
    pos = windowAt + (next ? static_cast<uint64_t>(static_cast<const uint8_t*>(next) - window.data()) : window.size());
  }
  return false;
}

}  // namespace

namespace {

// The walk over the frames from the front, then the segments it found
// decoded on the workers and handed to the reader in order.
class FrameWalk {
 public:
  FrameWalk(const std::string& archive, const OpenArchive& in, SegmentedMode mode, const SegmentedSettings& settings,
            SegmentCodec& codec, const SegmentedEvents& events)
      : archive_(archive),
        in_(in),
        settings_(settings),
        codec_(codec),
        events_(events),
        reader_(archive, mode, recovered_, events, settings) {}

  SegmentedReport run() {
    report_.archiveBytes = in_.size;
    walk();
    chooseThreads();
    if (!decodeSegments()) return report_;
    for (const std::string& gap : gaps_) say(events_, shown(archive_) + ": " + gap, ErrorCode::kDamagedArchive);
    for (const std::string& name : cutNames_) reader_.lost(name, "in a segment cut short");
    say(events_, shown(archive_) + ": " + std::to_string(found_.size()) +
                     (found_.size() == 1 ? " segment" : " segments") +
                     " found; files in any segment past them are not known without the index");
    return report_;
  }

 private:
  // Frames and lengths only, up to the first segment cut short.
  void walk() {
    uint64_t pos = kContainerFirstLineSize;
    uint32_t number = 0;
    uint64_t at = 0;
    SegmentFrame frame;
    while (nextFrame(in_, pos, number, &at, &frame)) {
      if (frame.number != number) {
        gaps_.push_back(frame.number == number + 1
                            ? "segment " + std::to_string(number + 1) + " is missing or damaged"
                            : "segments " + std::to_string(number + 1) + " to " + std::to_string(frame.number) +
                                  " are missing or damaged");
      }
      SegmentFrame copy = frame;
      const uint64_t start = at + serializeFrame(copy).size();
      if (frame.length > in_.size - start) {
        // Cut short: name what its header lists, as far as it is there.
        gaps_.push_back("segment " + std::to_string(frame.number + 1) + " is cut short");
        std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(in_.size - start, 1 << 20)));
        if (readAt(in_.fd, start, head.data(), head.size())) codec_.pieceNames(head.data(), head.size(), cutNames_);
        if (!frame.continuedFrom.empty()) cutNames_.push_back(frame.continuedFrom);
        break;
      }
      found_.push_back({start, frame});
      number = frame.number + 1;
      pos = start + frame.length;
    }
    report_.segments = found_.size();
  }

  // What a segment decodes to is not known before it is decoded: counted
  // as its archive's length again, which holds for text (an archive is
  // always smaller than its pieces but where they do not compress).
  void chooseThreads() {
    uint64_t largest = 0;
    int level = 0;
    for (const FoundSegment& f : found_) {
      largest = std::max(largest, f.frame.length);
      level = std::max(level, f.frame.level);
    }
    report_.threads = threadsFor(settings_, level, found_.size(), 2 * largest, events_);
    waiting_.budget = waitingBudgetFor(settings_, level, report_.threads, 2 * largest);
    waiting_.size = [](const RecoveredSegment& r) {
      uint64_t n = 0;
      for (const PieceData& p : r.pieces) n += p.bytes.size();
      return n;
    };
  }

  bool decodeSegments() {
    const std::function<RecoveredSegment(size_t, const std::atomic<bool>&)> job =
        [this](size_t i, const std::atomic<bool>&) { return decode(found_[i]); };
    const std::function<bool(size_t, JobOutcome<RecoveredSegment>&)> deliver =
        [this](size_t i, JobOutcome<RecoveredSegment>& outcome) {
          take(found_[i].frame, outcome.result ? &*outcome.result : nullptr);
          return true;
        };
    std::atomic<bool> ownCancel{false};
    std::atomic<bool>& cancel = cancelFlag(events_, ownCancel);
    const size_t delivered = runInPlanOrder<RecoveredSegment>(found_.size(), report_.threads, waiting_, job, deliver,
                                                              cancel, &events_.tick);
    if (delivered == found_.size()) return true;
    say(events_, shown(archive_) + ": interrupted", ErrorCode::kInterrupted);
    return false;
  }

  // On a worker: the segment's archive decoded, or the names it lists.
  RecoveredSegment decode(const FoundSegment& f) const {
    RecoveredSegment out;
    std::vector<uint8_t> bytes(static_cast<size_t>(f.frame.length));
    if (!readAt(in_.fd, f.offset, bytes.data(), bytes.size())) {
      out.error = std::strerror(errno);
      return out;
    }
    SegmentError error;
    if (!codec_.decode(bytes.data(), bytes.size(), out.pieces, error, SegmentProgressFn())) {
      out.error = describeSegmentError(error);
    } else if (out.pieces.size() != f.frame.pieces) {
      out.error = "it does not hold the pieces its frame counts";
    }
    if (!out.error.empty()) {
      out.pieces.clear();
      codec_.pieceNames(bytes.data(), bytes.size(), out.names);
    }
    return out;
  }

  // In order: the files a verified segment holds whole go the way of every
  // file; those it holds in part, or that a damaged one holds, are named.
  void take(const SegmentFrame& f, RecoveredSegment* segment) {
    const std::string where = "segment " + std::to_string(f.number + 1);
    if (!segment || !segment->error.empty()) {
      say(events_, shown(archive_) + ": " + where + " does not verify (" +
                       (segment ? segment->error : std::string("it could not be decoded")) + ")",
          ErrorCode::kDamagedArchive);
      if (segment) {
        for (const std::string& name : segment->names) reader_.lost(name, "in " + where + ", which does not verify");
      }
      for (const std::string* name : {&f.continuedFrom, &f.continuesInto}) {
        if (!name->empty()) reader_.lost(*name, "in " + where + ", which does not verify");
      }
      return;
    }
    for (PieceData& piece : segment->pieces) {
      if (piece.name == f.continuedFrom || piece.name == f.continuesInto) {
        reader_.lost(piece.name, "cut into pieces, which only the index joins");
      } else {
        reader_.wholeFile(piece.name, piece.bytes);
      }
    }
  }

  const std::string& archive_;
  const OpenArchive& in_;
  const SegmentedSettings& settings_;
  SegmentCodec& codec_;
  const SegmentedEvents& events_;
  SegmentedReport report_;
  std::vector<FoundSegment> found_;
  std::vector<std::string> gaps_;  // messages about missing segments
  std::vector<std::string> cutNames_;
  SegmentIndex recovered_;
  SegmentedReader reader_;
  WaitingOutput<RecoveredSegment> waiting_;  // in memory, within the budget
};

}  // namespace

SegmentedReport readByFrames(const std::string& archive, const OpenArchive& in, const std::string& damage,
                             SegmentedMode mode, const SegmentedSettings& settings, SegmentCodec& codec,
                             const SegmentedEvents& events) {
  say(events, shown(archive) + ": its index is damaged (" + damage + "); the segments are read from the front",
      ErrorCode::kDamagedArchive);
  return FrameWalk(archive, in, mode, settings, codec, events).run();
}

}  // namespace segmented

using namespace segmented;

bool levelOfFirstFrame(const std::string& archive, int& level) {
  OpenArchive in;
  std::string why;
  if (!in.open(archive, why)) return false;
  uint64_t at = 0;
  SegmentFrame frame;
  if (!nextFrame(in, kContainerFirstLineSize, 0, &at, &frame)) return false;
  level = frame.level;
  return true;
}

}  // namespace lumex
