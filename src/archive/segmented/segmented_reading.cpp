// Reading a segmented archive by its index: the checks before anything is
// written, the segments decoded on the workers and handed to the reader in
// plan order, the folders and links after the files; the listing of the
// index; and the way to the walk over the frames when the index is lost.
#include "archive/segmented/segmented_archive.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "archive/files/entry_restore.h"
#include "archive/files/free_space.h"
#include "archive/segmented/frame_walk.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_reader.h"
#include "archive/segmented/stored_versions.h"
#include "archive/segmented/worker_pool.h"

namespace lumex {

using namespace segmented;

// Failing to open, a file shorter than the first line and a failed read all give false, with the
// reason in why dropped. The size is compared before the read, so a short or empty file is
// answered without reading.
bool isSegmentedArchive(const std::string& archive) {
  OpenArchive in;
  std::string why;
  uint8_t first[kContainerFirstLineSize];
  return in.open(archive, why) && in.size >= sizeof first && readAt(in.fd, 0, first, sizeof first) &&
         isContainer(first, sizeof first);
}

// On false, error holds the reason, and the parser's own text is wrapped with the archive's name.
// note may be null; it is written only when parseIndexOf counts something unfinished, so a caller
// must clear it beforehand. indexAsOf runs last because it works on the parsed index, and its
// result is the function's.
bool readSegmentIndex(const std::string& archive, SegmentIndex& index, std::string& error, uint32_t at,
                      std::string* note) {
  OpenArchive in;
  if (!in.open(archive, error)) return false;
  uint64_t unfinished = 0;
  if (!parseIndexOf(in, index, error, &unfinished)) {
    error = shown(archive) + ": its index is damaged (" + error + ")";
    return false;
  }
  if (unfinished > 0 && note) *note = unfinishedNote(archive, unfinished);
  return indexAsOf(archive, index, at, error);
}

// Lines come in a fixed order: the chosen files, the folders and links when the index has
// metadata, one line per segment when perSegment is set, then the totals. The totals count only
// the chosen files, but the segment count and the archive size are those of the whole archive.
std::vector<std::string> listingLines(const std::string& archive, const SegmentIndex& index, bool perSegment,
                                      MemberChoice* choice) {
  std::vector<std::string> lines;
  uint64_t total = 0;
  size_t listed = 0;
  const auto chosen = [choice](const std::string& name) { return !choice || choice->chooses(name); };
  for (const IndexFile& f : index.files) {
    if (!chosen(f.name)) continue;
    listed++;
    const size_t n = f.pieces.size();
    // Verbose: the owner after the mode, a hard link's first name after its own.
    const std::string metadata = index.hasMetadata ? modeText('-', f.metadata.mode) + " " +
                                                         (perSegment ? ownerText(f.metadata.owner) : "") +
                                                         timeText(f.metadata.modified) + " "
                                                   : std::string();
    // -l -v: a file stored as a reference names the file it has the bytes
    // of after its own name, a hard link its first name.
    const std::string sameAs =
        perSegment && f.sameAs != 0 ? "\t= " + shown(index.files[storedCopyOf(index, f.sameAs - 1)].name) : "";
    // hardLinkOf counts from 1, with 0 for no link: a value of 3 names files[2]. A value beyond
    // the file count prints no link, which keeps the lookup inside the vector.
    const uint32_t first = f.metadata.hardLinkOf;
    const std::string linkOf =
        perSegment && first > 0 && first <= index.files.size() ? " link to " + shown(index.files[first - 1].name) : "";
    const std::string addition = index.grown() ? "addition " + std::to_string(f.addition) + "\t" : std::string();
    lines.push_back(metadata + std::to_string(f.size) + "\t" + std::to_string(n) +
                    (n == 1 ? " piece\t" : " pieces\t") + addition + shown(f.name) + linkOf + sameAs);
    total += f.size;
  }
  if (index.hasMetadata) {
    // A copy is filtered, since the index belongs to the caller and is const here.
    WalkEntries entries = index.entries;
    const auto outside = [&chosen](const auto& entry) { return !chosen(entry.name); };
    entries.folders.erase(std::remove_if(entries.folders.begin(), entries.folders.end(), outside),
                          entries.folders.end());
    entries.links.erase(std::remove_if(entries.links.begin(), entries.links.end(), outside), entries.links.end());
    for (const std::string& line : entryListing(entries, perSegment)) lines.push_back(line);
  }
  if (perSegment) {
    // The decoded bytes of each segment are summed over every file, chosen or not, because the
    // packed length they are set against covers the whole segment too.
    std::vector<uint64_t> held(index.segments.size(), 0);
    for (const IndexFile& f : index.files) {
      for (const IndexPiece& p : f.pieces) {
        if (p.segment < held.size()) held[p.segment] += p.length;
      }
    }
    for (size_t i = 0; i < index.segments.size(); i++) {
      char line[96];
      const uint64_t packed = index.segments[i].length;
      std::snprintf(line, sizeof line, "segment %zu: %llu -> %llu", i + 1, static_cast<unsigned long long>(held[i]),
                    static_cast<unsigned long long>(packed));
      std::string text = line;
      // A segment with no listed bytes gets no ratio, which avoids a division by zero. Otherwise
      // it is packed bits per decoded byte: 1000 bytes packed from 4000 give 1000 * 8 / 4000,
      // printed as 2.0000 bpc.
      if (held[i] > 0) {
        std::snprintf(line, sizeof line, " (%.4f bpc)", static_cast<double>(packed) * 8 / static_cast<double>(held[i]));
        text += line;
      }
      lines.push_back(text);
    }
  }
  // The size is worked out from the index alone: the end of the last segment plus the index as it
  // would be serialized. back() needs at least one segment.
  const uint64_t archiveBytes = index.segments.back().offset + index.segments.back().length +
                                serializeIndex(index).size();
  lines.push_back(shown(archive) + ": level " + std::to_string(index.level) + ", " +
                  std::to_string(listed) + (listed == 1 ? " file, " : " files, ") +
                  std::to_string(total) + " bytes in " + std::to_string(index.segments.size()) +
                  (index.segments.size() == 1 ? " segment" : " segments") +
                  (index.grown() ? ", " + std::to_string(index.additionCount()) +
                                        (index.additionCount() == 1 ? " addition" : " additions")
                                  : std::string()) +
                  ", archive " +
                  std::to_string(archiveBytes) + " bytes");
  return lines;
}

// Reduces the index to names and sizes and passes them to the overload that takes a list of
// FileToWrite. An empty result means there is room, which is how roomToExtract reads it.
std::string freeSpaceShortfall(const std::string& archive, const SegmentIndex& index, uint64_t freeBytes) {
  std::vector<FileToWrite> files;
  for (const IndexFile& f : index.files) files.push_back({f.name, f.size});
  return freeSpaceShortfall(archive, files, freeBytes);
}

// One parsed frame with the index's level is enough for true. False needs at least one parsed
// frame and none that agrees; frames that cannot be read or parsed have no say. With index level 5
// and frames of 3, unreadable and 3 the answer is false, and why names level 3.
bool framesAgreeWithIndexLevel(const std::string& archive, const SegmentIndex& index, std::string& why) {
  OpenArchive in;
  if (!in.open(archive, why)) return true;  // said again by the run that reads it
  int other = -1;
  for (const IndexSegment& s : index.segments) {
    // The frame stands at the front of its segment, so at most kMaxFrameSize bytes are read rather
    // than the whole segment.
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
  if (other < 0) return true;
  why = shown(archive) + ": the index gives level " + std::to_string(index.level) + ", the segments' frames level " +
        std::to_string(other) + "; the archive is damaged";
  return false;
}

namespace {

// A segmented archive read by its index: the free space checked, the
// threads chosen, the segments decoded on the workers and handed to the
// reader in plan order, the folders and links after the files.
class IndexedRead {
 public:
  IndexedRead(const std::string& archive, const OpenArchive& in, SegmentIndex& index, SegmentedMode mode,
              const SegmentedSettings& settings, SegmentCodec& codec, const SegmentedEvents& events)
      : archive_(archive),
        in_(in),
        index_(index),
        mode_(mode),
        settings_(settings),
        codec_(codec),
        events_(events),
        reader_(archive, mode, index, events, settings) {}

  // The order matters: the choice decides the sizes, the jobs and the entries to restore, so it
  // comes first, and the space check comes before any thread or output. An early return hands back
  // the report as filled so far, its status not set here.
  SegmentedReport run() {
    report_.archiveBytes = in_.size;
    report_.segments = index_.segments.size();
    chooseMembers();
    for (uint32_t f = 0; f < index_.files.size(); f++) {
      // A chosen reference counts with its full size here, unlike in the progress total of
      // chooseThreads, which counts shared bytes once.
      if (reader_.chosen(f)) report_.inputBytes += index_.files[f].size;
    }
    if (!roomToExtract()) return report_;
    chooseThreads();
    if (mode_ == SegmentedMode::kExtract && index_.hasMetadata) {
      // Built after chooseMembers has cut the entries down to the choice, and given to the reader
      // before the first segment is delivered, because restoreEntries also sets how the files'
      // modes are restored.
      restorer_ = std::make_unique<EntryRestorer>(index_.entries, restoreMask());
      restorer_->noteExisting();
      reader_.restoreEntries(restorer_.get());
    }
    // Built before the threads start.
    for (size_t k = 0; k < index_.segments.size(); k++) expectedFrames_.push_back(reader_.expectedFrame(k, 0));
    if (!decodeSegments()) return report_;
    // Both finishing steps can still mark the reader as failed, so the status is taken only after
    // them.
    reader_.finishReferences();
    reader_.finishEntries();
    report_.status = reader_.failed() ? 1 : 0;
    return report_;
  }

 private:
  // The chosen files, and the segments that hold a piece of one (the
  // others are neither read nor decoded); the folders and links outside the
  // choice are left as they are.
  // Of a name stored more than once, only the newest file is taken.
  void chooseMembers() {
    // Every segment counts as needed until a choice or an addition narrows it. The early return
    // below leaves the reader without a list, which it takes as all files chosen.
    needed_.assign(index_.segments.size(), true);
    MemberChoice* choice = settings_.choice;
    const bool grown = index_.grown();
    std::vector<bool> chosen = restoredVersions(index_);
    if (!grown && (!choice || choice->everything())) return;
    needed_.assign(index_.segments.size(), false);
    for (size_t f = 0; f < index_.files.size(); f++) {
      // A file must pass both tests: it is the version to restore, and the choice takes its name.
      // In a grown archive read without a choice, the first test alone decides.
      if (choice && !choice->everything()) chosen[f] = chosen[f] && choice->chooses(index_.files[f].name);
      if (!chosen[f]) continue;
      // A reference is decoded from the file it refers to.
      for (const IndexPiece& p : index_.files[storedCopyOf(index_, static_cast<uint32_t>(f))].pieces) {
        if (p.segment < needed_.size()) needed_[p.segment] = true;
      }
    }
    reader_.choose(std::move(chosen));
    if (!choice || choice->everything()) return;
    // The index itself is changed here, because both the restorer and the reader's finishEntries
    // work from its entries.
    WalkEntries& entries = index_.entries;
    const auto outside = [choice](const auto& entry) { return !choice->chooses(entry.name); };
    entries.folders.erase(std::remove_if(entries.folders.begin(), entries.folders.end(), outside),
                          entries.folders.end());
    entries.links.erase(std::remove_if(entries.links.begin(), entries.links.end(), outside), entries.links.end());
  }

  // Only extraction to files is checked: a test or a run with an output stream passes at once.
  // When freeSpaceHere gives no figure, the extraction goes ahead.
  bool roomToExtract() {
    uint64_t space = 0;
    if (mode_ != SegmentedMode::kExtract || settings_.output || !freeSpaceHere(space)) return true;
    const std::string shortfall = freeSpaceShortfall(archive_, index_, space);
    if (shortfall.empty()) return true;
    say(events_, shortfall, ErrorCode::kNoSpace);
    return false;
  }

  // A job holds a segment's bytes and the pieces decoded from them.
  void chooseThreads() {
    // The cost of a job is its packed bytes plus the pieces decoded from them: a needed segment of
    // 300 bytes holding pieces of 500 and 200 costs 1000. One that is not needed costs 0, so it
    // cannot raise the largest job, from which threads and budget are set.
    std::vector<uint64_t> work(index_.segments.size(), 0);
    for (size_t k = 0; k < index_.segments.size(); k++) work[k] = needed_[k] ? index_.segments[k].length : 0;
    for (const IndexFile& f : index_.files) {
      for (const IndexPiece& p : f.pieces) {
        if (needed_[p.segment]) work[p.segment] += p.length;
      }
    }
    const uint64_t largest = *std::max_element(work.begin(), work.end());
    report_.threads = threadsFor(settings_, index_.level, index_.segments.size(), largest, events_);
    waiting_.budget = waitingBudgetFor(settings_, index_.level, report_.threads, largest);
    // Only decoded pieces count against the budget. A failed or skipped segment has none and so
    // waits at no cost.
    waiting_.size = [](const DecodedSegment& d) {
      uint64_t n = 0;
      for (const std::vector<uint8_t>& p : d.pieces) n += p.size();
      return n;
    };
    // The bytes decoded: a file and the references to it, once.
    uint64_t decoded = 0;
    // Marked by the stored copy, not by the file: a file of 100 bytes and two references to it,
    // all chosen, add 100. A reference chosen without its file still adds those 100 once.
    std::vector<bool> counted(index_.files.size(), false);
    for (uint32_t f = 0; f < index_.files.size(); f++) {
      const uint32_t stored = storedCopyOf(index_, f);
      if (!reader_.chosen(f) || counted[stored]) continue;
      counted[stored] = true;
      decoded += index_.files[stored].size;
    }
    if (events_.progress) events_.progress->start(decoded, RunProgress::Clock::now());
  }

  bool decodeSegments() {
    const std::function<DecodedSegment(size_t, const std::atomic<bool>&)> job =
        [this](size_t k, const std::atomic<bool>&) { return decode(k); };
    const std::function<bool(size_t, JobOutcome<DecodedSegment>&)> deliver =
        [this](size_t k, JobOutcome<DecodedSegment>& outcome) {
          // A segment not needed comes back empty and without an error, so it must stop here: the
          // reader would otherwise look for pieces that are not there.
          if (!needed_[k]) return true;
          const DecodedSegment* segment =
              outcome.result && outcome.result->error.empty() ? &*outcome.result : nullptr;
          // The segment is reported first, then delivered as null, so that each chosen file with a
          // piece in it is still begun and finished, with the problem noted. Returning true lets
          // the later segments go on after a damaged one.
          if (!segment) reader_.segmentFailed(k, outcome.result ? outcome.result->error : "it could not be decoded");
          reader_.deliver(k, segment);
          return true;
        };
    std::atomic<bool> ownCancel{false};
    std::atomic<bool>& cancel = cancelFlag(events_, ownCancel);
    const size_t delivered = runInPlanOrder<DecodedSegment>(index_.segments.size(), report_.threads, waiting_, job,
                                                            deliver, cancel, &events_.tick);
    // Fewer segments delivered than planned means the run was stopped. run() then returns without
    // writing the references still due or finishing the folders and links.
    if (delivered == index_.segments.size()) return true;
    say(events_, shown(archive_) + ": interrupted", ErrorCode::kInterrupted);
    return false;
  }

  // On a worker: segment k read whole, its frame checked against the
  // index, its archive decoded and its pieces put in the index's order.
  DecodedSegment decode(size_t k) {
    DecodedSegment decoded;
    if (!needed_[k]) return decoded;
    const IndexSegment& s = index_.segments[k];
    // expected() builds its table on the first call. run() has already made that call through
    // expectedFrame, so the workers only read the table, which needs no lock.
    const std::vector<PieceRef>& refs = reader_.expected(k);
    uint64_t bytes = 0;
    for (const PieceRef& ref : refs) bytes += index_.files[ref.file].pieces[ref.piece].length;
    // Progress is counted in decoded bytes, the same unit as the total given to start().
    JobProgress progress(events_.progress, bytes);
    std::vector<uint8_t> block(static_cast<size_t>(s.length));
    if (!readAt(in_.fd, s.offset, block.data(), block.size())) {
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
    // The expected frame was built with length 0, so it takes over the length the frame states,
    // and that length is then checked by the sum: a segment of 1000 bytes with a frame of 40 must
    // state 960. A copy is changed, leaving the shared list as it was.
    SegmentFrame want = expectedFrames_[k];
    want.length = frame.length;
    if (frameSize + frame.length != block.size() || !(frame == want)) {
      decoded.error = "its frame does not agree with the index";
      return decoded;
    }
    std::vector<PieceData> pieces;
    SegmentError error;
    if (!codec_.decode(block.data() + frameSize, static_cast<size_t>(frame.length), pieces, error,
                       progress.callback())) {
      decoded.error = describeSegmentError(error);
    } else if (!matchPieces(index_, refs, pieces, decoded)) {
      // matchPieces may have moved some pieces over before it failed; they are dropped so that a
      // result with an error carries no partial list.
      decoded.pieces.clear();
      decoded.error = "it does not hold the pieces the index lists";
    }
    return decoded;
  }

  const std::string& archive_;
  const OpenArchive& in_;
  SegmentIndex& index_;
  SegmentedMode mode_;
  const SegmentedSettings& settings_;
  // One codec serves all the decode jobs, which may run on several threads at once.
  SegmentCodec& codec_;
  const SegmentedEvents& events_;
  SegmentedReport report_;
  SegmentedReader reader_;
  // Owned here, while the reader keeps a plain pointer to it. It stays null unless the run
  // extracts and the index has metadata; finishEntries then uses an EntryRestorer of its own.
  std::unique_ptr<EntryRestorer> restorer_;
  // Filled by run() before the workers start, and only read by them afterwards.
  std::vector<SegmentFrame> expectedFrames_;
  // Decoded segments wait for their turn in memory, within the budget.
  WaitingOutput<DecodedSegment> waiting_;
  std::vector<bool> needed_;  // per segment: it holds a piece of a chosen file
};

}  // namespace

// Problems are told through events, and a run that ends before any reading returns a default
// report. A damaged index is not the end: the archive is then read by its frames.
SegmentedReport readSegmented(const std::string& archive, SegmentedMode mode, const SegmentedSettings& settings,
                              SegmentCodec& codec, const SegmentedEvents& events) {
  OpenArchive in;
  std::string why;
  if (!in.open(archive, why)) {
    say(events, why, ErrorCode::kCannotRead);
    return SegmentedReport();
  }
  SegmentIndex index;
  uint64_t unfinished = 0;
  if (!parseIndexOf(in, index, why, &unfinished)) {
    // The exact wording decides the path: this one text ends the run, any other reason leads to
    // the walk over the frames. It must stay the same as the text parseIndexOf gives.
    if (why != "not a segmented archive") return readByFrames(archive, in, why, mode, settings, codec, events);
    say(events, shown(archive) + ": " + why, ErrorCode::kNotAnArchive);
    return SegmentedReport();
  }
  if (unfinished > 0) say(events, unfinishedNote(archive, unfinished));
  // The index must have its final set of files before IndexedRead is made, since the reader sizes
  // its per-file state from it on construction.
  if (!indexAsOf(archive, index, settings.at, why)) {
    say(events, why);
    return SegmentedReport();
  }
  // The object holds references to in and index, both locals here, and is done with them when
  // run() returns.
  return IndexedRead(archive, in, index, mode, settings, codec, events).run();
}

}  // namespace lumex
