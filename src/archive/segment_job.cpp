// lumex --segment=K: one segment of a plan coded on its own, from the
// files the plan names once they are checked to be what was planned, and
// written under a temporary name that takes the output's name only when
// the segment is complete (a job killed on the way leaves nothing).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/files/temporary_files.h"
#include "archive/planned_run.h"
#include "archive/priming/model_priming.h"
#include "archive/segmented/single_stream_codec.h"
#include "archive/single/run_context.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

constexpr char kNoSegment[] = "; no segment is made";

// The segment's pieces read from the planned files, each file checked
// before its piece is read and again after.
bool readPieces(PlannedRun& run, const ArchivePlan& plan, const Segment& segment, std::vector<PieceData>& pieces) {
  for (const Piece& p : segment.pieces) {
    PlannedFile file;
    std::string why;
    PieceData piece{plan.files[p.file].name, std::vector<uint8_t>(static_cast<size_t>(p.length))};
    if (!file.open(plan, p.file, why) || !file.checkWindows(plan, why) ||
        !file.read(p.offset, piece.bytes.data(), piece.bytes.size(), why)) {
      return run.fail(why + kNoSegment);
    }
    PlannedFile after;
    if (!after.open(plan, p.file, why)) return run.fail(why + kNoSegment);
    pieces.push_back(std::move(piece));
  }
  return true;
}

// The bytes under a temporary name beside out, synced, then renamed over
// out (a rerun of the job writes the same bytes again).
bool writeAtomically(PlannedRun& run, const std::string& out, const std::vector<uint8_t>& bytes) {
  std::string temporary;
  FILE* file = createTemporaryBeside(out, temporary);
  if (!file) return run.fail(printableName(out) + ": " + std::strerror(errno) + kNoSegment);
  TemporaryFileWatch watch(temporary);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
  if (ok && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  int e = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && std::rename(temporary.c_str(), out.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return run.fail(printableName(out) + ": " + std::strerror(e ? e : EIO) + kNoSegment);
  }
  return true;
}

bool makeSegment(PlannedRun& run, const std::string& planName, uint64_t k, const std::string& out,
                 const ArchiveOptions& options) {
  ArchivePlan plan;
  if (!readPlanFile(run, planName, plan)) return false;
  if (k >= plan.segments.size()) {
    return run.noSegment(planName, plan.segments.size(), k);
  }
  std::vector<PieceData> pieces;
  if (!readPieces(run, plan, plan.segments[k], pieces)) return false;
  std::shared_ptr<const PrimedModel> model = primedModelOf(plan.level, options, &run.report());
  if (!model) return false;
  SingleStreamCodec codec(model, {dictionaryDirectoryOf(options), dataPlacesOf(options)});
  std::vector<uint8_t> archive;
  SegmentError fault;
  if (!codec.encode(pieces, archive, fault, SegmentProgressFn())) {
    return run.fail("segment " + std::to_string(k) + " could not be coded: " + describeSegmentError(fault));
  }
  if (!writeAtomically(run, out, archive)) return false;
  note("segment %llu: %llu -> %zu\n", static_cast<unsigned long long>(k),
       static_cast<unsigned long long>(plan.segments[k].bytes), archive.size());
  return true;
}

}  // namespace

RunReport writePlannedSegment(const std::string& plan, uint64_t segment, const std::string& out,
                              const ArchiveOptions& options) {
  PlannedRun run(options);
  return run.finish(makeSegment(run, plan, segment, out, options));
}

}  // namespace lumex
