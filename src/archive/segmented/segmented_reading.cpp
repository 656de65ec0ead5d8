// Reading a segmented archive by its index: the checks before anything is
// written, the segments decoded on the workers and handed to the reader in
// plan order, the folders and links after the files; the listing of the
// index; and the way to the walk over the frames when the index is lost.
#include "archive/segmented/segmented_archive.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/files/entry_restore.h"
#include "archive/files/free_space.h"
#include "archive/segmented/frame_walk.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_reader.h"
#include "archive/segmented/worker_pool.h"

namespace lumex {

using namespace segmented;

bool isSegmentedArchive(const std::string& archive) {
  OpenArchive in;
  std::string why;
  uint8_t first[kContainerFirstLineSize];
  return in.open(archive, why) && in.size >= sizeof first && readAt(in.fd, 0, first, sizeof first) &&
         isContainer(first, sizeof first);
}

bool readSegmentIndex(const std::string& archive, SegmentIndex& index, std::string& error) {
  OpenArchive in;
  if (!in.open(archive, error)) return false;
  if (!parseIndexOf(in, index, error)) {
    error = shown(archive) + ": its index is damaged (" + error + ")";
    return false;
  }
  return true;
}

std::vector<std::string> listingLines(const std::string& archive, const SegmentIndex& index) {
  std::vector<std::string> lines;
  uint64_t total = 0;
  for (const IndexFile& f : index.files) {
    const size_t n = f.pieces.size();
    const std::string metadata = index.hasMetadata ? modeText('-', f.metadata.mode) + " " +
                                                         timeText(f.metadata.modified) + " "
                                                   : std::string();
    lines.push_back(metadata + std::to_string(f.size) + "\t" + std::to_string(n) +
                    (n == 1 ? " piece\t" : " pieces\t") + shown(f.name));
    total += f.size;
  }
  if (index.hasMetadata) {
    for (const std::string& line : entryListing(index.entries)) lines.push_back(line);
  }
  const uint64_t archiveBytes = index.segments.back().offset + index.segments.back().length +
                                serializeIndex(index).size();
  lines.push_back(shown(archive) + ": level " + std::to_string(index.level) + ", " +
                  std::to_string(index.files.size()) + (index.files.size() == 1 ? " file, " : " files, ") +
                  std::to_string(total) + " bytes in " + std::to_string(index.segments.size()) +
                  (index.segments.size() == 1 ? " segment" : " segments") + ", archive " +
                  std::to_string(archiveBytes) + " bytes");
  return lines;
}

std::string freeSpaceShortfall(const std::string& archive, const SegmentIndex& index, uint64_t freeBytes) {
  std::vector<FileToWrite> files;
  for (const IndexFile& f : index.files) files.push_back({f.name, f.size});
  return freeSpaceShortfall(archive, files, freeBytes);
}

SegmentedReport readSegmented(const std::string& archive, SegmentedMode mode, const SegmentedSettings& settings,
                              SegmentCodec& codec, const SegmentedEvents& events) {
  SegmentedReport report;
  OpenArchive in;
  std::string why;
  if (!in.open(archive, why)) {
    say(events, why);
    return report;
  }
  SegmentIndex index;
  if (!parseIndexOf(in, index, why)) {
    if (why == "not a segmented archive") {
      say(events, shown(archive) + ": " + why);
      return report;
    }
    return readByFrames(archive, in, why, mode, settings, codec, events);
  }
  report.archiveBytes = in.size;
  report.segments = index.segments.size();
  for (const IndexFile& f : index.files) report.inputBytes += f.size;
  uint64_t space = 0;
  if (mode == SegmentedMode::kExtract && !settings.output && freeSpaceHere(space)) {
    const std::string shortfall = freeSpaceShortfall(archive, index, space);
    if (!shortfall.empty()) {
      say(events, shortfall);
      return report;
    }
  }
  // A job holds a segment's bytes and the pieces decoded from them.
  std::vector<uint64_t> work(index.segments.size(), 0);
  for (size_t k = 0; k < index.segments.size(); k++) work[k] = index.segments[k].length;
  for (const IndexFile& f : index.files) {
    for (const IndexPiece& p : f.pieces) work[p.segment] += p.length;
  }
  report.threads = threadsFor(settings, index.level, index.segments.size(),
                              *std::max_element(work.begin(), work.end()), events);
  if (events.progress) events.progress->start(report.inputBytes, RunProgress::Clock::now());

  SegmentedReader reader(archive, mode, index, events, settings);
  std::unique_ptr<EntryRestorer> restorer;
  if (mode == SegmentedMode::kExtract && index.hasMetadata) {
    restorer = std::make_unique<EntryRestorer>(index.entries, restoreMask());
    restorer->noteExisting();
    reader.restoreEntries(restorer.get());
  }
  // Built before the threads start.
  std::vector<SegmentFrame> expectedFrames;
  for (size_t k = 0; k < index.segments.size(); k++) {
    expectedFrames.push_back(reader.expectedFrame(k, 0));
  }
  const std::function<DecodedSegment(size_t, const std::atomic<bool>&)> job =
      [&](size_t k, const std::atomic<bool>&) {
        DecodedSegment decoded;
        const IndexSegment& s = index.segments[k];
        const std::vector<PieceRef>& refs = reader.expected(k);
        uint64_t bytes = 0;
        for (const PieceRef& ref : refs) bytes += index.files[ref.file].pieces[ref.piece].length;
        JobProgress progress(events.progress, bytes);
        std::vector<uint8_t> block(static_cast<size_t>(s.length));
        if (!readAt(in.fd, s.offset, block.data(), block.size())) {
          decoded.error = std::strerror(errno);
          return decoded;
        }
        SegmentFrame frame;
        const char* reason = nullptr;
        const size_t frameSize = parseFrame(block.data(), block.size(), &frame, &reason);
        if (frameSize == 0) {
          decoded.error = reason;
          return decoded;
        }
        SegmentFrame want = expectedFrames[k];
        want.length = frame.length;
        if (frameSize + frame.length != block.size() || !(frame == want)) {
          decoded.error = "its frame does not agree with the index";
          return decoded;
        }
        std::vector<PieceData> pieces;
        SegmentError error;
        if (!codec.decode(block.data() + frameSize, static_cast<size_t>(frame.length), pieces, error,
                          progress.callback())) {
          decoded.error = describeSegmentError(error);
          return decoded;
        }
        if (!matchPieces(index, refs, pieces, decoded)) {
          decoded.pieces.clear();
          decoded.error = "it does not hold the pieces the index lists";
        }
        return decoded;
      };
  const std::function<bool(size_t, JobOutcome<DecodedSegment>&)> deliver =
      [&](size_t k, JobOutcome<DecodedSegment>& outcome) {
        const DecodedSegment* segment = outcome.result && outcome.result->error.empty() ? &*outcome.result : nullptr;
        if (!segment) reader.segmentFailed(k, outcome.result ? outcome.result->error : "it could not be decoded");
        reader.deliver(k, segment);
        return true;
      };
  std::atomic<bool> ownCancel{false};
  std::atomic<bool>& cancel = cancelFlag(events, ownCancel);
  const size_t delivered =
      runInPlanOrder<DecodedSegment>(index.segments.size(), report.threads, report.threads, job, deliver, cancel,
                                     &events.tick);
  if (delivered != index.segments.size()) {
    say(events, shown(archive) + ": interrupted");
    return report;
  }
  reader.finishEntries();
  report.status = reader.failed() ? 1 : 0;
  return report;
}

}  // namespace lumex
