/*
 * Makes and reads archives whose files are packed into separately coded segments, each behind a
 * frame and described by an index at the end. Creating measures the files, plans their pieces,
 * codes segments on worker threads and writes them in plan order from the calling thread, then
 * adds the index. Reading parses the index, decodes segments on workers and hands them in order to
 * one SegmentedReader, which carries each file from its first piece to its last. When the index
 * cannot be parsed, segments are searched for by their frames instead.
 */
#include "archive/segmented_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include "archive/confined_path.h"
#include "archive/entry_restore.h"
#include "archive/file_operations.h"
#include "archive/memory_bound.h"
#include "archive/temporary_files.h"
#include "archive/worker_pool.h"
#include "transform/printable_name.h"
#include "transform/scratch_stream.h"

namespace lumex {

namespace {

// Every file that exists only while this run works on it is watched here,
// so that an interrupt removes it (the archive being made, a file being
// extracted).
using WatchedTemporary = TemporaryFileWatch;

std::string shown(const std::string& name) { return printableName(name); }

// The callbacks in events are optional; say() and result() test for an empty one so that their
// callers need not.
void say(const SegmentedEvents& events, const std::string& text) {
  if (events.message) events.message(text);
}

void result(const SegmentedEvents& events, const std::string& name, uint64_t size, FileStatus status,
            const std::string& text) {
  if (events.fileResult) events.fileResult(name, size, status, text);
}

// Reads exactly n bytes at offset; false on a short read or an error.
bool readAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
  // pread leaves the descriptor's position alone, which lets the workers read one archive
  // descriptor at the same time. Each round moves on by what arrived: of 10 bytes at offset 100, a
  // read of 4 leaves 6 to read at offset 104.
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of file sets no errno, so EIO is put there for callers that build their message from
      // strerror(errno).
      if (got == 0) errno = EIO;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Writes all n bytes at offset, or returns false with errno set. A pwrite that moves nothing
// counts as EIO, since retrying it could go on for ever.
bool writeAt(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// A streaming XXH3-64 (seed 0), the checksum of a file cut into pieces.
class WholeChecksum {
 public:
  // The state is allocated by xxHash and owned by this object, which is why copying is deleted:
  // two copies would free it twice.
  WholeChecksum() : state_(XXH3_createState()) { XXH3_64bits_reset(state_); }
  ~WholeChecksum() { XXH3_freeState(state_); }
  WholeChecksum(const WholeChecksum&) = delete;
  WholeChecksum& operator=(const WholeChecksum&) = delete;
  // The digest depends on the order of the bytes, so a file's pieces have to be added from its
  // start to its end.
  void add(const std::vector<uint8_t>& bytes) { XXH3_64bits_update(state_, bytes.data(), bytes.size()); }
  uint64_t digest() const { return XXH3_64bits_digest(state_); }

 private:
  XXH3_state_t* state_;
};

// Reports a codec's progress within one job to the run's total as deltas,
// and the rest of the job's bytes once it ends, so the sum comes out exact.
class JobProgress {
 public:
  JobProgress(RunProgress* total, uint64_t bytes) : total_(total), bytes_(bytes) {}
  // A job that fails or stops early still counts its full size here, so the run's total does not
  // fall short.
  ~JobProgress() { report(bytes_); }
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;
  SegmentProgressFn callback() {
    if (!total_) return SegmentProgressFn();
    // The callback holds a pointer to this object, so the JobProgress must outlive the codec call
    // that uses it.
    return [this](uint64_t done) { report(done); };
  }

 private:
  void report(uint64_t done) {
    // Takes a running count, not an increment. With bytes_ 100, reports of 30, 30 and 70 add 30,
    // nothing and 40, and the destructor adds the last 30. A count past the end is cut to bytes_,
    // and one that goes back is ignored.
    done = std::min(done, bytes_);
    if (total_ && done > reported_) {
      total_->add(done - reported_);
      reported_ = done;
    }
  }
  RunProgress* total_;
  uint64_t bytes_;
  uint64_t reported_ = 0;
};

// segmentWork: the most bytes one segment's job holds (see chooseThreads).
unsigned threadsFor(const SegmentedSettings& settings, int level, size_t segments, uint64_t segmentWork,
                    const SegmentedEvents& events) {
  // A memory setting above 0 is taken as given and the system is not asked. With 0 the available
  // memory is read, and known records whether that worked.
  uint64_t available = settings.memory;
  const bool known = available > 0 || readMemAvailable(&available);
  const ThreadChoice choice = chooseThreads(settings.threads, std::thread::hardware_concurrency(), known, available,
                                            level, segments, segmentWork);
  if (!choice.note.empty()) say(events, choice.note);
  return choice.threads;
}

// The returned reference may be to own, so own has to live as long as the run that watches the
// flag.
std::atomic<bool>& cancelFlag(const SegmentedEvents& events, std::atomic<bool>& own) {
  return events.cancel ? *events.cancel : own;
}

// ---- create ----

// The files being stored: their plan entries, and the source of their bytes.
struct Sources {
  // The caller's list, held by reference; plan[i] belongs to names[i].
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
    // The descriptor is duplicated so that it outlives the FILE, whose fclose closes the original.
    // The caller owns the result and has to close it.
    const int fd = dup(fileno(f));
    std::fclose(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      why = shown(names[i].source) + ": " + std::strerror(errno) + "; no archive is made";
      if (fd >= 0) close(fd);
      return -1;
    }
    // Catches a file that grew or shrank after the plan was made, whose piece offsets would no
    // longer fit. The check is left out for the first measuring, when plan[i].size is still 0.
    if (checkSize && static_cast<uint64_t>(st.st_size) != plan[i].size) {
      why = shown(names[i].source) + ": changed size while it was archived; no archive is made";
      close(fd);
      return -1;
    }
    return fd;
  }
};

// What a job hands to the consumer. An ordinary failure travels in error; an exception comes back
// in the JobOutcome instead, with no EncodedSegment at all.
struct EncodedSegment {
  std::vector<uint8_t> archive;
  std::string error;  // empty when the segment was coded
  // The bytes of the pieces of files cut into pieces, for their whole-file
  // checksums (empty for the others), in the plan's piece order.
  std::vector<std::vector<uint8_t>> cutPieces;
};

// The archive under a temporary name until finish() gives it the real one. On any other end, an
// early return or an exception included, the destructor closes the file and unlinks it, so a
// failed run leaves no partial archive under the wanted name.
class ArchiveBeingMade {
 public:
  ~ArchiveBeingMade() {
    if (file_) std::fclose(file_);
    if (!named_ && !path_.empty()) unlink(path_.c_str());
  }
  bool create(const std::string& name) {
    name_ = name;
    file_ = createTemporaryBeside(name, path_);
    if (!file_) return false;
    watch_ = WatchedTemporary(path_);
    return true;
  }
  bool write(const void* data, size_t n) { return std::fwrite(data, 1, n, file_) == n; }
  // Flushes, syncs, closes and names the archive; its size in *size.
  bool finish(uint64_t* size, std::string& why) {
    // Writes are buffered, so a failure may show only now; ferror catches an earlier one that the
    // flush itself does not report.
    if (std::fflush(file_) != 0 || std::ferror(file_)) return fail(why);
    *size = static_cast<uint64_t>(ftello(file_));
    // EINVAL and EROFS mean that the file does not support syncing where it lies, which is
    // accepted. Other errors, such as a failing disk, fail the archive.
    if (fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) return fail(why);
    FILE* f = file_;
    // Cleared before fclose, because the stream is gone even when fclose fails and the destructor
    // must not close it again.
    file_ = nullptr;
    if (std::fclose(f) != 0) return fail(why);
    // A file that took the name while the segments were being coded is kept. The temporary one is
    // then removed by the destructor, because named_ is still false.
    if (!renameWithoutReplacing(path_, name_)) {
      if (errno == EEXIST) {
        why = shown(name_) + ": a file of this name appeared during the run; it is not replaced, and no archive was made";
        return false;
      }
      return fail(why);
    }
    named_ = true;
    // Released only after the rename, since until then an interrupt should still remove the
    // temporary file.
    watch_.release();
    return true;
  }
  bool fail(std::string& why) {
    // A stdio call can fail without setting errno; EIO is reported then. The result is always
    // false, so callers can return it directly.
    why = shown(name_) + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }

 private:
  std::string name_, path_;
  FILE* file_ = nullptr;
  bool named_ = false;
  WatchedTemporary watch_;
};

}  // namespace

// A total equal to the limit still fits.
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
    // Opened without the size check, as the plan entry just added still has size 0. The size taken
    // here is what each later open is held to.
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
    // The reader returns only a byte count, so the reason for a failed open stays in why, and
    // planFailed makes every later call return 0. The plan built from such answers is thrown away
    // below.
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
  // A requested size of 0 becomes 1, and one above the ceiling is brought down to it. The ceiling
  // itself has to be at least 1, as clamp needs its lower bound not to be above its upper one.
  const uint64_t segmentSize =
      std::clamp<uint64_t>(settings.segmentSize, 1, std::min(settings.segmentCeiling, kMaxSegmentSize));
  const std::vector<Segment> plan = planSegments(sources.plan, segmentSize, reader);
  if (planFd >= 0) close(planFd);
  if (planFailed) {
    say(events, why);
    return report;
  }
  report.segments = plan.size();

  // A count above 1 marks a file cut into pieces. Only such files have their bytes passed on to
  // the consumer and get a whole-file checksum.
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
    out.fail(why);
    say(events, why);
    return report;
  }
  // A job holds its pieces and the archive coded from them, which may come
  // out a little longer than the pieces where they do not compress.
  uint64_t largest = 0;
  for (const Segment& s : plan) largest = std::max(largest, s.bytes);
  // The estimate is twice the largest segment plus a 64th of it and 4096 bytes: for 16777216 bytes
  // that is 33554432 + 262144 + 4096 = 33820672.
  report.threads = threadsFor(settings, settings.level, plan.size(), 2 * largest + (largest >> 6) + 4096, events);
  if (events.progress) events.progress->start(report.inputBytes, RunProgress::Clock::now());

  // Runs on a worker thread: reads the pieces of segment k, codes them and returns the result. The
  // plan, the sizes and the piece counts are shared between jobs without a lock, so nothing may
  // change them while the threads run.
  const std::function<EncodedSegment(size_t, const std::atomic<bool>&)> job =
      [&](size_t k, const std::atomic<bool>& cancel) {
        EncodedSegment encoded;
        JobProgress progress(events.progress, plan[k].bytes);
        std::vector<PieceData> pieces;
        for (const Piece& p : plan[k].pieces) {
          // Tested before each piece, so that a cancelled run need not read the rest of a large
          // segment.
          if (cancel.load()) {
            encoded.error = "cancelled";
            return encoded;
          }
          const int fd = sources.open(p.file, encoded.error);
          if (fd < 0) return encoded;
          PieceData piece{files[p.file].stored, std::vector<uint8_t>(static_cast<size_t>(p.length))};
          const bool ok = readAt(fd, p.offset, piece.bytes.data(), piece.bytes.size());
          // Saved at once, because close may change errno before the message is made.
          const int error = errno;
          close(fd);
          if (!ok) {
            encoded.error = shown(files[p.file].source) + ": " + std::strerror(error) + "; no archive is made";
            return encoded;
          }
          pieces.push_back(std::move(piece));
        }
        std::string error;
        if (!codec.encode(pieces, encoded.archive, error, progress.callback())) {
          encoded.error = "segment " + std::to_string(k + 1) + " could not be coded: " + error;
          return encoded;
        }
        // Each piece gets an entry so that positions match the plan, but only cut files fill
        // theirs. For a segment holding all of a and a part of b, cutPieces is an empty vector,
        // then b's bytes. They are moved out, so this has to come after encode().
        for (size_t j = 0; j < pieces.size(); j++) {
          encoded.cutPieces.emplace_back();
          if (pieceCount[plan[k].pieces[j].file] > 1) encoded.cutPieces.back() = std::move(pieces[j].bytes);
        }
        return encoded;
      };

  // A length counts the frame and the archive after it together. The checksum stays 0 for a file
  // stored in one piece.
  std::vector<uint64_t> lengths(plan.size(), 0);
  std::vector<uint64_t> wholeChecksums(files.size(), 0);
  // Holds a checksum only for cut files that are begun and not yet ended, so it stays small
  // however many files there are.
  std::map<uint32_t, std::unique_ptr<WholeChecksum>> hashing;
  bool failed = false;
  // Runs on the calling thread in plan order, which the sequential writes and the running
  // checksums depend on. Before each return of false a message has been given and failed set.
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
        // The frame states the coded length, so it can be made only now, and it has to be written
        // ahead of the archive it describes.
        const std::string frame =
            serializeFrame(frameOf(static_cast<uint32_t>(k), encoded.archive.size(), settings.level, framed));
        if (!out.write(frame.data(), frame.size()) || !out.write(encoded.archive.data(), encoded.archive.size())) {
          out.fail(why);
          say(events, why);
          failed = true;
          return false;
        }
        lengths[k] = frame.size() + encoded.archive.size();
        for (size_t j = 0; j < plan[k].pieces.size(); j++) {
          const Piece& p = plan[k].pieces[j];
          // Also true for an empty file, whose piece has offset 0 and length 0. For a file of 250
          // bytes cut at 100, the pieces 0+100 and 100+150 give false and true.
          const bool last = p.offset + p.length == sources.plan[p.file].size;
          if (pieceCount[p.file] > 1) {
            std::unique_ptr<WholeChecksum>& sum = hashing[p.file];
            if (!sum) sum = std::make_unique<WholeChecksum>();
            sum->add(encoded.cutPieces[j]);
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
  // The thread count also serves as the number of results that may wait for the consumer, which
  // limits how many coded segments are held at once.
  const size_t delivered = runInPlanOrder<EncodedSegment>(plan.size(), report.threads, report.threads, job,
                                                          deliver, cancel, &events.tick);
  // Both tests are needed: a segment whose delivery fails is still counted, so a failure on the
  // last one gives delivered == plan.size().
  if (failed || delivered != plan.size()) {
    if (!failed) say(events, shown(archive) + ": interrupted; no archive is made");
    return report;
  }
  // The lengths and checksums are complete only after the last delivery, so the index cannot be
  // made earlier.
  SegmentIndex made = indexOfPlan(settings.level, segmentSize, sources.plan, plan, lengths, wholeChecksums);
  if (entries) {
    made.hasMetadata = true;
    made.entries = *entries;
    // Relies on the index listing the files in the plan's order, as metadata[i] was measured for
    // files[i].
    for (size_t i = 0; i < made.files.size(); i++) made.files[i].metadata = metadata[i];
  }
  const std::string index = serializeIndex(made);
  // finish() fills why itself, while a failed write leaves it empty; the fail() call below covers
  // that second case.
  if (!out.write(index.data(), index.size()) || !out.finish(&report.archiveBytes, why)) {
    if (why.empty()) out.fail(why);
    say(events, why);
    return report;
  }
  report.status = 0;
  return report;
}


// ---- reading ----

namespace {

// An archive opened for reading: its descriptor and size.
struct OpenArchive {
  int fd = -1;
  uint64_t size = 0;
  ~OpenArchive() {
    if (fd >= 0) close(fd);
  }
  bool open(const std::string& name, std::string& why) {
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO without a writer; the
    // regular-file test below then refuses it. A descriptor still open after a failed return is
    // closed by the destructor.
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      why = shown(name) + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      why = shown(name) + ": not a regular file";
      return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
};

// Finds the index from the end of the file: the footer gives the size of the tail, and the tail is
// then read and parsed as one block. The text left in why becomes part of the message to the user.
bool parseIndexOf(const OpenArchive& in, SegmentIndex& index, std::string& why) {
  uint8_t first[kContainerFirstLineSize];
  if (in.size < kContainerFirstLineSize || !readAt(in.fd, 0, first, sizeof first) ||
      !isContainer(first, sizeof first)) {
    // readSegmented() compares why with this exact text to tell a foreign file from a damaged
    // archive, so the two have to change together.
    why = "not a segmented archive";
    return false;
  }
  uint8_t footer[kIndexFooterSize];
  // The size test comes first so that the subtraction in the read offset cannot wrap and the
  // footer cannot overlap the first line.
  if (in.size < kContainerFirstLineSize + kIndexFooterSize ||
      !readAt(in.fd, in.size - kIndexFooterSize, footer, sizeof footer)) {
    why = "no index footer";
    return false;
  }
  const uint64_t need = indexTailSize(footer, in.size);
  if (need == 0) {
    why = "no index footer";
    return false;
  }
  std::vector<uint8_t> tail(static_cast<size_t>(need));
  if (!readAt(in.fd, in.size - need, tail.data(), tail.size())) {
    why = std::strerror(errno);
    return false;
  }
  const char* reason = nullptr;
  if (!parseIndex(tail.data(), tail.size(), in.size, &index, &reason)) {
    why = reason ? reason : "damaged";
    return false;
  }
  return true;
}

struct DecodedSegment {
  std::string error;                         // empty when the segment verified
  std::vector<std::vector<uint8_t>> pieces;  // in the index's order of the segment's pieces
};

// Where each piece of a segment belongs: file and piece number, in the
// order the index lists them.
struct PieceRef {
  uint32_t file = 0;
  uint32_t piece = 0;
};

// The decoded pieces, in the index's order: each expected piece is the
// first unused decoded one of its name and length (the segment's header
// may order them otherwise; names within a segment are normally unique).
bool matchPieces(const SegmentIndex& index, const std::vector<PieceRef>& expected, std::vector<PieceData>& decoded,
                 DecodedSegment& out) {
  // With equal counts, and every expected piece finding a partner of its own, no decoded piece can
  // be left over.
  if (decoded.size() != expected.size()) return false;
  // Marks the pieces already given out, so two of equal name and length go to two different
  // places. If the index expects a then b and the segment holds b then a, the search stops at 1
  // and then at 0, and out.pieces becomes a, b.
  std::vector<bool> used(decoded.size(), false);
  for (const PieceRef& ref : expected) {
    const IndexFile& file = index.files[ref.file];
    const uint64_t length = file.pieces[ref.piece].length;
    size_t j = 0;
    while (j < decoded.size() && (used[j] || decoded[j].name != file.name || decoded[j].bytes.size() != length)) j++;
    if (j == decoded.size()) return false;
    used[j] = true;
    // Moved, not copied. After a false return some pieces may already sit in out.pieces, so the
    // caller has to clear them.
    out.pieces.push_back(std::move(decoded[j].bytes));
  }
  return true;
}

// One stored file while its pieces come in.
struct FileState {
  // kExtract writes to pending and kOutput to scratch, kTest and kCompare write nothing, and kSkip
  // ends with the message in skipped. Under force a kExtract file can have existing open too, and
  // is then compared while it is written.
  enum Kind { kTest, kExtract, kCompare, kSkip, kOutput } kind = kTest;
  FILE* scratch = nullptr;  // kOutput: the decoded bytes until the file is verified
  std::unique_ptr<PendingFile> pending;
  std::unique_ptr<WatchedTemporary> watch;
  int existing = -1;  // the file compared with
  // Null for a file of one piece.
  std::unique_ptr<WholeChecksum> sum;
  std::string problem;  // why the archive's copy cannot be trusted
  std::string skipped;  // why the file is not extracted at all (a message)
  bool differs = false;
  std::string difference;
  int writeError = 0;
  // Closes what is still open when a run ends between a file's first and last piece.
  ~FileState() {
    if (existing >= 0) close(existing);
    if (scratch) std::fclose(scratch);
  }
};

class SegmentedReader {
 public:
  // The index may grow while the reader works (files found without it).
  SegmentedReader(const std::string& archive, SegmentedMode mode, SegmentIndex& index,
                  const SegmentedEvents& events, const SegmentedSettings& settings)
      : archive_(archive),
        mode_(mode),
        index_(index),
        events_(events),
        output_(mode == SegmentedMode::kExtract ? settings.output : nullptr),
        force_(settings.force),
        files_(index.files.size()) {}

  bool failed() const { return failed_; }

  // Extraction of an index with metadata: the restorer of its folders and
  // links, which notes the folders that exist before any file is written.
  void restoreEntries(EntryRestorer* restorer) { restorer_ = restorer; }

  // After every segment: the folders and links, their names checked after
  // the files'.
  void finishEntries() {
    if (!index_.hasMetadata || index_.entries.empty()) return;
    // Serves runs for which no restorer was set, such as a test; finish() then gets false as its
    // second argument.
    EntryRestorer own(index_.entries, 0);
    size_t made = 0;
    for (const EntryProblem& p : (restorer_ ? *restorer_ : own).finish(names_, restorer_ != nullptr, made)) {
      say(events_, shown(p.name) + ": " + p.phrase);
      failed_ = true;
    }
  }

  void segmentFailed(size_t k, const std::string& error) {
    // Lists every file with a piece in the segment, since one damaged segment can touch many
    // files.
    std::string names;
    for (const PieceRef& ref : expected(k)) names += (names.empty() ? "" : ", ") + shown(index_.files[ref.file].name);
    say(events_, shown(archive_) + ": segment " + std::to_string(k + 1) + " of " +
                     std::to_string(index_.segments.size()) + " does not verify (" + error + "); it holds " +
                     names);
    failed_ = true;
  }

  const std::vector<PieceRef>& expected(size_t k) {
    // Turns the index's order, pieces by file, into pieces by segment, once, on the first call.
    // With file 0 in segments 0 and 1 and file 1 in segment 1, segment 1 gets {0, 1} and {1, 0}.
    // The building is not locked, so the first call must come before the workers start.
    if (byIndex_.empty()) {
      byIndex_.resize(index_.segments.size());
      for (uint32_t f = 0; f < index_.files.size(); f++) {
        for (uint32_t p = 0; p < index_.files[f].pieces.size(); p++) {
          byIndex_[index_.files[f].pieces[p].segment].push_back({f, p});
        }
      }
    }
    return byIndex_[k];
  }

  // The frame segment k must have by the index, for an archive of `length`.
  SegmentFrame expectedFrame(size_t k, uint64_t length) {
    // The archive's length has to come from the caller, because the index gives only the size of
    // frame and archive together.
    std::vector<FramePiece> pieces;
    for (const PieceRef& ref : expected(k)) {
      const IndexFile& file = index_.files[ref.file];
      const IndexPiece& p = file.pieces[ref.piece];
      pieces.push_back({&file.name, p.offset, p.length, file.size});
    }
    return frameOf(static_cast<uint32_t>(k), length, index_.level, pieces);
  }

  // Without the index: a file that a verified segment holds whole is added
  // to the index and goes the way of every file.
  void wholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
    // The number f has to fit both index_.files and files_, so the two grow together. The file has
    // a single piece, so begin, take and finish run in one go and no whole-file checksum is
    // compared.
    const uint32_t f = static_cast<uint32_t>(index_.files.size());
    index_.files.push_back({name, bytes.size(), {{0, 0, bytes.size()}}, 0, {}});
    files_.emplace_back();
    begin(f);
    if (files_[f].skipped.empty()) take(f, 0, bytes);
    finish(f);
  }

  // Without the index: a file that cannot be extracted, named once.
  void lost(const std::string& name, const std::string& why) {
    // The failure counts even for a name already reported. With an output stream it also stops
    // what follows, as a gap would not be visible in the joined bytes.
    failed_ = true;
    if (output_) outputStopped_ = true;
    if (!lost_.insert(name).second) return;
    say(events_, shown(name) + ": " + why + ", not " + (mode_ == SegmentedMode::kTest ? "verified" : "extracted"));
    if (mode_ == SegmentedMode::kTest) {
      result(events_, name, 0, FileStatus::kFailed, "not verified");
    } else {
      result(events_, name, 0, FileStatus::kNotExtracted, "not extracted");
    }
  }

  void deliver(size_t k, const DecodedSegment* segment) {
    // Moves the files of one segment forward: piece 0 opens a file and its last piece closes it,
    // both in one call when it has only one. This relies on segments arriving in order and on the
    // pieces of a file lying in that same order. A null segment marks its files as damaged.
    const std::vector<PieceRef>& refs = expected(k);
    for (size_t j = 0; j < refs.size(); j++) {
      const PieceRef& ref = refs[j];
      FileState& state = files_[ref.file];
      const IndexFile& file = index_.files[ref.file];
      if (ref.piece == 0) begin(ref.file);
      if (!segment) {
        // The first problem is kept and holds back take() for the pieces after it. If a file being
        // extracted has pieces in segments 4, 5 and 6 and segment 5 fails, only the first piece is
        // written, and finish() discards the pending file.
        if (state.problem.empty()) state.problem = "segment " + std::to_string(k + 1) + " does not verify";
      } else if (state.problem.empty() && state.skipped.empty()) {
        take(ref.file, file.pieces[ref.piece].offset, segment->pieces[j]);
      }
      if (ref.piece + 1 == file.pieces.size()) finish(ref.file);
    }
  }

 private:
  void begin(uint32_t f) {
    FileState& state = files_[f];
    const IndexFile& file = index_.files[f];
    // The index holds a real checksum only for cut files, so a file in one piece gets no sum, and
    // finish() then compares nothing.
    if (file.pieces.size() > 1) state.sum = std::make_unique<WholeChecksum>();
    // Names are checked in every mode, so a test also fails a file that an extraction would
    // refuse.
    if (const char* refusal = names_.refusal(file.name)) {
      state.kind = FileState::kSkip;
      state.skipped = shown(file.name) + ": refused, " + refusal;
      return;
    }
    if (mode_ == SegmentedMode::kTest) return;
    if (output_) {
      beginOutput(f);
      return;
    }
    // ENOENT means that a new file may be created. It stays so when an existing file was opened
    // and force is set. A failed open puts its own errno here, and any value but ENOENT makes this
    // a skipped file.
    int error = ENOENT;
    if (FILE* existing = openBelowForReading(file.name.c_str())) {
      state.existing = dup(fileno(existing));
      std::fclose(existing);
      state.kind = FileState::kCompare;
      // Without force an existing file is only compared, so no pending file is made for it.
      if (!force_) return;
    } else {
      error = errno;
    }
    // With force an existing file is compared while the stored one is
    // written beside it, and replaced only when they differ.
    state.kind = FileState::kExtract;
    state.pending = std::make_unique<PendingFile>();
    if (error != ENOENT || !state.pending->create(file.name.c_str())) {
      // create() has run only if error was ENOENT; otherwise errno is unrelated and the earlier
      // cause has to be kept.
      if (error == ENOENT) error = errno;
      state.kind = FileState::kSkip;
      state.pending.reset();
      state.skipped = shown(file.name) + ": " +
                      (error == ELOOP ? std::string("refused, a symbolic link in the way is not followed")
                                      : std::string(std::strerror(error)));
      return;
    }
    state.watch = std::make_unique<WatchedTemporary>(state.pending->tempPath());
  }

  // -c: the file's bytes are gathered in a scratch stream (spilled beside
  // the archive when large) until the file is verified.
  void beginOutput(uint32_t f) {
    FileState& state = files_[f];
    state.kind = FileState::kOutput;
    if (outputStopped_) {
      state.kind = FileState::kSkip;
      state.skipped = shown(index_.files[f].name) + ": not written, as a file before it failed";
      return;
    }
    // The slash stays in the folder name: dir/a gives dir/, and /a gives /.
    const size_t slash = archive_.rfind('/');
    state.scratch = openScratchStream(slash == std::string::npos ? std::string() : archive_.substr(0, slash + 1));
    // take() and finishOutput() test writeError before they touch scratch, so the null stream is
    // not used.
    if (!state.scratch) state.writeError = errno;
  }

  void take(uint32_t f, uint64_t offset, const std::vector<uint8_t>& bytes) {
    FileState& state = files_[f];
    // Fed whatever the kind of the file, so that a test or a comparison checks the whole file too.
    if (state.sum) state.sum->add(bytes);
    if (state.kind == FileState::kExtract && !state.writeError) {
      // The bytes go to the descriptor at their own offset, past the stream's buffer and position.
      if (!writeAt(fileno(state.pending->stream()), offset, bytes.data(), bytes.size())) state.writeError = errno;
    } else if (state.kind == FileState::kOutput && !state.writeError) {
      // Pieces come in the file's order: each goes after the one before.
      if (std::fwrite(bytes.data(), 1, bytes.size(), state.scratch) != bytes.size()) state.writeError = errno ? errno : EIO;
    }
    // Comparing ends at the first difference, but the sum above goes on, as the archive's copy is
    // still to be checked.
    if (state.existing >= 0 && !state.differs) compare(state, offset, bytes);
  }

  void compare(FileState& state, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Reads in steps of at most 65536 bytes, so a large piece needs no second buffer of its own
    // size.
    std::vector<uint8_t> theirs(std::min<size_t>(bytes.size(), 1 << 16));
    for (size_t done = 0; done < bytes.size();) {
      const size_t n = std::min(theirs.size(), bytes.size() - done);
      ssize_t got;
      do {
        got = pread(state.existing, theirs.data(), n, static_cast<off_t>(offset + done));
      } while (got < 0 && errno == EINTR);
      const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
      for (size_t i = 0; i < n; i++) {
        // Where the file has ended or cannot be read, a is -1, which equals no stored byte and so
        // counts as a difference. A file of 10 bytes that matches the start of a longer stored one
        // gives "differ at 10: file=-1".
        const int a = i < have ? theirs[i] : -1;
        if (a != bytes[done + i]) {
          state.differs = true;
          state.difference = "differ at " + std::to_string(offset + done + i) + ": file=" + std::to_string(a) +
                             " archive=" + std::to_string(bytes[done + i]);
          return;
        }
      }
      done += n;
    }
  }

  void finish(uint32_t f) {
    FileState& state = files_[f];
    const IndexFile& file = index_.files[f];
    // Left out when a problem is already known: the sum then lacks pieces, and a mismatch would
    // hide the real cause.
    if (state.sum && state.problem.empty() && state.sum->digest() != file.checksum) {
      state.problem = "checksum mismatch";
    }
    std::string outcome;
    FileStatus status = FileStatus::kNotExtracted;
    // Stays false unless a case below finds the file right. A file that is not good fails the run,
    // and with -c it also stops the output for the files after it.
    bool good = false;
    switch (state.kind) {
      case FileState::kSkip:
        say(events_, state.skipped);
        outcome = mode_ == SegmentedMode::kTest ? "not extractable" : "skipped";
        status = mode_ == SegmentedMode::kTest ? FileStatus::kFailed : FileStatus::kSkipped;
        break;
      case FileState::kTest:
        good = state.problem.empty();
        outcome = good ? "verified" : "not verified";
        status = good ? FileStatus::kVerified : FileStatus::kFailed;
        if (!good) say(events_, shown(file.name) + ": " + state.problem);
        break;
      case FileState::kCompare: {
        // compare() reads only as far as the stored bytes go, so a file that merely continues
        // after them, say 12 bytes against a stored 10, has to be found by its size.
        const bool longer = longerThan(state.existing, file.size);
        close(state.existing);
        state.existing = -1;
        outcome = state.differs ? state.difference : longer ? "file is longer" : "identical";
        // Damage in the archive outranks a difference, since a comparison with a damaged copy says
        // nothing about the file.
        status = !state.problem.empty()           ? FileStatus::kFailed
                 : state.differs || longer ? FileStatus::kDiffers
                                           : FileStatus::kIdentical;
        good = !state.differs && !longer && state.problem.empty();
        if (!state.problem.empty()) say(events_, shown(file.name) + ": " + state.problem + ": the archive's copy is damaged");
        break;
      }
      case FileState::kOutput:
        good = finishOutput(state, file);
        outcome = good ? "written" : "not written";
        if (good) status = FileStatus::kExtracted;
        break;
      case FileState::kExtract:
        outcome = "not extracted";
        // The order of these tests matters: the commit is reached only for a file whose pieces all
        // came, were written without error and, where metadata is restored, got their mode and
        // time. This first branch leaves an existing file as it is, its mode and time included.
        if (state.existing >= 0 && state.problem.empty() && !state.writeError && !state.differs &&
            !longerThan(state.existing, file.size)) {
          state.pending->discard();  // forced, but the file has the stored bytes
          outcome = "identical";
          status = FileStatus::kIdentical;
          good = true;
        } else if (!state.problem.empty()) {
          state.pending->discard();
          say(events_, shown(file.name) + ": " + state.problem + ", not extracted");
        } else if (state.writeError) {
          state.pending->discard();
          say(events_, shown(file.name) + ": " + std::strerror(state.writeError));
        } else if (index_.hasMetadata && restorer_ &&
                   !restoreFileMetadata(fileno(state.pending->stream()), file.metadata, restorer_->mask())) {
          // Mode and time are set before the commit, so the file does not appear under its own
          // name without them.
          state.pending->discard();
          say(events_, shown(file.name) + ": its mode or time cannot be set: " + std::strerror(errno));
        } else if (!state.pending->commit(state.existing >= 0)) {
          say(events_, shown(file.name) + ": " + std::strerror(errno));
        } else {
          outcome = state.existing >= 0 ? "replaced" : "extracted";
          status = FileStatus::kExtracted;
          good = true;
        }
        state.watch.reset();
        state.pending.reset();
        break;
    }
    state.sum.reset();
    // Still open here for a file that was compared under force.
    if (state.existing >= 0) close(state.existing);
    state.existing = -1;
    if (!good) failed_ = true;
    if (!good && output_) outputStopped_ = true;
    result(events_, file.name, file.size, status, outcome);
  }

  // A failed fstat counts as not longer.
  static bool longerThan(int fd, uint64_t size) {
    struct stat st;
    return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > size;
  }

  // Copies a verified file's bytes to the output; false, said, when the
  // file cannot be trusted or the output fails.
  bool finishOutput(FileState& state, const IndexFile& file) {
    // The first reason found is the one reported, and each later test runs only while why is
    // empty. That order also keeps a scratch stream that could not be opened, marked by
    // writeError, away from fflush.
    std::string why = state.problem;
    if (why.empty() && state.writeError) {
      why = std::string("its decoded data could not be kept: ") + std::strerror(state.writeError);
    }
    if (why.empty() && (std::fflush(state.scratch) != 0 || std::fseek(state.scratch, 0, SEEK_SET) != 0)) {
      why = std::string("its decoded data could not be kept: ") + std::strerror(errno);
    }
    if (!why.empty()) {
      say(events_, shown(file.name) + ": " + why + ", not written; nothing after it is written");
      return false;
    }
    int error = copyStream(state.scratch, output_);
    // Flushed after each file, so that a full disk or a closed pipe is noticed here and not some
    // files later.
    if (!error && (std::fflush(output_) != 0 || std::ferror(output_))) error = errno ? errno : EIO;
    std::fclose(state.scratch);
    state.scratch = nullptr;
    if (error) say(events_, shown(file.name) + ": the output could not be written: " + std::strerror(error));
    return error == 0;
  }

  const std::string& archive_;
  SegmentedMode mode_;
  SegmentIndex& index_;
  const SegmentedEvents& events_;
  FILE* output_;  // -c: where verified files go, null when extracting to files
  bool force_;
  bool outputStopped_ = false;  // -c: a file failed, nothing more is written
  std::deque<FileState> files_;  // a deque: FileState does not move
  std::set<std::string> lost_;
  std::vector<std::vector<PieceRef>> byIndex_;
  StoredNameCheck names_;
  bool failed_ = false;
  EntryRestorer* restorer_ = nullptr;
};

}  // namespace

// Looks only at the first line, not at the index. A file that cannot be opened or read gives false
// as well, without a message.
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
  // Calculated, not measured: the end of the last segment plus the length of the index written out
  // again. A last segment ending at 5000 and an index of 300 bytes give 5300.
  const uint64_t archiveBytes = index.segments.back().offset + index.segments.back().length +
                                serializeIndex(index).size();
  lines.push_back(shown(archive) + ": level " + std::to_string(index.level) + ", " +
                  std::to_string(index.files.size()) + (index.files.size() == 1 ? " file, " : " files, ") +
                  std::to_string(total) + " bytes in " + std::to_string(index.segments.size()) +
                  (index.segments.size() == 1 ? " segment" : " segments") + ", archive " +
                  std::to_string(archiveBytes) + " bytes");
  return lines;
}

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
  // Must not be less than kMaxFrameSize, so that a frame starting at pos fits whole into a freshly
  // filled window.
  constexpr size_t kWindow = 1 << 20;
  std::vector<uint8_t> window;
  uint64_t windowAt = 0;
  uint64_t pos = from;
  while (pos + kMinFrameSize <= in.size) {
    // The window holds a whole frame from pos, or reaches the end.
    if (window.empty() || pos + kMaxFrameSize > windowAt + window.size()) {
      // Once the window reaches the end of the file there is nothing more to load, and the rest is
      // searched where it is.
      if (window.empty() || windowAt + window.size() < in.size) {
        windowAt = pos;
        window.resize(static_cast<size_t>(std::min<uint64_t>(in.size - pos, kWindow)));
        if (!readAt(in.fd, pos, window.data(), window.size())) return false;
      }
    }
    const uint8_t* here = window.data() + (pos - windowAt);
    const size_t left = window.size() - static_cast<size_t>(pos - windowAt);
    SegmentFrame candidate;
    // The magic can also occur by chance in coded data, so the whole frame has to parse. Asking
    // for number or later keeps the segment numbers rising, which the caller's messages about gaps
    // depend on.
    if (std::memcmp(here, kFrameMagic, 4) == 0 && parseFrame(here, left, &candidate, nullptr) != 0 &&
        candidate.number >= number) {
      *at = pos;
      *frame = std::move(candidate);
      return true;
    }
    // On to the next byte that may start the magic.
    const void* next = left > 1 ? std::memchr(here + 1, kFrameMagic[0], left - 1) : nullptr;
    // Without another first magic byte the whole window can be left, since a frame starting in it
    // would have that byte there. With windowAt 1000 and a hit at position 40 of the window, pos
    // becomes 1040.
    pos = windowAt + (next ? static_cast<uint64_t>(static_cast<const uint8_t*>(next) - window.data()) : window.size());
  }
  return false;
}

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
    // Frames count from 0, messages from 1. If 2 is expected, finding 3 means that segment 3 is
    // missing, and finding 4 means segments 3 to 4.
    if (frame.number != number) {
      gaps.push_back(frame.number == number + 1
                         ? "segment " + std::to_string(number + 1) + " is missing or damaged"
                         : "segments " + std::to_string(number + 1) + " to " + std::to_string(frame.number) +
                               " are missing or damaged");
    }
    SegmentFrame copy = frame;
    // nextFrame() does not return the size of the frame, so it is measured by writing the frame
    // out again. That needs serializeFrame() to give as many bytes as were parsed.
    const uint64_t frameSize = serializeFrame(copy).size();
    const uint64_t start = at + frameSize;
    // Compared by subtraction, so that a huge length cannot overflow a sum.
    if (frame.length > in.size - start) {
      // Cut short: name what its header lists, as far as it is there.
      gaps.push_back("segment " + std::to_string(frame.number + 1) + " is cut short");
      std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(in.size - start, 1 << 20)));
      if (readAt(in.fd, start, head.data(), head.size())) codec.pieceNames(head.data(), head.size(), cutNames);
      if (!frame.continuedFrom.empty()) cutNames.push_back(frame.continuedFrom);
      break;
    }
    found.push_back({start, frame});
    // The walk jumps over the archive, so bytes inside it are not taken for a frame.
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

  // Starts without files; wholeFile() adds them as segments are decoded, which is why the reader
  // holds the index by reference.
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
        if (!codec.decode(bytes.data(), bytes.size(), out.pieces, out.error, SegmentProgressFn())) {
          // The consumer knows a failed segment by its error text, so a decoder that gives none
          // must not pass for success.
          if (out.error.empty()) out.error = "damaged";
        } else if (out.pieces.size() != f.frame.pieces) {
          out.error = "it does not hold the pieces its frame counts";
        }
        if (!out.error.empty()) {
          // Pieces of a failed segment must not be written. Only the names are still wanted, for
          // the report.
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
          // The frame itself names files cut at the segment's ends, which helps when the contents
          // cannot be read. lost() reports a name once, so a name in both lists does no harm.
          for (const std::string* name : {&f.continuedFrom, &f.continuesInto}) {
            if (!name->empty()) reader.lost(*name, "in " + where + ", which does not verify");
          }
          // A damaged segment does not end the recovery; the ones after it are still delivered.
          return true;
        }
        for (PieceData& piece : segment->pieces) {
          // A part of a cut file is reported and not written, as it would look like a whole file
          // of that name.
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
  // Has to come after the deliveries: with -c, lost() stops the output, and files found whole in
  // earlier segments would no longer be written.
  for (const std::string& name : cutNames) reader.lost(name, "in a segment cut short");
  say(events, shown(archive) + ": " + std::to_string(found.size()) +
                  (found.size() == 1 ? " segment" : " segments") +
                  " found; files in any segment past them are not known without the index");
  return report;
}

}  // namespace

// Returns the message when the files to extract need more than freeBytes, or an empty text when
// they fit. Names that already exist, symbolic links included, are not counted. With 100 bytes
// free, new files of 60 and 50 fit one by one but fail on their total of 110.
std::string freeSpaceShortfall(const std::string& archive, const SegmentIndex& index, uint64_t freeBytes) {
  uint64_t total = 0;
  for (const IndexFile& f : index.files) {
    struct stat st;
    if (lstat(f.name.c_str(), &st) == 0) continue;  // compared, not written
    if (f.size > freeBytes) {
      return shown(archive) + ": " + shown(f.name) + " holds " + std::to_string(f.size) + " bytes, more than the " +
             std::to_string(freeBytes) + " bytes free here; nothing is extracted";
    }
    total += f.size;
  }
  if (total > freeBytes) {
    return shown(archive) + ": its files hold " + std::to_string(total) + " bytes, more than the " +
           std::to_string(freeBytes) + " bytes free here; nothing is extracted";
  }
  return "";
}

// Starts the search at segment number 0 or later, so when the first frame is damaged the level
// comes from the next one that parses. False when there is none.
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

// Tells a wrong level in the index from damage in single segments: one frame with the index's
// level is enough for true. With index level 5, frames of 3 and 5 agree, while frames of 3 and 3
// give false and a message naming level 3.
bool framesAgreeWithIndexLevel(const std::string& archive, const SegmentIndex& index, std::string& why) {
  OpenArchive in;
  if (!in.open(archive, why)) return true;  // said again by the run that reads it
  int other = -1;
  for (const IndexSegment& s : index.segments) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(s.length, kMaxFrameSize)));
    SegmentFrame frame;
    const char* reason = nullptr;
    if (!readAt(in.fd, s.offset, head.data(), head.size()) ||
        parseFrame(head.data(), head.size(), &frame, &reason) == 0) {
      continue;  // refused with its segment
    }
    if (frame.level == index.level) return true;
    other = frame.level;
  }
  // No frame could be read, so none contradicts the index.
  if (other < 0) return true;
  why = shown(archive) + ": the index gives level " + std::to_string(index.level) + ", the segments' frames level " +
        std::to_string(other) + "; the archive is damaged";
  return false;
}

// Tests or extracts an archive, going by its index or, when that is damaged, by the frames. The
// status becomes 0 only when every segment was delivered and the reader noted no failure. A
// damaged segment is reported and the run goes on with the next.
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
  if (mode == SegmentedMode::kExtract && !settings.output) {
    struct statvfs fs;
    // Files are extracted below the current folder, so its file system is the one asked: 1000
    // blocks of 4096 bytes are 4096000 bytes free. If statvfs fails, the run goes on without this
    // check.
    if (statvfs(".", &fs) == 0) {
      const std::string shortfall =
          freeSpaceShortfall(archive, index, static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize);
      if (!shortfall.empty()) {
        say(events, shortfall);
        return report;
      }
    }
  }
  // A job holds a segment's bytes and the pieces decoded from them.
  std::vector<uint64_t> work(index.segments.size(), 0);
  // Adds up, for each segment, its stored length and the pieces decoded from it: 300 stored bytes
  // holding pieces of 700 and 500 count as 1500. The largest sum decides the number of threads.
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
    // Length 0 is only a filler that the job overwrites. The first call also builds the reader's
    // table of pieces by segment, so the workers' later calls of expected() only read it.
    expectedFrames.push_back(reader.expectedFrame(k, 0));
  }
  // Runs on a worker thread: reads segment k, checks its frame against the index, decodes it and
  // puts the pieces into the index's order. Any failure ends up as a text in decoded.error.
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
        // The index does not give the archive's length alone, so it is taken from the frame and
        // checked through the sum instead: a frame of 50 bytes and a length of 1000 need a block
        // of exactly 1050. The other fields must equal what the index implies.
        want.length = frame.length;
        if (frameSize + frame.length != block.size() || !(frame == want)) {
          decoded.error = "its frame does not agree with the index";
          return decoded;
        }
        std::vector<PieceData> pieces;
        if (!codec.decode(block.data() + frameSize, static_cast<size_t>(frame.length), pieces, decoded.error,
                          progress.callback())) {
          if (decoded.error.empty()) decoded.error = "damaged";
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
        // Null both for a job that threw and for one that returned an error, so the reader treats
        // the two alike.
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
  // An interrupted run returns before folders and links are finished, and leaves the status as it
  // was.
  if (delivered != index.segments.size()) {
    say(events, shown(archive) + ": interrupted");
    return report;
  }
  reader.finishEntries();
  report.status = reader.failed() ? 1 : 0;
  return report;
}

}  // namespace lumex
