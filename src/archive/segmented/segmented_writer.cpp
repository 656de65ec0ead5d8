// Creating a segmented archive: the files measured and planned, the
// segments coded on the workers in plan order, each written with its frame
// as it is done, then the index; the archive gets its name only complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "archive/files/archive_being_made.h"
#include "archive/format/checksum.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/segmented/worker_pool.h"

namespace lumex {

using namespace segmented;

namespace {

// ---- create ----

// The files being stored: their plan entries, and the source of their bytes.
struct Sources {
  const std::vector<NameToStore>& names;
  std::vector<PlanFile> plan;

  // Opens file i for reading as gathered, and checks its size against the
  // plan's. -1 with the reason in why.
  int open(uint32_t i, std::string& why, bool checkSize = true) const {
    const char* problem = nullptr;
    FILE* f = openToStore(names[i], problem);
    if (!f) {
      why = shown(names[i].source) + ": " + (problem ? problem : std::strerror(errno)) + "; no archive is made";
      return -1;
    }
    const int fd = dup(fileno(f));
    std::fclose(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      why = shown(names[i].source) + ": " + std::strerror(errno) + "; no archive is made";
      if (fd >= 0) close(fd);
      return -1;
    }
    if (checkSize && static_cast<uint64_t>(st.st_size) != plan[i].size) {
      why = shown(names[i].source) + ": changed size while it was archived; no archive is made";
      close(fd);
      return -1;
    }
    return fd;
  }
};

struct EncodedSegment {
  std::vector<uint8_t> archive;
  std::string error;  // empty when the segment was coded
  // The bytes of the pieces of files cut into pieces, for their whole-file
  // checksums (empty for the others), in the plan's piece order.
  std::vector<std::vector<uint8_t>> cutPieces;
};

}  // namespace

bool exceedsSingleStreamLimit(uint64_t totalBytes, uint64_t limit) { return totalBytes > limit; }

std::string singleStreamLimitMessage() {
  return "File sizes must total less than 2 gigabytes in one stream; with -T (for example -T0, a thread per "
         "core) the archive is written in segments and has no such limit";
}

SegmentedReport createSegmented(const std::string& archive, const std::vector<NameToStore>& files,
                                const SegmentedSettings& settings, SegmentCodec& codec,
                                const SegmentedEvents& events, const WalkEntries* entries) {
  SegmentedReport report;
  std::vector<FileMetadata> metadata(files.size());
  if (files.empty()) {
    say(events, shown(archive) + ": no file to store, so no archive is created");
    return report;
  }
  Sources sources{files, {}};
  std::string why;
  for (uint32_t i = 0; i < files.size(); i++) {
    if (const char* unstorable = unstorableReason(files[i].stored)) {
      say(events, shown(files[i].source) + ": " + unstorable + "; no archive is made");
      return report;
    }
    sources.plan.push_back({files[i].stored, 0});
    const int fd = sources.open(i, why, false);
    if (fd < 0) {
      say(events, why);
      return report;
    }
    struct stat st;
    const bool measured = fstat(fd, &st) == 0;
    close(fd);
    if (!measured) {
      say(events, shown(files[i].source) + ": " + std::strerror(errno) + "; no archive is made");
      return report;
    }
    sources.plan[i].size = static_cast<uint64_t>(st.st_size);
    metadata[i] = metadataOf(st);
    report.inputBytes += sources.plan[i].size;
  }

  // The plan reads the bytes near its cut points; it goes through the files
  // in order, so one open file at a time serves it.
  int planFd = -1;
  uint32_t planFile = 0;
  bool planFailed = false;
  const PlanReader reader = [&](uint32_t file, uint64_t offset, size_t n, uint8_t* out) -> size_t {
    if (planFailed) return 0;
    if (planFd < 0 || planFile != file) {
      if (planFd >= 0) close(planFd);
      planFd = sources.open(file, why);
      planFile = file;
      if (planFd < 0) {
        planFailed = true;
        return 0;
      }
    }
    return readAt(planFd, offset, out, n) ? n : 0;
  };
  const uint64_t segmentSize =
      std::clamp<uint64_t>(settings.segmentSize, 1, std::min(settings.segmentCeiling, kMaxSegmentSize));
  const std::vector<Segment> plan = planSegments(sources.plan, segmentSize, reader);
  if (planFd >= 0) close(planFd);
  if (planFailed) {
    say(events, why);
    return report;
  }
  report.segments = plan.size();

  std::vector<uint32_t> pieceCount(files.size(), 0);
  for (const Segment& s : plan) {
    for (const Piece& p : s.pieces) pieceCount[p.file]++;
  }

  ArchiveBeingMade out;
  if (!out.create(archive)) {
    say(events, shown(archive) + ": " + std::strerror(errno));
    return report;
  }
  if (!out.write(kContainerFirstLine, kContainerFirstLineSize)) {
    say(events, out.failure());
    return report;
  }
  // A job holds its pieces and the archive coded from them, which may come
  // out a little longer than the pieces where they do not compress.
  uint64_t largest = 0;
  for (const Segment& s : plan) largest = std::max(largest, s.bytes);
  report.threads = threadsFor(settings, settings.level, plan.size(), 2 * largest + (largest >> 6) + 4096, events);
  if (events.progress) events.progress->start(report.inputBytes, RunProgress::Clock::now());

  const std::function<EncodedSegment(size_t, const std::atomic<bool>&)> job =
      [&](size_t k, const std::atomic<bool>& cancel) {
        EncodedSegment encoded;
        JobProgress progress(events.progress, plan[k].bytes);
        std::vector<PieceData> pieces;
        for (const Piece& p : plan[k].pieces) {
          if (cancel.load()) {
            encoded.error = "cancelled";
            return encoded;
          }
          const int fd = sources.open(p.file, encoded.error);
          if (fd < 0) return encoded;
          PieceData piece{files[p.file].stored, std::vector<uint8_t>(static_cast<size_t>(p.length))};
          const bool ok = readAt(fd, p.offset, piece.bytes.data(), piece.bytes.size());
          const int error = errno;
          close(fd);
          if (!ok) {
            encoded.error = shown(files[p.file].source) + ": " + std::strerror(error) + "; no archive is made";
            return encoded;
          }
          pieces.push_back(std::move(piece));
        }
        SegmentError error;
        if (!codec.encode(pieces, encoded.archive, error, progress.callback())) {
          encoded.error = "segment " + std::to_string(k + 1) + " could not be coded: " + describeSegmentError(error);
          return encoded;
        }
        for (size_t j = 0; j < pieces.size(); j++) {
          encoded.cutPieces.emplace_back();
          if (pieceCount[plan[k].pieces[j].file] > 1) encoded.cutPieces.back() = std::move(pieces[j].bytes);
        }
        return encoded;
      };

  std::vector<uint64_t> lengths(plan.size(), 0);
  std::vector<uint64_t> wholeChecksums(files.size(), 0);
  std::map<uint32_t, std::unique_ptr<ByteHasher>> hashing;
  bool failed = false;
  const std::function<bool(size_t, JobOutcome<EncodedSegment>&)> deliver =
      [&](size_t k, JobOutcome<EncodedSegment>& outcome) {
        if (!outcome.result) {
          say(events, "segment " + std::to_string(k + 1) + " could not be coded; no archive is made");
          failed = true;
          return false;
        }
        EncodedSegment& encoded = *outcome.result;
        if (!encoded.error.empty()) {
          say(events, encoded.error);
          failed = true;
          return false;
        }
        std::vector<FramePiece> framed;
        for (const Piece& p : plan[k].pieces) {
          framed.push_back({&files[p.file].stored, p.offset, p.length, sources.plan[p.file].size});
        }
        const std::string frame =
            serializeFrame(frameOf(static_cast<uint32_t>(k), encoded.archive.size(), settings.level, framed));
        if (!out.write(frame.data(), frame.size()) || !out.write(encoded.archive.data(), encoded.archive.size())) {
          say(events, out.failure());
          failed = true;
          return false;
        }
        lengths[k] = frame.size() + encoded.archive.size();
        for (size_t j = 0; j < plan[k].pieces.size(); j++) {
          const Piece& p = plan[k].pieces[j];
          const bool last = p.offset + p.length == sources.plan[p.file].size;
          if (pieceCount[p.file] > 1) {
            std::unique_ptr<ByteHasher>& sum = hashing[p.file];
            if (!sum) sum = std::make_unique<ByteHasher>();
            sum->add(encoded.cutPieces[j].data(), encoded.cutPieces[j].size());
            if (last) {
              wholeChecksums[p.file] = sum->digest();
              hashing.erase(p.file);
            }
          }
          if (last) result(events, files[p.file].stored, sources.plan[p.file].size, FileStatus::kStored, "stored");
        }
        return true;
      };
  std::atomic<bool> ownCancel{false};
  std::atomic<bool>& cancel = cancelFlag(events, ownCancel);
  const size_t delivered = runInPlanOrder<EncodedSegment>(plan.size(), report.threads, report.threads, job,
                                                          deliver, cancel, &events.tick);
  if (failed || delivered != plan.size()) {
    if (!failed) say(events, shown(archive) + ": interrupted; no archive is made");
    return report;
  }
  SegmentIndex made = indexOfPlan(settings.level, segmentSize, sources.plan, plan, lengths, wholeChecksums);
  if (entries) {
    made.hasMetadata = true;
    made.entries = *entries;
    for (size_t i = 0; i < made.files.size(); i++) made.files[i].metadata = metadata[i];
  }
  const std::string index = serializeIndex(made);
  if (!out.write(index.data(), index.size()) || !out.finish(&report.archiveBytes)) {
    say(events, out.failure());
    return report;
  }
  report.status = 0;
  return report;
}


}  // namespace lumex
