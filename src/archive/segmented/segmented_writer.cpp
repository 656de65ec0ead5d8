// Creating a segmented archive: the files measured and planned, the
// segments coded on the workers in plan order, each written with its frame
// as it is done, then the index; the archive gets its name only complete.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <functional>
#include <memory>
#include <optional>

#include "archive/format/content_checksum.h"
#include "archive/files/archive_being_made.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "archive/format/content_checksum.h"
#include "archive/segmented/archive_addition.h"
#include "archive/segmented/duplicate_files.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/segmented/spill_file.h"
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
  // The content checksum of each piece that is a whole file (zero for the
  // others), in the plan's piece order, and an addition's: the
  // dictionaries the segment loaded.
  std::vector<ContentChecksum> wholeContents;
  std::vector<DictionaryChecksum> dictionaries;
  // Where the bytes above went when the segment waited for its turn out
  // of memory: the archive's length, then each cut piece's.
  struct Spilled {
    uint64_t at = 0;
    std::vector<uint64_t> lengths;
  };
  std::optional<Spilled> spilled;

  uint64_t heldBytes() const {
    uint64_t n = archive.size();
    for (const std::vector<uint8_t>& p : cutPieces) n += p.size();
    return n;
  }
};

}  // namespace

bool exceedsSingleStreamLimit(uint64_t totalBytes, uint64_t limit) { return totalBytes > limit; }

std::string singleStreamLimitMessage() {
  return "File sizes must total less than 2 gigabytes in one stream; with -T (for example -T0, a thread per "
         "core) the archive is written in segments and has no such limit";
}

namespace {

// A container grown in place from `start`, where its last complete index
// ends. Until finish() the archive is what it was: its index stays whole
// before the new bytes, which are cut away again when the run fails (and,
// when it is killed, by the next addition). The footer goes last, once
// everything before it is on the disk.
class GrowingContainer {
 public:
  ~GrowingContainer() {
    if (fd_ < 0) return;
    if (!done_ && ftruncate(fd_, static_cast<off_t>(start_)) == 0) fsync(fd_);
    close(fd_);
  }

  // Opened, locked against another addition, still of the size it was
  // read at, and cut to start.
  bool open(const std::string& name, uint64_t start, uint64_t size) {
    name_ = name;
    fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return fail();
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      why_ = shown(name) + ": another run is adding to it; nothing is added";
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return fail();
    if (static_cast<uint64_t>(st.st_size) != size) {
      why_ = shown(name) + ": it changed while it was read; nothing is added";
      return false;
    }
    start_ = at_ = start;
    if (size != start && (ftruncate(fd_, static_cast<off_t>(start)) != 0 || fsync(fd_) != 0)) return fail();
    return true;
  }

  bool write(const void* data, size_t n) {
    if (!writeAt(fd_, at_, static_cast<const uint8_t*>(data), n)) return fail();
    at_ += n;
    return true;
  }

  bool finish(const std::string& body, const std::string& footer, uint64_t* size) {
    if (!write(body.data(), body.size())) return false;
    if (fdatasync(fd_) != 0) return fail();
    if (!write(footer.data(), footer.size())) return false;
    if (fdatasync(fd_) != 0) return fail();
    done_ = true;
    *size = at_;
    return true;
  }

  std::string failure() const { return why_; }

 private:
  bool fail() {
    why_ = shown(name_) + ": " + std::strerror(errno ? errno : EIO) + "; nothing is added";
    return false;
  }

  std::string name_, why_;
  int fd_ = -1;
  uint64_t start_ = 0, at_ = 0;
  bool done_ = false;
};

// One create, in its steps: the files measured, the plan made, the archive
// begun, the segments coded on the workers and written in plan order with
// their frames, then the index. Each step that fails says why and leaves
// the report's status 1; the archive being made is then removed.
class SegmentedWriter {
 public:
  SegmentedWriter(const std::string& archive, const std::vector<NameToStore>& files,
                  const SegmentedSettings& settings, SegmentCodec& codec, const SegmentedEvents& events,
                  const WalkEntries* entries, const AdditionBase* base = nullptr)
      : base_(base),
        archive_(archive),
        files_(files),
        settings_(settings),
        codec_(codec),
        events_(events),
        entries_(entries),
        sources_{files, {}},
        metadata_(files.size()),
        spill_(archive) {}

  SegmentedReport run() {
    if (files_.empty()) {
      say(events_, shown(archive_) + (base_ ? ": no file to add, so nothing is added"
                                            : ": no file to store, so no archive is created"));
      return report_;
    }
    if (measure() && findDuplicates() && makePlan() && begin() && codeSegments() && finish()) report_.status = 0;
    return report_;
  }

 private:
  // Every file's size and metadata, through the descriptor it is read by.
  bool measure() {
    std::string why;
    for (uint32_t i = 0; i < files_.size(); i++) {
      if (const char* unstorable = unstorableReason(files_[i].stored)) {
        return fail(shown(files_[i].source) + ": " + unstorable + "; no archive is made");
      }
      sources_.plan.push_back({files_[i].stored, 0});
      const int fd = sources_.open(i, why, false);
      if (fd < 0) return fail(why);
      struct stat st;
      const bool measured = fstat(fd, &st) == 0;
      const int error = errno;
      close(fd);
      if (!measured) return fail(shown(files_[i].source) + ": " + std::strerror(error) + "; no archive is made");
      sources_.plan[i].size = static_cast<uint64_t>(st.st_size);
      metadata_[i] = metadataOf(st, true);
      report_.inputBytes += sources_.plan[i].size;
    }
    return true;
  }

  // The files whose bytes repeat an earlier one's (duplicate_files.h):
  // they are stored as references and left out of the plan.
  bool findDuplicates() {
    std::vector<uint64_t> sizes;
    for (const PlanFile& f : sources_.plan) sizes.push_back(f.size);
    std::string why;
    const OpenForDuplicates open = [this](uint32_t i, std::string& problem) { return sources_.open(i, problem); };
    const ReadFailureMessage readFailure = [this](uint32_t i, int error) {
      return shown(files_[i].source) + ": " + std::strerror(error) + "; no archive is made";
    };
    // An addition's file may refer to a file an earlier addition stored
    // (of its size and known content checksum), found by its checksum
    // alone: that file's bytes are not at hand without decoding.
    std::vector<KnownContent> earlier;
    const uint32_t firstNumber = base_ ? static_cast<uint32_t>(base_->index.files.size()) : 0;
    for (uint32_t i = 0; i < firstNumber; i++) {
      const IndexFile& f = base_->index.files[i];
      if (f.sameAs == 0 && f.content != ContentChecksum{}) earlier.push_back({f.size, f.content, i});
    }
    if (!findDuplicateFiles(sizes, open, readFailure, duplicates_, why, earlier, firstNumber)) return fail(why);
    content_.assign(files_.size(), ContentChecksum());
    return true;
  }

  // The plan reads the bytes near its cut points; it goes through the files
  // in order, so one open file at a time serves it. The files stored as
  // references are not planned: the plan numbers only the others, and its
  // pieces are then given the files' own numbers.
  bool makePlan() {
    std::vector<PlanFile> planned;
    std::vector<uint32_t> fileOf;
    for (uint32_t i = 0; i < files_.size(); i++) {
      if (duplicates_.sameAs[i] != 0) continue;
      planned.push_back(sources_.plan[i]);
      fileOf.push_back(i);
    }
    int fd = -1;
    uint32_t open = 0;
    std::string why;
    const PlanReader reader = [&](uint32_t file, uint64_t offset, size_t n, uint8_t* out) -> size_t {
      if (!why.empty()) return 0;
      if (fd < 0 || open != fileOf[file]) {
        if (fd >= 0) close(fd);
        open = fileOf[file];
        fd = sources_.open(open, why);
        if (fd < 0) return 0;
      }
      return readAt(fd, offset, out, n) ? n : 0;
    };
    // An addition is planned as a create plans, in the archive's segment
    // size.
    const uint64_t asked = base_ && base_->index.segmentSize > 0 ? base_->index.segmentSize : settings_.segmentSize;
    segmentSize_ = std::clamp<uint64_t>(asked, 1, std::min(settings_.segmentCeiling, kMaxSegmentSize));
    // An addition whose files all refer to stored ones has no segment.
    if (!planned.empty()) plan_ = planSegments(planned, segmentSize_, reader);
    if (fd >= 0) close(fd);
    if (!why.empty()) return fail(why);
    for (Segment& s : plan_) {
      for (Piece& p : s.pieces) p.file = fileOf[p.file];
    }
    report_.segments = plan_.size();
    pieceCount_.assign(files_.size(), 0);
    for (const Segment& s : plan_) {
      for (const Piece& p : s.pieces) pieceCount_[p.file]++;
    }
    lengths_.assign(plan_.size(), 0);
    wholeChecksums_.assign(files_.size(), 0);
    return true;
  }

  // The archive's first line, and the threads the segments fit. An
  // addition to a container goes on after its last index; one to a
  // single-stream archive begins a new container with that archive.
  bool begin() {
    if (base_ && base_->container) {
      if (!growing_.open(archive_, base_->end, base_->end + base_->unfinished)) return fail(growing_.failure());
      firstNumber_ = static_cast<uint32_t>(base_->index.segments.size());
    } else {
      if (!out_.create(archive_)) return fail(shown(archive_) + ": " + std::strerror(errno));
      if (base_) out_.replaceOnFinish(base_->mode);
      if (!out_.write(kContainerFirstLine, kContainerFirstLineSize)) return fail(out_.failure());
      if (base_ && !copyFirstSegment()) return false;
    }
    // A job holds its pieces and the archive coded from them, which may
    // come out a little longer than the pieces where they do not compress.
    uint64_t largest = 0;
    for (const Segment& s : plan_) largest = std::max(largest, s.bytes);
    const uint64_t work = 2 * largest + (largest >> 6) + 4096;
    report_.threads = threadsFor(settings_, settings_.level, plan_.size(), work, events_);
    waiting_.budget = waitingBudgetFor(settings_, settings_.level, report_.threads, work);
    // The files stored as references are not coded.
    if (events_.progress) {
      events_.progress->start(report_.inputBytes - duplicates_.bytes, RunProgress::Clock::now());
    }
    return true;
  }

  // Segment 0 of a container made from a single-stream archive: its frame,
  // then the archive's bytes as they are.
  bool copyFirstSegment() {
    SegmentFrame frame;
    frame.length = base_->archiveSize;
    frame.pieces = static_cast<uint32_t>(base_->index.files.size());
    frame.level = base_->index.level;
    frame.wholeArchive = true;
    const std::string bytes = serializeFrame(frame);
    if (!out_.write(bytes.data(), bytes.size())) return fail(out_.failure());
    // Held open and locked until the container has replaced it.
    OpenArchive& in = single_;
    std::string why;
    if (!in.open(archive_, why)) return fail(why);
    if (flock(in.fd, LOCK_EX | LOCK_NB) != 0) {
      return fail(shown(archive_) + ": another run is adding to it; nothing is added");
    }
    if (in.size != base_->archiveSize) return fail(shown(archive_) + ": it changed while it was read; nothing is added");
    std::vector<uint8_t> block(size_t{1} << 20);
    for (uint64_t at = 0; at < in.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), in.size - at));
      if (!readAt(in.fd, at, block.data(), n)) return fail(shown(archive_) + ": " + std::strerror(errno));
      if (!out_.write(block.data(), n)) return fail(out_.failure());
      at += n;
    }
    firstNumber_ = 1;
    return true;
  }

  bool put(const void* data, size_t n) {
    if (base_ && base_->container) return growing_.write(data, n) || fail(growing_.failure());
    return out_.write(data, n) || fail(out_.failure());
  }

  bool codeSegments() {
    referencesFrom(0);
    const std::function<EncodedSegment(size_t, const std::atomic<bool>&)> job =
        [this](size_t k, const std::atomic<bool>& cancel) { return encode(k, cancel); };
    bool failed = false;
    const std::function<bool(size_t, JobOutcome<EncodedSegment>&)> deliver =
        [this, &failed](size_t k, JobOutcome<EncodedSegment>& outcome) {
          failed = !write(k, outcome);
          return !failed;
        };
    waiting_.size = [](const EncodedSegment& e) { return e.heldBytes(); };
    waiting_.spill = [this](EncodedSegment& e) { spill(e); };
    std::atomic<bool> ownCancel{false};
    std::atomic<bool>& cancel = cancelFlag(events_, ownCancel);
    const size_t delivered =
        runInPlanOrder<EncodedSegment>(plan_.size(), report_.threads, waiting_, job, deliver, cancel, &events_.tick);
    if (failed) return false;
    if (delivered != plan_.size()) {
      return fail(shown(archive_) + (base_ ? ": interrupted; nothing is added" : ": interrupted; no archive is made"));
    }
    return true;
  }

  // On a worker: segment k's pieces read where the plan puts them, and
  // coded into its single-stream archive.
  EncodedSegment encode(size_t k, const std::atomic<bool>& cancel) const {
    EncodedSegment encoded;
    JobProgress progress(events_.progress, plan_[k].bytes);
    std::vector<PieceData> pieces;
    for (const Piece& p : plan_[k].pieces) {
      if (cancel.load()) {
        encoded.error = "cancelled";
        return encoded;
      }
      const int fd = sources_.open(p.file, encoded.error);
      if (fd < 0) return encoded;
      PieceData piece{files_[p.file].stored, std::vector<uint8_t>(static_cast<size_t>(p.length))};
      const bool ok = readAt(fd, p.offset, piece.bytes.data(), piece.bytes.size());
      const int error = errno;
      close(fd);
      if (!ok) {
        encoded.error = shown(files_[p.file].source) + ": " + std::strerror(error) + "; no archive is made";
        return encoded;
      }
      pieces.push_back(std::move(piece));
    }
    SegmentError error;
    if (!codec_.encode(pieces, encoded.archive, error, progress.callback())) {
      encoded.error = "segment " + std::to_string(k + 1) + " could not be coded: " + describeSegmentError(error);
      return encoded;
    }
    for (size_t j = 0; j < pieces.size(); j++) {
      encoded.cutPieces.emplace_back();
      encoded.wholeContents.emplace_back();
      if (pieceCount_[plan_[k].pieces[j].file] > 1) {
        encoded.cutPieces.back() = std::move(pieces[j].bytes);
      } else {
        encoded.wholeContents.back() = contentChecksumOf(pieces[j].bytes.data(), pieces[j].bytes.size());
      }
    }
    if (base_) {
      ArchiveChecksums checksums;
      int64_t trailerStart = 0;
      int version = 0;
      if (readTrailer(encoded.archive.data(), encoded.archive.size(), 0, checksums, trailerStart, version) ==
          TrailerStatus::kFound) {
        encoded.dictionaries = checksums.dictionaries;
      }
    }
    return encoded;
  }

  // On a worker, for a segment coded ahead of the budget: its bytes moved
  // to the spill file. Where that fails they stay in memory.
  void spill(EncodedSegment& e) {
    if (!e.error.empty()) return;
    EncodedSegment::Spilled spilled;
    std::vector<const std::vector<uint8_t>*> parts{&e.archive};
    spilled.lengths.push_back(e.archive.size());
    for (const std::vector<uint8_t>& p : e.cutPieces) {
      parts.push_back(&p);
      spilled.lengths.push_back(p.size());
    }
    if (!spill_.put(parts, spilled.at)) return;
    std::vector<uint8_t>().swap(e.archive);
    for (std::vector<uint8_t>& p : e.cutPieces) std::vector<uint8_t>().swap(p);
    e.spilled = std::move(spilled);
  }

  // A spilled segment's bytes back in memory, their room in the file given
  // back.
  bool unspill(EncodedSegment& e) {
    uint64_t at = e.spilled->at;
    for (size_t j = 0; j < e.spilled->lengths.size(); j++) {
      std::vector<uint8_t>& bytes = j == 0 ? e.archive : e.cutPieces[j - 1];
      bytes.resize(static_cast<size_t>(e.spilled->lengths[j]));
      if (!spill_.read(at, bytes.data(), bytes.size())) {
        return fail(shown(archive_) + ": a segment held out of memory could not be read back: " +
                    std::strerror(errno) + "; no archive is made");
      }
      at += bytes.size();
    }
    spill_.release(e.spilled->at, at - e.spilled->at);
    e.spilled.reset();
    return true;
  }

  // On the calling thread, in plan order: segment k's frame and archive
  // written, its files' whole checksums and results.
  bool write(size_t k, JobOutcome<EncodedSegment>& outcome) {
    if (!outcome.result) return fail("segment " + std::to_string(k + 1) + " could not be coded; no archive is made");
    EncodedSegment& encoded = *outcome.result;
    if (!encoded.error.empty()) return fail(encoded.error);
    if (encoded.spilled && !unspill(encoded)) return false;
    if (base_) {
      const std::string mismatch = dictionaryMismatch(archive_, base_->dictionaries, encoded.dictionaries);
      if (!mismatch.empty()) return fail(mismatch);
    }
    std::vector<FramePiece> framed;
    for (const Piece& p : plan_[k].pieces) {
      framed.push_back({&files_[p.file].stored, p.offset, p.length, sources_.plan[p.file].size});
    }
    const std::string frame = serializeFrame(
        frameOf(static_cast<uint32_t>(k + firstNumber_), encoded.archive.size(), settings_.level, framed));
    if (base_) {
      if (!put(frame.data(), frame.size()) || !put(encoded.archive.data(), encoded.archive.size())) return false;
    } else if (!out_.write(frame.data(), frame.size()) ||
               !out_.write(encoded.archive.data(), encoded.archive.size())) {
      return fail(out_.failure());
    }
    lengths_[k] = frame.size() + encoded.archive.size();
    for (size_t j = 0; j < plan_[k].pieces.size(); j++) {
      if (!piecesDone(plan_[k].pieces[j], encoded.cutPieces[j], encoded.wholeContents[j])) return false;
    }
    return true;
  }

  bool piecesDone(const Piece& p, const std::vector<uint8_t>& bytes, const ContentChecksum& whole) {
    const uint64_t size = sources_.plan[p.file].size;
    const bool last = p.offset + p.length == size;
    if (pieceCount_[p.file] > 1) {
      std::unique_ptr<ByteHasher>& sum = hashing_[p.file];
      std::unique_ptr<ContentHasher>& content = contentHashing_[p.file];
      if (!sum) sum = std::make_unique<ByteHasher>();
      if (!content) content = std::make_unique<ContentHasher>();
      sum->add(bytes.data(), bytes.size());
      content->add(bytes.data(), bytes.size());
      if (last) {
        wholeChecksums_[p.file] = sum->digest();
        content_[p.file] = content->digest();
        hashing_.erase(p.file);
        contentHashing_.erase(p.file);
      }
    } else {
      content_[p.file] = whole;
    }
    if (!last) return true;
    // A file others refer to must have kept the bytes they were compared
    // with.
    if (duplicates_.hashed[p.file] && duplicates_.content[p.file] != content_[p.file]) {
      return fail(shown(files_[p.file].source) + ": changed while it was archived; no archive is made");
    }
    storedResult(p.file);
    referencesFrom(p.file + 1);
    return true;
  }

  void storedResult(uint32_t f) {
    FileReport file;
    file.status = FileStatus::kStored;
    file.result = FileResult::kStoredInSegments;
    result(events_, files_[f].stored, sources_.plan[f].size, file);
  }

  // The references from file g on, up to the next file stored with its
  // bytes: stored with the file before them (or, at the start of an
  // addition, with the earlier addition's file they refer to).
  void referencesFrom(uint32_t g) {
    for (; g < files_.size() && duplicates_.sameAs[g] != 0; g++) {
      content_[g] = duplicates_.content[g];
      storedResult(g);
    }
  }

  // The index after the last segment; the archive takes its name.
  bool finish() {
    SegmentIndex made = indexOfPlan(settings_.level, segmentSize_, sources_.plan, plan_, lengths_, wholeChecksums_);
    if (entries_ || duplicates_.any()) {
      made.hasMetadata = true;
      if (entries_) {
        made.hasOwners = true;
        made.entries = *entries_;
      }
      for (size_t i = 0; i < made.files.size(); i++) made.files[i].metadata = metadata_[i];
    }
    // Every file's content checksum (version 4, which owners or references
    // make the index), and the files stored as references.
    for (size_t i = 0; i < made.files.size(); i++) {
      made.files[i].sameAs = duplicates_.sameAs[i];
      made.files[i].content = content_[i];
    }
    if (base_) return finishAddition(made);
    if (duplicates_.any()) {
      listAsCreate(made);
    }
    const std::string index = serializeIndex(made);
    if (!out_.write(index.data(), index.size()) || !out_.finish(&report_.archiveBytes)) {
      return fail(out_.failure());
    }
    return true;
  }

  // The archive's index as it was, with this addition's segments, files,
  // folders and links after its own, and the addition's entry; then its
  // footer, once the rest is on the disk.
  bool finishAddition(const SegmentIndex& made) {
    SegmentIndex index = base_->index;
    index.hasMetadata = true;
    index.hasOwners = true;
    if (index.segmentSize == 0) index.segmentSize = segmentSize_;
    const uint32_t addition = index.additionCount() + 1;
    const uint64_t start = base_->container ? base_->end : index.additions.back().end;
    for (const IndexSegment& s : made.segments) {
      index.segments.push_back({s.offset - kContainerFirstLineSize + start, s.length});
    }
    for (size_t i = 0; i < made.files.size(); i++) {
      IndexFile f = made.files[i];
      for (IndexPiece& p : f.pieces) p.segment += firstNumber_;
      f.addition = addition;
      index.files.push_back(std::move(f));
    }
    const WalkEntries& added = made.entries;
    index.entries.folders.insert(index.entries.folders.end(), added.folders.begin(), added.folders.end());
    index.entries.links.insert(index.entries.links.end(), added.links.begin(), added.links.end());
    index.additions.push_back({static_cast<uint32_t>(made.segments.size()),
                               static_cast<uint32_t>(added.folders.size()),
                               static_cast<uint32_t>(added.links.size()), 0});
    // An addition whose files all refer to earlier ones writes no segment.
    const uint64_t indexAt =
        made.segments.empty() ? start : index.segments.back().offset + index.segments.back().length;
    index.additions.back().end = indexAt + serializeIndexBody(index).size() + kIndexFooterSize;
    const std::string body = serializeIndexBody(index);
    const std::string footer = indexFooterOf(body);
    if (base_->container) return growing_.finish(body, footer, &report_.archiveBytes) || fail(growing_.failure());
    if (!out_.write(body.data(), body.size()) || !out_.write(footer.data(), footer.size()) ||
        !out_.finish(&report_.archiveBytes)) {
      return fail(out_.failure());
    }
    return true;
  }

  // An addition's failures end as the archive left as it was.
  bool fail(const std::string& why) {
    static const std::string create = "; no archive is made";
    if (base_ && why.size() > create.size() && why.compare(why.size() - create.size(), create.size(), create) == 0) {
      say(events_, why.substr(0, why.size() - create.size()) + "; nothing is added");
    } else {
      say(events_, why);
    }
    return false;
  }

  const AdditionBase* base_;
  uint32_t firstNumber_ = 0;  // of the first segment written
  GrowingContainer growing_;
  OpenArchive single_;  // the single-stream archive a container is made of
  const std::string& archive_;
  const std::vector<NameToStore>& files_;
  const SegmentedSettings& settings_;
  SegmentCodec& codec_;
  const SegmentedEvents& events_;
  const WalkEntries* entries_;
  SegmentedReport report_;
  Sources sources_;
  std::vector<FileMetadata> metadata_;
  uint64_t segmentSize_ = 0;
  std::vector<Segment> plan_;
  std::vector<uint32_t> pieceCount_;
  std::vector<uint64_t> lengths_;
  std::vector<uint64_t> wholeChecksums_;
  std::map<uint32_t, std::unique_ptr<ByteHasher>> hashing_;
  std::map<uint32_t, std::unique_ptr<ContentHasher>> contentHashing_;
  DuplicateFiles duplicates_;
  std::vector<ContentChecksum> content_;  // per file, once its bytes are coded
  ArchiveBeingMade out_;
  SpillFile spill_;
  WaitingOutput<EncodedSegment> waiting_;
};

}  // namespace

bool duplicatesWorthSegments(const std::vector<NameToStore>& files) {
  if (files.size() < 2) return false;
  Sources sources{files, {}};
  std::vector<uint64_t> sizes;
  // The bytes the container adds to the single-stream archive it holds:
  // its first line, the frame, the footer and the index, which names
  // every file again with its size, piece, metadata and the fields of
  // version 4.
  uint64_t container = kContainerFirstLineSize + kMinFrameSize + kIndexFooterSize + 64;
  for (uint32_t i = 0; i < files.size(); i++) {
    std::string why;
    sources.plan.push_back({files[i].stored, 0});
    const int fd = sources.open(i, why, false);
    if (fd < 0) return false;  // the single-stream create says why
    struct stat st;
    const bool measured = fstat(fd, &st) == 0;
    close(fd);
    if (!measured) return false;
    sources.plan[i].size = static_cast<uint64_t>(st.st_size);
    sizes.push_back(sources.plan[i].size);
    container += 2 + files[i].stored.size() + 8 + 4 + 20 + kFileMetadataSize + 4 + 4 + 16;
  }
  DuplicateFiles found;
  std::string why;
  const OpenForDuplicates open = [&sources](uint32_t i, std::string& problem) { return sources.open(i, problem); };
  const ReadFailureMessage readFailure = [](uint32_t, int) { return std::string(); };
  return findDuplicateFiles(sizes, open, readFailure, found, why) && found.bytes > container;
}

SegmentedReport createSegmented(const std::string& archive, const std::vector<NameToStore>& files,
                                const SegmentedSettings& settings, SegmentCodec& codec,
                                const SegmentedEvents& events, const WalkEntries* entries) {
  return SegmentedWriter(archive, files, settings, codec, events, entries).run();
}

SegmentedReport appendSegmented(const std::string& archive, const AdditionBase& base,
                                const std::vector<NameToStore>& files, const SegmentedSettings& settings,
                                SegmentCodec& codec, const SegmentedEvents& events, const WalkEntries* entries) {
  SegmentedSettings own = settings;
  own.level = base.index.level;
  return SegmentedWriter(archive, files, own, codec, events, entries, &base).run();
}

}  // namespace lumex
