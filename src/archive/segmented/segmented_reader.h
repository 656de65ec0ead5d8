// What becomes of the files of a segmented archive while their pieces come
// in, in plan order, from the decoded segments: extracted in place into a
// temporary file beside the stored name, compared, written to the output
// or tested, and each file's result once its last piece is in.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/files/confined_path.h"
#include "archive/files/metadata_compare.h"
#include "archive/files/entry_restore.h"
#include "archive/files/file_operations.h"
#include "archive/format/checksum.h"
#include "archive/segmented/segment_io.h"
#include "transform/scratch_stream.h"

namespace lumex {
namespace segmented {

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
inline bool matchPieces(const SegmentIndex& index, const std::vector<PieceRef>& expected, std::vector<PieceData>& decoded,
                 DecodedSegment& out) {
  if (decoded.size() != expected.size()) return false;
  std::vector<bool> used(decoded.size(), false);
  for (const PieceRef& ref : expected) {
    const IndexFile& file = index.files[ref.file];
    const uint64_t length = file.pieces[ref.piece].length;
    size_t j = 0;
    while (j < decoded.size() && (used[j] || decoded[j].name != file.name || decoded[j].bytes.size() != length)) j++;
    if (j == decoded.size()) return false;
    used[j] = true;
    out.pieces.push_back(std::move(decoded[j].bytes));
  }
  return true;
}

// One stored file while its pieces come in.
struct FileState {
  enum Kind { kTest, kExtract, kCompare, kSkip, kOutput } kind = kTest;
  FILE* scratch = nullptr;  // kOutput: the decoded bytes until the file is verified
  std::unique_ptr<PendingFile> pending;
  std::unique_ptr<WatchedTemporary> watch;
  int existing = -1;  // the file compared with
  std::unique_ptr<ByteHasher> sum;
  std::string problem;  // why the archive's copy cannot be trusted
  std::string skipped;  // why the file is not extracted at all (a message)
  bool differs = false;
  std::string difference;
  int writeError = 0;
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
        choice_(settings.choice),
        files_(index.files.size()) {}

  bool failed() const { return failed_; }
  // The files taken: the others' pieces are passed over (empty: all).
  void choose(std::vector<bool> chosen) { chosen_ = std::move(chosen); }
  bool chosen(uint32_t f) const { return chosen_.empty() || (f < chosen_.size() && chosen_[f]); }

  // Extraction of an index with metadata: the restorer of its folders and
  // links, which notes the folders that exist before any file is written.
  void restoreEntries(EntryRestorer* restorer) { restorer_ = restorer; }

  // After every segment: the folders and links, their names checked after
  // the files'.
  void finishEntries() {
    if (!index_.hasMetadata || index_.entries.empty()) return;
    EntryRestorer own(index_.entries, 0);
    size_t made = 0;
    for (const EntryProblem& p : (restorer_ ? *restorer_ : own).finish(names_, restorer_ != nullptr, made)) {
      say(events_, shown(p.name) + ": " + p.phrase);
      failed_ = true;
    }
  }

  void segmentFailed(size_t k, const std::string& error) {
    std::string names;
    for (const PieceRef& ref : expected(k)) names += (names.empty() ? "" : ", ") + shown(index_.files[ref.file].name);
    say(events_, shown(archive_) + ": segment " + std::to_string(k + 1) + " of " +
                     std::to_string(index_.segments.size()) + " does not verify (" + error + "); it holds " +
                     names);
    failed_ = true;
  }

  const std::vector<PieceRef>& expected(size_t k) {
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
    if (choice_ && !choice_->chooses(name)) return;
    const uint32_t f = static_cast<uint32_t>(index_.files.size());
    index_.files.push_back({name, bytes.size(), {{0, 0, bytes.size()}}, 0, {}});
    files_.emplace_back();
    begin(f);
    if (files_[f].skipped.empty()) take(f, 0, bytes);
    finish(f);
  }

  // Without the index: a file that cannot be extracted, named once.
  void lost(const std::string& name, const std::string& why) {
    if (choice_ && !choice_->chooses(name)) return;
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
    const std::vector<PieceRef>& refs = expected(k);
    for (size_t j = 0; j < refs.size(); j++) {
      const PieceRef& ref = refs[j];
      if (!chosen(ref.file)) continue;
      FileState& state = files_[ref.file];
      const IndexFile& file = index_.files[ref.file];
      if (ref.piece == 0) begin(ref.file);
      if (!segment) {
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
    if (file.pieces.size() > 1) state.sum = std::make_unique<ByteHasher>();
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
    int error = ENOENT;
    if (FILE* existing = openBelowForReading(file.name.c_str())) {
      state.existing = dup(fileno(existing));
      std::fclose(existing);
      state.kind = FileState::kCompare;
      if (!force_) return;
    } else {
      error = errno;
    }
    // With force an existing file is compared while the stored one is
    // written beside it, and replaced only when they differ.
    state.kind = FileState::kExtract;
    state.pending = std::make_unique<PendingFile>();
    if (error != ENOENT || !state.pending->create(file.name.c_str())) {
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
    const size_t slash = archive_.rfind('/');
    state.scratch = openScratchStream(slash == std::string::npos ? std::string() : archive_.substr(0, slash + 1));
    if (!state.scratch) state.writeError = errno;
  }

  void take(uint32_t f, uint64_t offset, const std::vector<uint8_t>& bytes) {
    FileState& state = files_[f];
    if (state.sum) state.sum->add(bytes.data(), bytes.size());
    if (state.kind == FileState::kExtract && !state.writeError) {
      if (!writeAt(fileno(state.pending->stream()), offset, bytes.data(), bytes.size())) state.writeError = errno;
    } else if (state.kind == FileState::kOutput && !state.writeError) {
      // Pieces come in the file's order: each goes after the one before.
      if (std::fwrite(bytes.data(), 1, bytes.size(), state.scratch) != bytes.size()) state.writeError = errno ? errno : EIO;
    }
    if (state.existing >= 0 && !state.differs) compare(state, offset, bytes);
  }

  void compare(FileState& state, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> theirs(std::min<size_t>(bytes.size(), 1 << 16));
    for (size_t done = 0; done < bytes.size();) {
      const size_t n = std::min(theirs.size(), bytes.size() - done);
      ssize_t got;
      do {
        got = pread(state.existing, theirs.data(), n, static_cast<off_t>(offset + done));
      } while (got < 0 && errno == EINTR);
      const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
      for (size_t i = 0; i < n; i++) {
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

  // What a file came to once its last piece is in.
  struct Outcome {
    std::string text;
    FileStatus status = FileStatus::kNotExtracted;
    bool good = false;
  };

  void finish(uint32_t f) {
    FileState& state = files_[f];
    const IndexFile& file = index_.files[f];
    if (state.sum && state.problem.empty() && state.sum->digest() != file.checksum) {
      state.problem = "checksum mismatch";
    }
    Outcome outcome;
    switch (state.kind) {
      case FileState::kSkip:
        say(events_, state.skipped);
        outcome.text = mode_ == SegmentedMode::kTest ? "not extractable" : "skipped";
        outcome.status = mode_ == SegmentedMode::kTest ? FileStatus::kFailed : FileStatus::kSkipped;
        break;
      case FileState::kTest:
        outcome.good = state.problem.empty();
        outcome.text = outcome.good ? "verified" : "not verified";
        outcome.status = outcome.good ? FileStatus::kVerified : FileStatus::kFailed;
        if (!outcome.good) say(events_, shown(file.name) + ": " + state.problem);
        break;
      case FileState::kCompare:
        outcome = finishCompare(state, file);
        break;
      case FileState::kOutput:
        outcome.good = finishOutput(state, file);
        outcome.text = outcome.good ? "written" : "not written";
        if (outcome.good) outcome.status = FileStatus::kExtracted;
        break;
      case FileState::kExtract:
        outcome = finishExtract(state, file);
        break;
    }
    state.sum.reset();
    if (state.existing >= 0) close(state.existing);
    state.existing = -1;
    if (!outcome.good) failed_ = true;
    if (!outcome.good && output_) outputStopped_ = true;
    result(events_, file.name, file.size, outcome.status, outcome.text);
  }

  // What of the stored metadata an existing file of identical bytes lacks
  // (archive/files/metadata_compare.h); "" when nothing or none is kept.
  std::string metadataDifferenceOf(int fd, const IndexFile& file) const {
    struct stat st;
    if (!index_.hasMetadata || !restorer_ || fstat(fd, &st) != 0) return std::string();
    return metadataDifference(st, file.metadata, restorer_->mask());
  }

  Outcome finishCompare(FileState& state, const IndexFile& file) {
    Outcome outcome;
    const bool longer = longerThan(state.existing, file.size);
    const std::string metadata = metadataDifferenceOf(state.existing, file);
    close(state.existing);
    state.existing = -1;
    const bool same = !state.differs && !longer;
    outcome.text = state.differs      ? state.difference
                   : longer           ? "file is longer"
                   : metadata.empty() ? "identical"
                                      : std::string(kMetadataDiffers) + " (" + metadata + ")";
    outcome.status = !state.problem.empty() ? FileStatus::kFailed
                     : !same                ? FileStatus::kDiffers
                     : !metadata.empty()    ? FileStatus::kMetadataDiffers
                                            : FileStatus::kIdentical;
    outcome.good = same && metadata.empty() && state.problem.empty();
    if (!state.problem.empty()) {
      say(events_, shown(file.name) + ": " + state.problem + ": the archive's copy is damaged");
    }
    return outcome;
  }

  // The file written beside its stored name takes that name once verified
  // (with force, over a file that differs; one identical is left alone).
  Outcome finishExtract(FileState& state, const IndexFile& file) {
    Outcome outcome;
    outcome.text = "not extracted";
    if (state.existing >= 0 && state.problem.empty() && !state.writeError && !state.differs &&
        !longerThan(state.existing, file.size)) {
      state.pending->discard();  // forced, but the file has the stored bytes
      const std::string metadata = metadataDifferenceOf(state.existing, file);
      if (metadata.empty()) {
        outcome = {"identical", FileStatus::kIdentical, true};
      } else if (setMetadataOf(state.existing, file.metadata, restorer_->mask())) {
        outcome = {std::string(kMetadataRestored) + " (" + metadata + ")", FileStatus::kExtracted, true};
      } else {
        say(events_, shown(file.name) + ": its mode, time or owner cannot be set: " + std::strerror(errno));
        outcome = {std::string(kMetadataDiffers) + " (" + metadata + ")", FileStatus::kMetadataDiffers, false};
      }
    } else if (!state.problem.empty()) {
      state.pending->discard();
      say(events_, shown(file.name) + ": " + state.problem + ", not extracted");
    } else if (state.writeError) {
      state.pending->discard();
      say(events_, shown(file.name) + ": " + std::strerror(state.writeError));
    } else if (index_.hasMetadata && restorer_ &&
               !restoreFileMetadata(fileno(state.pending->stream()), file.metadata, restorer_->mask())) {
      state.pending->discard();
      say(events_, shown(file.name) + ": its mode or time cannot be set: " + std::strerror(errno));
    } else if (!state.pending->commit(state.existing >= 0)) {
      say(events_, shown(file.name) + ": " + std::strerror(errno));
    } else {
      outcome = {state.existing >= 0 ? "replaced" : "extracted", FileStatus::kExtracted, true};
    }
    state.watch.reset();
    state.pending.reset();
    return outcome;
  }

  static bool longerThan(int fd, uint64_t size) {
    struct stat st;
    return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > size;
  }

  // Copies a verified file's bytes to the output; false, said, when the
  // file cannot be trusted or the output fails.
  bool finishOutput(FileState& state, const IndexFile& file) {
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
  MemberChoice* choice_;  // the members taken without the index (null: all)
  bool outputStopped_ = false;  // -c: a file failed, nothing more is written
  std::deque<FileState> files_;  // a deque: FileState does not move
  std::set<std::string> lost_;
  std::vector<std::vector<PieceRef>> byIndex_;
  StoredNameCheck names_;
  std::vector<bool> chosen_;
  bool failed_ = false;
  EntryRestorer* restorer_ = nullptr;
};

}  // namespace segmented
}  // namespace lumex
