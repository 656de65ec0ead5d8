// The segmented run: a create that cuts the files into segments (see
// archive/segment_plan.h), codes the segments on a few threads with a
// SegmentCodec and writes the container (archive/segment_index.h); and the
// reading of such a container (list, test, extract or compare), decoding
// its segments on the threads too.
//
// Nothing here prints: notes and errors go to SegmentedEvents::message,
// one line each, and the result of every file to fileResult, both on the
// calling thread. Workers only code bytes in memory; files are read,
// written and renamed by the calling thread, in plan order.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/files/name_patterns.h"
#include "archive/report/run_progress.h"
#include "archive/segmented/segment_codec.h"
#include "archive/format/segment_index.h"
#include "archive/segmented/segmented_settings.h"
#include "archive/segmented/segment_plan.h"
#include "archive/files/names_to_store.h"
#include "common/limits.h"
#include "lumex.h"

namespace lumex {

// The limit of a single-stream archive: its file sizes total less.
constexpr uint64_t kSingleStreamLimit = kMaxStreamBytes;

// True when files of these sizes (summed) cannot go into one single-stream
// archive; the limit is a parameter so that tests can lower it.
bool exceedsSingleStreamLimit(uint64_t totalBytes, uint64_t limit = kSingleStreamLimit);

// The message of a single-stream create stopped by that limit.
std::string singleStreamLimitMessage();

struct SegmentedEvents {
  // A note or an error, one line without its newline, with the code of
  // its fault (kNone for a note).
  std::function<void(const std::string&, ErrorCode)> message;
  // The outcome of one stored file: its status, its result (the words of
  // its line) and its code.
  std::function<void(const std::string& name, uint64_t size, const FileReport& file)> fileResult;
  // Summed over the workers when given: input bytes coded (create) or
  // output bytes decoded (reading).
  RunProgress* progress = nullptr;
  // Called now and then (every 50 ms or so) on the calling thread while
  // the workers code, to draw the progress; may be empty.
  std::function<void()> tick;
  // Set by the caller (an interrupt) to stop the run; no archive and no
  // half-written file is left.
  std::atomic<bool>* cancel = nullptr;
};

struct SegmentedReport {
  int status = 1;  // 0: everything done and verified
  uint64_t inputBytes = 0;
  uint64_t archiveBytes = 0;
  size_t segments = 0;
  unsigned threads = 0;
};

// Creates the segmented archive `archive` of the files, given in header
// order (stored name, where each is read from and what the walk saw). The
// archive is written under a temporary name beside it and takes its name
// only when complete (no existing file is replaced). Its bytes depend only
// on the files' bytes, the level and the segment size. A file that changed
// (identity or size) since it was gathered, or cannot be read, ends the run
// without an archive. The caller writes a single-stream archive instead
// when the input fits one segment (writesSegments()).
// With entries given, the index (version 3) keeps every file's mode and
// time, as the file was opened to be measured, and the folders and links.
// A file whose bytes equal an earlier file's (duplicate_files.h) is stored
// as a reference to it, without pieces, in an index of version 4.
SegmentedReport createSegmented(const std::string& archive, const std::vector<NameToStore>& files,
                                const SegmentedSettings& settings, SegmentCodec& codec,
                                const SegmentedEvents& events, const WalkEntries* entries = nullptr);

// For files given as to createSegmented whose bytes fit one segment (and
// so make the single-stream archive): true when files that repeat an
// earlier one's bytes hold more than the container would add (its index
// above all), so that the segmented archive, which stores them as
// references instead of coding them again, is the better one. Reads the
// files whose sizes repeat; false on any fault (the create then meets it).
bool duplicatesWorthSegments(const std::vector<NameToStore>& files);

// True when the archive's first bytes are the container's first line.
bool isSegmentedArchive(const std::string& archive);

// Reads and checks the index of a segmented archive, cut to the archive as
// it was after addition `at` (0: the last); false with the reason. When
// the archive ends in an addition that did not finish, its last complete
// index is read and *note says so.
bool readSegmentIndex(const std::string& archive, SegmentIndex& index, std::string& error, uint32_t at = 0,
                      std::string* note = nullptr);

// The level of a segmented archive whose index is lost or damaged: that of
// the first frame that checks out, found by the walk readSegmented makes
// over such an archive. False when there is none.
bool levelOfFirstFrame(const std::string& archive, int& level);

// Whether the segments' frames can be read at the index's level: false,
// with the message in why, when every frame that checks out gives another
// level (each such segment would be refused), so that the reader primes no
// model for them.
bool framesAgreeWithIndexLevel(const std::string& archive, const SegmentIndex& index, std::string& why);

// The listing of an index: a line per file ("size TAB pieces TAB name",
// pieces as "1 piece" or "3 pieces"; in a grown archive every stored
// version, "size TAB pieces TAB addition N TAB name") and a last line with
// the totals;
// with perSegment, before the totals a line per segment with the bytes of
// files it holds and its packed size ("segment 3: 1048576 -> 240113
// (1.8319 bpc)"). With a choice, only the files and entries it chooses
// are listed and counted.
std::vector<std::string> listingLines(const std::string& archive, const SegmentIndex& index,
                                      bool perSegment = false, MemberChoice* choice = nullptr);

enum class SegmentedMode {
  kExtract,  // extract every file, or compare it with a file of its name
  kTest,     // decode and verify everything, write nothing
};

// Extracts (or compares) or tests a segmented archive below the working
// directory. A file cut into pieces is written in place into a temporary
// file beside its stored name and gets that name only when every piece
// and its whole-file checksum verify. A segment that does not decode, does
// not hold what the index says, or a file whose checksum fails, is
// reported naming the files affected; every other file is still extracted
// and verified, and the status is 1. An archive whose index is lost (cut
// short) or damaged is read from its segments' frames, from the front:
// every file that complete, verified segments hold whole is extracted, the
// others that can be named (files cut into pieces, files in a segment cut
// short or damaged) are reported as not extracted, and the status is 1.
// An index with metadata gives each extracted file its mode and time and,
// after the files, the folders and links are made and the folders' modes
// and times set (archive/entry_restore.h); a test checks their names.
// Extraction first checks the free space of the working directory's file
// system (freeSpaceShortfall) and writes nothing when it is short.
// settings.level and segmentSize are not used (the archive has its own).
// The message that refuses an extraction of the index's files into a file
// system with freeBytes free (one file larger, or the files that do not
// exist yet, relative to the working directory, together larger); "" when
// they fit.
std::string freeSpaceShortfall(const std::string& archive, const SegmentIndex& index, uint64_t freeBytes);

SegmentedReport readSegmented(const std::string& archive, SegmentedMode mode, const SegmentedSettings& settings,
                              SegmentCodec& codec, const SegmentedEvents& events);

}  // namespace lumex
