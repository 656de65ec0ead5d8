#include "archive/segmented/frame_walk.h"

#include <algorithm>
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

// Reads an archive whose index is lost or damaged from its segments'
// frames: each segment found complete is decoded, every file it holds
// whole is extracted (or compared, or tested) as usual, and every other
// file that can be named (cut into pieces, in a segment cut short or
// damaged) is reported. Always status 1: the index was lost.
SegmentedReport readByFrames(const std::string& archive, const OpenArchive& in, const std::string& damage,
                             SegmentedMode mode, const SegmentedSettings& settings, SegmentCodec& codec,
                             const SegmentedEvents& events) {
  SegmentedReport report;
  report.archiveBytes = in.size;
  say(events, shown(archive) + ": its index is damaged (" + damage + "); the segments are read from the front");

  // The walk: frames and lengths only.
  std::vector<FoundSegment> found;
  std::vector<std::string> gaps;  // messages about missing segments
  std::vector<std::string> cutNames;
  uint64_t pos = kContainerFirstLineSize;
  uint32_t number = 0;
  uint64_t at = 0;
  SegmentFrame frame;
  while (nextFrame(in, pos, number, &at, &frame)) {
    if (frame.number != number) {
      gaps.push_back(frame.number == number + 1
                         ? "segment " + std::to_string(number + 1) + " is missing or damaged"
                         : "segments " + std::to_string(number + 1) + " to " + std::to_string(frame.number) +
                               " are missing or damaged");
    }
    SegmentFrame copy = frame;
    const uint64_t frameSize = serializeFrame(copy).size();
    const uint64_t start = at + frameSize;
    if (frame.length > in.size - start) {
      // Cut short: name what its header lists, as far as it is there.
      gaps.push_back("segment " + std::to_string(frame.number + 1) + " is cut short");
      std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(in.size - start, 1 << 20)));
      if (readAt(in.fd, start, head.data(), head.size())) codec.pieceNames(head.data(), head.size(), cutNames);
      if (!frame.continuedFrom.empty()) cutNames.push_back(frame.continuedFrom);
      break;
    }
    found.push_back({start, frame});
    number = frame.number + 1;
    pos = start + frame.length;
  }
  report.segments = found.size();
  uint64_t largest = 0;
  int level = 0;
  for (const FoundSegment& f : found) {
    largest = std::max(largest, f.frame.length);
    level = std::max(level, f.frame.level);
  }
  // What a segment decodes to is not known before it is decoded: counted
  // as its archive's length again, which holds for text (an archive is
  // always smaller than its pieces but where they do not compress).
  report.threads = threadsFor(settings, level, found.size(), 2 * largest, events);

  SegmentIndex recovered;
  SegmentedReader reader(archive, mode, recovered, events, settings);
  const std::function<RecoveredSegment(size_t, const std::atomic<bool>&)> job =
      [&](size_t i, const std::atomic<bool>&) {
        RecoveredSegment out;
        const FoundSegment& f = found[i];
        std::vector<uint8_t> bytes(static_cast<size_t>(f.frame.length));
        if (!readAt(in.fd, f.offset, bytes.data(), bytes.size())) {
          out.error = std::strerror(errno);
          return out;
        }
        SegmentError error;
        if (!codec.decode(bytes.data(), bytes.size(), out.pieces, error, SegmentProgressFn())) {
          out.error = describeSegmentError(error);
        } else if (out.pieces.size() != f.frame.pieces) {
          out.error = "it does not hold the pieces its frame counts";
        }
        if (!out.error.empty()) {
          out.pieces.clear();
          codec.pieceNames(bytes.data(), bytes.size(), out.names);
        }
        return out;
      };
  const std::string cutReason = "cut into pieces, which only the index joins";
  const std::function<bool(size_t, JobOutcome<RecoveredSegment>&)> deliver =
      [&](size_t i, JobOutcome<RecoveredSegment>& outcome) {
        const SegmentFrame& f = found[i].frame;
        const std::string where = "segment " + std::to_string(f.number + 1);
        RecoveredSegment* segment = outcome.result ? &*outcome.result : nullptr;
        if (!segment || !segment->error.empty()) {
          say(events, shown(archive) + ": " + where + " does not verify (" +
                          (segment ? segment->error : std::string("it could not be decoded")) + ")");
          if (segment) {
            for (const std::string& name : segment->names) reader.lost(name, "in " + where + ", which does not verify");
          }
          for (const std::string* name : {&f.continuedFrom, &f.continuesInto}) {
            if (!name->empty()) reader.lost(*name, "in " + where + ", which does not verify");
          }
          return true;
        }
        for (PieceData& piece : segment->pieces) {
          if (piece.name == f.continuedFrom || piece.name == f.continuesInto) {
            reader.lost(piece.name, cutReason);
          } else {
            reader.wholeFile(piece.name, piece.bytes);
          }
        }
        return true;
      };
  std::atomic<bool> ownCancel{false};
  std::atomic<bool>& cancel = cancelFlag(events, ownCancel);
  const size_t delivered = runInPlanOrder<RecoveredSegment>(found.size(), report.threads, report.threads, job,
                                                            deliver, cancel, &events.tick);
  if (delivered != found.size()) {
    say(events, shown(archive) + ": interrupted");
    return report;
  }
  for (const std::string& gap : gaps) say(events, shown(archive) + ": " + gap);
  for (const std::string& name : cutNames) reader.lost(name, "in a segment cut short");
  say(events, shown(archive) + ": " + std::to_string(found.size()) +
                  (found.size() == 1 ? " segment" : " segments") +
                  " found; files in any segment past them are not known without the index");
  return report;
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
