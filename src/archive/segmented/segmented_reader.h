// The files of a segmented archive while their pieces come in, in plan
// order, from the decoded segments: each piece handed to its file's sink
// (archive/files/stored_file_sink.h), which extracts, compares, writes to
// the output or tests it, and each file's result once its last piece is in.
// A file stored as a reference to another gets the same pieces in a sink
// of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/files/confined_path.h"
#include "archive/files/entry_restore.h"
#include "archive/files/file_operations.h"
#include "archive/files/stored_file_sink.h"
#include "archive/format/checksum.h"
#include "archive/format/content_checksum.h"
#include "archive/segmented/file_copies.h"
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
        choice_(settings.choice),
        actions_(sinkSettings(archive, mode, settings)),
        files_(index.files.size()) {}
  ~SegmentedReader() {
    if (heldStream_) std::fclose(heldStream_);
  }
  SegmentedReader(const SegmentedReader&) = delete;
  SegmentedReader& operator=(const SegmentedReader&) = delete;

  bool failed() const { return failed_; }
  // The files taken: the others' pieces are passed over (empty: all).
  void choose(std::vector<bool> chosen) { chosen_ = std::move(chosen); }
  bool chosen(uint32_t f) const { return chosen_.empty() || (f < chosen_.size() && chosen_[f]); }

  // Extraction of an index with metadata: the restorer of its folders and
  // links, which notes the folders that exist before any file is written.
  void restoreEntries(EntryRestorer* restorer) {
    restorer_ = restorer;
    if (index_.hasMetadata) actions_.restoreModes(restorer->mask());
  }

  // After every segment: the folders and links, their names checked after
  // the files'.
  void finishEntries() {
    if (!index_.hasMetadata || index_.entries.empty()) return;
    EntryRestorer own(index_.entries, 0);
    size_t made = 0;
    for (const EntryProblem& p : (restorer_ ? *restorer_ : own).finish(actions_.names(), restorer_ != nullptr, made)) {
      say(events_, shown(p.name) + ": " + p.phrase, ErrorCode::kMetadata);
      failed_ = true;
    }
  }

  void segmentFailed(size_t k, const std::string& error) {
    std::string names;
    for (const PieceRef& ref : expected(k)) names += (names.empty() ? "" : ", ") + shown(index_.files[ref.file].name);
    say(events_, shown(archive_) + ": segment " + std::to_string(k + 1) + " of " +
                     std::to_string(index_.segments.size()) + " does not verify (" + error + "); it holds " +
                     names,
        ErrorCode::kDamagedArchive);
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
    SegmentFrame frame = frameOf(static_cast<uint32_t>(k), length, index_.level, pieces);
    frame.wholeArchive = k == 0 && index_.wholeFirstSegment;
    if (frame.wholeArchive) frame.continuedFrom.clear(), frame.continuesInto.clear();
    return frame;
  }

  // Without the index: a file that a verified segment holds whole is added
  // to the index and goes the way of every file.
  void wholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
    if (choice_ && !choice_->chooses(name)) return;
    const uint32_t f = static_cast<uint32_t>(index_.files.size());
    IndexFile whole;
    whole.name = name;
    whole.size = bytes.size();
    whole.pieces = {{0, 0, bytes.size()}};
    index_.files.push_back(std::move(whole));
    files_.emplace_back();
    begin(f);
    files_[f].sink->take(bytes.data(), bytes.size());
    finish(f);
  }

  // Without the index: a file that cannot be extracted, named once.
  void lost(const std::string& name, const std::string& why) {
    if (choice_ && !choice_->chooses(name)) return;
    failed_ = true;
    if (output_) actions_.stopOutput();
    if (!lost_.insert(name).second) return;
    const bool test = mode_ == SegmentedMode::kTest;
    say(events_, shown(name) + ": " + why + ", not " + (test ? "verified" : "extracted"), ErrorCode::kDamagedArchive);
    FileReport file;
    file.status = test ? FileStatus::kFailed : FileStatus::kNotExtracted;
    file.result = test ? FileResult::kNotVerified : FileResult::kNotExtracted;
    file.error = ErrorCode::kDamagedArchive;
    result(events_, name, 0, file);
  }

  // Each piece goes to every chosen file that has its file's bytes: the
  // file itself and the references to it (file_copies.h), one after the
  // other, so that a reference is done with its file. With -c the output
  // keeps the index's order: a reference's bytes are held once per file
  // they come from, and written out when the reader passes its place.
  void deliver(size_t k, const DecodedSegment* segment) {
    if (!copies_) copies_ = std::make_unique<FileCopies>(index_, [this](uint32_t f) { return chosen(f); });
    const std::vector<PieceRef>& refs = expected(k);
    for (size_t j = 0; j < refs.size(); j++) {
      const PieceRef& ref = refs[j];
      const IndexFile& file = index_.files[ref.file];
      const bool last = ref.piece + 1 == file.pieces.size();
      if (ref.piece == 0) finishReferencesBefore(ref.file);
      bool held = false;
      for (uint32_t to : copies_->of(ref.file)) {
        if (output_ && to != ref.file) {
          if (!held) hold(k, ref, segment ? &segment->pieces[j] : nullptr);
          held = true;
          if (last) referencesDue_.insert(to);
          continue;
        }
        FileInHand& state = files_[to];
        if (ref.piece == 0) begin(to);
        if (!segment) {
          if (state.problem.empty()) state.problem = "segment " + std::to_string(k + 1) + " does not verify";
        } else if (state.problem.empty()) {
          take(state, segment->pieces[j].data(), segment->pieces[j].size());
        }
        if (last) finish(to);
      }
    }
  }

  // After the last segment: the references -c has not written yet.
  void finishReferences() { finishReferencesBefore(static_cast<uint32_t>(index_.files.size())); }

 private:
  // One stored file while its pieces come in: its sink, and why its
  // bytes cannot be trusted (a segment that does not verify).
  struct FileInHand {
    std::unique_ptr<StoredFileSink> sink;
    std::unique_ptr<ContentHasher> content;  // a file whose content checksum is known
    std::string problem;
  };

  // -c: the bytes of a file that references after it in the index have,
  // in one scratch stream for all such files (each file's bytes one run).
  struct HeldCopy {
    uint64_t at = 0;
    uint64_t length = 0;
    std::string problem;
  };

  void hold(size_t k, const PieceRef& ref, const std::vector<uint8_t>* bytes) {
    HeldCopy& copy = held_[ref.file];
    if (!copy.problem.empty()) return;
    if (!bytes) {
      copy.problem = "segment " + std::to_string(k + 1) + " does not verify";
      return;
    }
    if (!heldStream_) {
      const size_t slash = archive_.rfind('/');
      heldStream_ = openScratchStream(slash == std::string::npos ? std::string() : archive_.substr(0, slash + 1));
    }
    if (ref.piece == 0) copy.at = heldEnd_;
    if (!heldStream_ || std::fseek(heldStream_, static_cast<long>(heldEnd_), SEEK_SET) != 0 ||
        std::fwrite(bytes->data(), 1, bytes->size(), heldStream_) != bytes->size()) {
      copy.problem = std::string("its decoded data could not be kept: ") + std::strerror(errno ? errno : EIO);
      return;
    }
    heldEnd_ += bytes->size();
    copy.length += bytes->size();
  }

  // -c: the references before file f in the index, their bytes taken from
  // where they were held, each checked by its own content checksum.
  void finishReferencesBefore(uint32_t f) {
    while (!referencesDue_.empty() && *referencesDue_.begin() < f) {
      const uint32_t g = *referencesDue_.begin();
      referencesDue_.erase(referencesDue_.begin());
      begin(g);
      FileInHand& state = files_[g];
      const HeldCopy& copy = held_[storedCopyOf(index_, g)];
      if (state.problem.empty()) state.problem = copy.problem;
      std::vector<uint8_t> block;
      for (uint64_t done = 0; state.problem.empty() && state.sink->wantsBytes() && done < copy.length;) {
        block.resize(static_cast<size_t>(std::min<uint64_t>(copy.length - done, 1 << 20)));
        if (std::fseek(heldStream_, static_cast<long>(copy.at + done), SEEK_SET) != 0 ||
            std::fread(block.data(), 1, block.size(), heldStream_) != block.size()) {
          state.problem = std::string("its decoded data could not be kept: ") + std::strerror(errno ? errno : EIO);
          break;
        }
        take(state, block.data(), block.size());
        done += block.size();
      }
      finish(g);
    }
  }

  void take(FileInHand& state, const uint8_t* data, size_t n) {
    if (state.content) state.content->add(data, n);
    state.sink->take(data, n);
  }

  static SinkSettings sinkSettings(const std::string& archive, SegmentedMode mode, const SegmentedSettings& settings) {
    SinkSettings s;
    s.test = mode == SegmentedMode::kTest;
    s.output = mode == SegmentedMode::kExtract ? settings.output : nullptr;
    s.force = settings.force;
    const size_t slash = archive.rfind('/');
    s.scratchFolder = slash == std::string::npos ? std::string() : archive.substr(0, slash + 1);
    return s;
  }

  // A file cut into pieces is checked whole against its checksum; one
  // piece is checked by its segment.
  void begin(uint32_t f) {
    const IndexFile& file = index_.files[f];
    files_[f].sink = actions_.begin(file.name, file.size, file.pieces.size() > 1 ? &file.checksum : nullptr,
                                    index_.hasMetadata ? &file.metadata : nullptr);
    // A reference has no checksum of its own pieces: every file whose
    // content checksum the index keeps is checked by it.
    if (file.content != ContentChecksum{} && files_[f].sink->wantsBytes()) {
      files_[f].content = std::make_unique<ContentHasher>();
    }
  }

  // Once its last piece is in: the messages, then the file's line.
  void finish(uint32_t f) {
    FileInHand& state = files_[f];
    const IndexFile& file = index_.files[f];
    if (state.content && state.problem.empty() && state.content->digest() != file.content) {
      state.problem = "checksum mismatch";
    }
    state.content.reset();
    DecodedTrust trust;
    trust.problem = state.problem;
    trust.copyDamaged = true;
    const SinkResult outcome = state.sink->finish(trust);
    state.sink.reset();
    for (const SinkMessage& m : outcome.messages) {
      say(events_, m.text, m.level == MessageLevel::kWarning ? ErrorCode::kNone : outcome.file.error);
    }
    if (!outcome.good) failed_ = true;
    result(events_, file.name, file.size, outcome.file);
  }

  const std::string& archive_;
  SegmentedMode mode_;
  SegmentIndex& index_;
  const SegmentedEvents& events_;
  FILE* output_;  // -c: where verified files go, null when extracting to files
  MemberChoice* choice_;  // the members taken without the index (null: all)
  StoredFileActions actions_;
  std::deque<FileInHand> files_;
  std::set<std::string> lost_;
  std::vector<std::vector<PieceRef>> byIndex_;
  std::vector<bool> chosen_;
  std::unique_ptr<FileCopies> copies_;
  // -c: the references whose bytes are held, to write in their place.
  std::set<uint32_t> referencesDue_;
  std::map<uint32_t, HeldCopy> held_;
  FILE* heldStream_ = nullptr;
  uint64_t heldEnd_ = 0;
  bool failed_ = false;
  EntryRestorer* restorer_ = nullptr;
};

}  // namespace segmented
}  // namespace lumex
