// lumex: a context-mixing archiver for text, as a library.
//
// An Archiver makes, extracts, lists or tests one archive. It owns
// everything of its run (the options, the model, the text transform, the
// archive stream and its checksums); nothing is shared with other runs, so
// several Archivers can run one after the other or at the same time on
// different threads, each giving the bytes a separate run of the program
// gives.
//
// Output. The library prints nothing, reads no environment variable, installs
// no signal handler and never ends the process. What a run has to say goes
// to its RunObserver as events (each file begun and finished with its
// report, progress, notes, warnings and errors with their ErrorCode, the
// run's totals), and run() returns a RunReport. The program (lumex) is one
// user of this interface: its observer formats every line it prints from
// the events' data.
//
// Errors. A run that cannot go on (a damaged archive, a file that cannot be
// read, a full disk, memory that cannot be had) reports why to its observer
// and returns a report with a non-zero exitStatus and the ErrorCode of its
// first fault; nothing is thrown to the caller. What the run was making is removed again (the archive being
// created, a file being extracted): it lives under a temporary name until
// complete. Out of memory is an error like any other (status kOutOfMemory,
// the message "Out of memory").
//
// Threads. Runs on different threads share nothing but the process's
// working directory (relative names are read and extracted there, and the
// training file is looked for there first) and the registry of temporary
// files (removeTemporaryFiles). An observer is called only on the thread
// that calls run(), and only during run().
//
// Ownership. Options are copied into the Archiver; the observer and the
// name input stream are borrowed and must outlive run(). Strings in
// callbacks are valid only during the call.
#pragma once

// The version of the library and program: the one place it is written.
// CMake takes the project version from these lines, and with it the
// pkg-config file; the program prints LUMEX_VERSION_STRING.
#define LUMEX_VERSION_MAJOR 1
#define LUMEX_VERSION_MINOR 0
#define LUMEX_VERSION_PATCH 0
#define LUMEX_VERSION_TEXT_(x) #x
#define LUMEX_VERSION_TEXT(x) LUMEX_VERSION_TEXT_(x)
#define LUMEX_VERSION_STRING \
  LUMEX_VERSION_TEXT(LUMEX_VERSION_MAJOR) "." LUMEX_VERSION_TEXT(LUMEX_VERSION_MINOR) "." LUMEX_VERSION_TEXT(LUMEX_VERSION_PATCH)
// One number that grows with every version, for comparisons: 10000 * major
// + 100 * minor + patch.
#define LUMEX_VERSION_NUMBER (LUMEX_VERSION_MAJOR * 10000 + LUMEX_VERSION_MINOR * 100 + LUMEX_VERSION_PATCH)

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumex {

enum class ArchiveMode {
  kAuto,     // extract (or compare) when the archive exists, else create it
  kCreate,   // create; an archive that exists already is an error
  kExtract,  // extract, or compare where a file of the stored name exists
  kList,     // list the stored names and sizes without decoding anything
  kTest,     // decode every file and verify it; no file is written
  // Add the names to the archive, which must exist, as new coded data
  // beside what it holds (nothing stored is decoded or coded again); a
  // name stored again is a new version of it. Its level is the archive's
  // (level -1 or that level; another is refused), and so must be the
  // training file and dictionaries. An addition that fails or is stopped
  // at any point leaves the archive as it was.
  kAppend,
};

enum class Severity {
  kNote,     // what the run does and finds
  kWarning,  // a fault the run goes on after (a name left out or ignored)
  kError,    // a fault that fails the run or one of its files
  kDetail,   // a note of the model's own business (why a file is stored as
             // it is): the program shows it only with -v
};

// What failed, one value per kind of fault: on a RunReport the first fault
// that failed the run, on a FileReport the file's, with every warning and
// error (RunObserver::notice). The values are fixed and never reused; new
// kinds get new numbers.
enum class ErrorCode : int {
  kNone = 0,               // nothing failed
  kUsage = 1,              // options that do not go together, a bad level, a bad size
  kNotAnArchive = 2,       // the archive's first line is not lumex's
  kDamagedArchive = 3,     // its header, index, coded data or a file's bytes do not check out
  kDamagedChecksums = 4,   // its checksum record is damaged, missing or of a later version
  kCutShort = 5,           // the archive ends early (its coded data, a segment)
  kCannotRead = 6,         // a file or the archive cannot be opened or read
  kCannotWrite = 7,        // a file, the archive or the output cannot be written
  kNoSpace = 8,            // the file system has no room (found before or while writing)
  kNameRefused = 9,        // a stored or given name is refused (unsafe, taken, a link in the way)
  kFileChanged = 10,       // a file changed while it was read, or since it was planned
  kOutOfMemory = 11,       // memory could not be had
  kThreadStart = 12,       // a thread could not be started
  kPrimingData = 13,       // the training file is missing, or not the one the archive was made with
  kDictionary = 14,        // a dictionary a stream used is missing or differs
  kNotFound = 15,          // a name after the archive chose no stored file
  kExists = 16,            // the archive (or a file in its place) exists and is not replaced
  kDiffers = 17,           // an existing file differs from the stored one
  kInterrupted = 18,       // the run was stopped (an interrupt)
  kTooLarge = 19,          // the files do not fit one single-stream archive
  kMetadata = 20,          // a file's mode or time, a folder or a link cannot be restored
  kNameLeftOut = 21,       // a name to store is left out (it cannot be read, or is not a file)
  kOther = 22,             // any other fault (the message says it)
};

// What became of one stored file.
enum class FileStatus {
  kStored,        // created into the archive
  kExtracted,     // written under its stored name (verified when the
                  // archive has checksums: RunReport::checksums)
  kIdentical,     // an existing file of that name has the stored bytes
  kDiffers,       // an existing file of that name differs (or is longer)
  kMetadataDiffers,  // an existing file has the stored bytes, but not the
                     // stored mode, time or (as root) owner
  kVerified,      // -t: decoded and its checksum matched
  kDecoded,       // -t on an archive without checksums: decoded completely
  kSkipped,       // not extracted: a refused name, a file that cannot be made
  kNotExtracted,  // decoded, but not verified or not written: nothing left
  kFailed,        // decoding or verifying failed (cut short, damaged)
};

// The result a stored file's line gives (resultText): finer than its
// FileStatus.
enum class FileResult {
  kStored,                   // " -> N": its coded size
  kExtracted,                // "extracted"
  kExtractedUnverified,      // "extracted, not verifiable": the archive has no checksums
  kReplaced,                 // "replaced": with force, over a file that differed
  kWritten,                  // "written": to the output stream (-c)
  kNotWritten,               // "not written": the output stream failed
  kIdentical,                // "identical"
  kDiffersAt,                // "differ at N: file=A archive=B" (differsAt, fileByte, archiveByte)
  kLonger,                   // "file is longer"
  kVerified,                 // "verified"
  kDecoded,                  // "decoded": -t without checksums
  kNotVerified,              // "not verified"
  kNotExtractable,           // "not extractable": -t of a name extraction refuses
  kSkipped,                  // "skipped"
  kNotExtracted,             // "not extracted"
  kIncompleteNotExtracted,   // "incomplete, not extracted": the coded data ends inside it
  kIncompleteNotCompared,    // "incomplete, not compared"
  kIncomplete,               // "incomplete": -t
  kMissing,                  // "missing": -t, the coded data ended before it
  kMissingNotExtracted,      // "missing, not extracted"
  kStoredInSegments,         // "stored": into a segmented archive
  kMetadataDiffers,          // "metadata differs (WHAT)": identical bytes (metadataDifference)
  kMetadataRestored,         // "metadata restored (WHAT)": --force set them on identical bytes
  kExtractedAsHardLink,      // "extracted as a hard link": of an earlier file this run wrote
};

struct FileReport {
  std::string name;         // the stored name (as stored, not escaped)
  int64_t size = 0;         // its size in bytes
  int64_t codedSize = -1;   // create: the bytes it took in the archive
  FileStatus status = FileStatus::kFailed;
  FileResult result = FileResult::kNotExtracted;
  ErrorCode error = ErrorCode::kNone;  // why the file failed (kNone when it did not)
  // kDiffersAt: the first offset that differs, the existing file's byte
  // there (-1 past its end) and the stored one's.
  int64_t differsAt = -1;
  int fileByte = -1;
  int archiveByte = -1;
  // kMetadataDiffers, kMetadataRestored: what differs ("mode", "time",
  // "owner", joined by ", ").
  std::string metadataDifference;
};

// The words of a file's result as its line gives them, without the line's
// "size TAB name: " ("extracted", " -> 1234", "differ at 5: file=88
// archive=53").
std::string resultText(const FileReport& file);

// Whether the archive's checksums were there to verify with.
enum class ChecksumState {
  kNotRead,         // create, list, or a run that ended before
  kVerified,        // found and used: every decoded file was checked
  kAbsent,          // the archive holds no checksums: nothing verified
  kUnknownVersion,  // of a later record version: nothing verified
  kDamaged,         // the record is damaged: nothing was decoded
};

enum class RunStatus {
  kOk,           // every file stored, extracted, identical, listed or verified
  kFailed,       // a fault was reported (a file or the whole run)
  kOutOfMemory,  // memory could not be had; the run ended there
};

struct RunReport {
  RunStatus status = RunStatus::kFailed;
  std::vector<FileReport> files;  // in archive order, as far as the run got
  int64_t fileBytes = 0;          // the stored files' sizes, in total
  int64_t archiveBytes = 0;       // the archive's size (when known)
  ChecksumState checksums = ChecksumState::kNotRead;
  std::vector<std::string> failures;  // the warning and error messages, in order
  ErrorCode error = ErrorCode::kNone;  // the first fault of a run that failed
  // The program's exit status: 0 for kOk, else 1.
  int exitStatus() const { return status == RunStatus::kOk ? 0 : 1; }
};

// The figures of a run's statistics line, as numbers.
struct RunTotals {
  int64_t from = 0;          // bytes read: the files' (create) or the archive's (reading)
  int64_t to = 0;            // bytes given: the archive's (create) or the files' (reading)
  int64_t archiveBytes = 0;  // the archive's size
  int64_t fileBytes = 0;     // the stored files' sizes, in total
  double seconds = 0;        // the run's time so far
  uint64_t memoryBytes = 0;  // the model's memory at its peak (a segmented run: the process's)
  // The rate and the memory are worth giving (a run that made or read an
  // archive of files, in a measurable time).
  bool hasRate() const { return archiveBytes > 0 && fileBytes > 0 && seconds >= 0.001; }
};

// Receives what a run has to say, on the run's thread, as events: every
// function has a default, so an observer overrides only what it uses.
//
// The events of a stored file: fileBegun, then progress, notes (a
// transformed file's remark "-> 100 (text) "), and fileFinished with its
// report. The run's end: runFinished with its totals. Faults: notice with
// their severity and code. The defaults turn every event into text for
// message (the program's lines, with the padding of fixed columns: "size
// TAB name: ", " ->   12   \n", "extracted  \n", the statistics line) and
// call the older functions fileStarted and fileResult, so an observer that
// only reads messages sees what it always saw.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A message: a line ends with '\n', and a note may be part of a line.
  virtual void message(Severity, const std::string& /*text*/) {}
  // A message with the code of its fault (kNone for notes).
  virtual void notice(Severity severity, ErrorCode /*code*/, const std::string& text);
  // A stored file is taken up: by default its "size TAB name: " note, then
  // fileStarted.
  virtual void fileBegun(const std::string& name, int64_t size);
  virtual void fileStarted(const std::string& /*name*/, int64_t /*size*/) {}
  // Byte done of a pass of total bytes over the file in hand (a file may
  // take more than one pass); called every few thousand bytes and at the
  // pass's start and last byte.
  virtual void progress(int64_t /*done*/, int64_t /*total*/) {}
  // A stored file's result: by default its words (resultText) as a note
  // that ends the file's line, then fileResult.
  virtual void fileFinished(const FileReport& file);
  virtual void fileResult(const FileReport&) {}
  // The run's totals, at its end (not for a run that failed early): by
  // default the statistics line as a note.
  virtual void runFinished(const RunTotals& totals);
  // A run that codes segments on several threads: bytes done of total for
  // the whole run, summed over the threads, a few times a second.
  virtual void runProgress(int64_t /*done*/, int64_t /*total*/) {}
  // Create reads the names from nameInput: the observer may prompt for them.
  virtual void namesWanted(FILE* /*nameInput*/) {}
  // The model of the level is primed (or loaded from the cache) from here
  // to primingEnded: the notes in between are the priming's dots (".",
  // "..\n"), marks of its steps rather than text to show.
  virtual void primingStarted(int /*level*/) {}
  virtual void primingEnded() {}
};

// The defaults of ModelCache::maxBytes and ArchiveOptions::segmentSize.
// Every segment costs the compression a fresh model; the segment size
// keeps that cost near 5% on text at level 4 while a 100 MB input still
// spreads over several cores.
constexpr uint64_t kDefaultCacheBytes = uint64_t{256} << 20;
constexpr uint64_t kDefaultSegmentSize = uint64_t{16} << 20;

// The cache of primed models: a folder (absolute; "" for no cache) and the
// most its snapshots may take together (0: no bound). The cache only saves
// time; see the program's manual for its rules.
struct ModelCache {
  std::string folder;
  uint64_t maxBytes = kDefaultCacheBytes;
  // Warnings about the settings this came from, given by a run where it
  // would use the cache (a run at level 0 or a listing says nothing).
  std::vector<std::string> settingWarnings;
};

struct ArchiveOptions {
  ArchiveMode mode = ArchiveMode::kAuto;
  int level = 4;        // 0..9, for an archive being created (kAppend: -1, the archive's)
  std::string archive;  // the archive's name
  // Create: the files and folders to store. When empty, the names are read
  // from nameInput, one per line, up to an empty line (none when it is
  // null). In the other modes they are not used, and the run says so.
  std::vector<std::string> names;
  FILE* nameInput = nullptr;
  // Create: shell patterns (fnmatch, wildcards matching '/') of names to
  // leave out. A name found below a folder or given is left out, with
  // everything below it, when a pattern matches it whole or matches any of
  // its final components: "*.log", ".git" and "d/b.log" all match
  // "t/d/b.log" or a folder on its way.
  std::vector<std::string> exclude;
  // Create: a symbolic link named among names stores what it points to
  // (tar -h) instead of the link itself.
  bool dereference = false;
  RunObserver* observer = nullptr;  // null: the run says nothing
  // Where the dictionaries and the training file are looked for after the
  // working directory and before the library's own directory: these
  // folders, or when empty the data directory the library was installed
  // with (dataDirectoryRole names them in messages).
  std::vector<std::string> dataDirectories;
  std::string dataDirectoryRole = "the data directory given";
  ModelCache cache;  // no cache unless a folder is given
  // Threads, segments and memory. A setting left empty (std::nullopt) is
  // not given and takes its default; that is the only way to say "not
  // given", and every value held is one given.
  // threads not given (or 1) writes the single-stream archive. threads 0
  // (a thread per core) or more writes, when the files do not fit one
  // segment, an archive of segments of about segmentSize bytes (not given:
  // kDefaultSegmentSize), each a single-stream archive of its own, coded
  // on that many threads at once; its bytes depend on the files, the level
  // and segmentSize only, never on threads. Reading a segmented archive
  // decodes its segments on threads (not given or 0: a thread per core).
  // memoryLimit bounds what the threads take together (not given: what the
  // system reports available); fewer threads are used, with a note, when
  // the level's model does not fit that often.
  std::optional<unsigned> threads;
  std::optional<uint64_t> segmentSize;
  std::optional<uint64_t> memoryLimit;

  // Extract to a stream instead of files: when set (with mode kExtract or
  // kAuto, where the archive must exist then),
  // the stored files' bytes are written to it one after the other in
  // stored order, and no file is created or compared. Each file is decoded
  // and verified before any of its bytes is written; a file that fails,
  // and every file after it, is not written (the stream would no longer
  // hold what the archive does). An archive without checksums is written
  // with a warning that nothing could be verified. Borrowed, like observer;
  // the run only writes and flushes it. A failed write fails the run.
  FILE* output = nullptr;
  // Extract: a file of a stored name whose bytes differ is replaced by the
  // stored file once that is decoded and verified (it is written under a
  // temporary name beside it, then renamed over it); an identical file is
  // left alone. Without force an existing file is only compared.
  bool force = false;
  // Create: the name "-" among names stores the bytes of this stream
  // (borrowed, read to its end before the header is written; its data is
  // kept in an unnamed temporary file beside the archive meanwhile), under
  // the stored name standardInputName, which is checked like any other
  // name. When null, "-" is a file name like any other.
  FILE* standardInput = nullptr;
  std::string standardInputName = "-";
  // List: a segmented archive's listing gives, besides, a line per segment
  // with its packed size.
  bool verbose = false;
  // Extract, test or list an archive grown by additions as it was after
  // addition `at` (1: the create); 0 the last. Past the last it is an
  // error.
  uint32_t at = 0;
};

class ArchiveRun;

class Archiver {
 public:
  explicit Archiver(ArchiveOptions options);
  ~Archiver();
  Archiver(Archiver&&) noexcept;
  Archiver& operator=(Archiver&&) noexcept;
  Archiver(const Archiver&) = delete;
  Archiver& operator=(const Archiver&) = delete;

  // Does the run, once (a second call reports kFailed and does nothing).
  RunReport run();

 private:
  std::unique_ptr<ArchiveRun> run_;
};

// ---- Archives in memory ----
//
// A single-stream archive made from files in memory and read back into
// memory: the same bytes a run of the program makes of files of those
// names and contents (stored in the same order, by the same key), but for
// the files' modes and times, which the program keeps in its checksum
// record besides; and the same verification when it is read. Nothing is written to the file
// system (the transform's scratch data may spill beside the working
// directory for files of many megabytes).

struct MemoryFile {
  std::string name;   // the stored name (e.g. "docs/a.txt")
  std::string bytes;  // its contents
};

// A primed model, made once and used read-only by any number of runs at
// the same time (each run starts from a copy of it). Thread-safe once made.
// It keeps what the last run that ended leaves for the next one: that run's
// model, into which the next run loads the primed state instead of making
// a model, and the dictionary words it loaded, which the next run takes
// back when it reads the same dictionary bytes. So a PrimedModel holds up
// to one model's memory more than its own until it is destroyed.
class PrimedModel {
 public:
  // Primes a model of level 0..9 with the training file found through
  // options' data directories (or loads it from options.cache); messages go
  // to options.observer. Null when the training file cannot be read or
  // memory cannot be had (report, when given, says why).
  static std::shared_ptr<const PrimedModel> make(int level, const ArchiveOptions& options,
                                                 RunReport* report = nullptr);
  ~PrimedModel();
  int level() const;

  struct State;
  const State& state() const { return *state_; }

 private:
  // The library's own runs prime through this, not through make().
  friend std::shared_ptr<const PrimedModel> primedModelOf(int level, const ArchiveOptions& options,
                                                          RunReport* report);
  explicit PrimedModel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct MemoryOptions {
  int level = 4;                    // create: 0..9 (the model's level when one is given)
  RunObserver* observer = nullptr;  // null: the run says nothing
  // The model to start from; null: the run primes its own (through the
  // settings below, as an Archiver would).
  std::shared_ptr<const PrimedModel> model;
  std::vector<std::string> dataDirectories;
  std::string dataDirectoryRole = "the data directory given";
  ModelCache cache;
};

// Makes an archive of files into archive (replaced; empty when the run
// fails).
RunReport createInMemory(const std::vector<MemoryFile>& files, std::string& archive, const MemoryOptions& options);
// Extracts every file of archive into files (appended), each only once it
// is verified; the names are checked as extraction checks them (a refused
// name is skipped and fails the run).
RunReport extractInMemory(const std::string& archive, std::vector<MemoryFile>& files, const MemoryOptions& options);
// Decodes and verifies every file of archive, keeping nothing.
RunReport testInMemory(const std::string& archive, const MemoryOptions& options);
// Lists archive's names and sizes (as notes) without decoding anything.
RunReport listInMemory(const std::string& archive, const MemoryOptions& options);

// ---- Archives made by several machines ----
//
// The segmented archive that a create with threads writes, made as
// separate jobs: a plan, one job per segment (on any machine that reads
// the same files under the same names) and a join. The joined archive is
// byte for byte the one a single run writes of the same files with the
// plan's level and segment size.

// The plan of the archive of options.names at options.level and
// options.segmentSize: a checksummed text (see the program's manual).
// Reads the walk, each file's size and the bytes near each cut, never the
// whole data. A name left out (reported) fails the run but the plan goes
// without it; no plan (empty) when no file can be stored.
RunReport planArchive(const ArchiveOptions& options, std::string& plan);

// Segment `segment` (from 0) of the plan as a standalone single-stream
// archive written to out: exactly the bytes the segmented archive holds of
// it. Every file it reads must still have the size, time and the bytes
// near the cuts that the plan recorded; a file that changed fails the run
// naming it. out is written under a temporary name and renamed over any
// file of its name only when complete. Priming and messages as options
// say (options.names and level are not used: the plan has them).
RunReport writePlannedSegment(const std::string& plan, uint64_t segment, const std::string& out,
                              const ArchiveOptions& options);

// The archive options.archive from the plan and its segments, given in the
// plan's order: each segment is checked against the plan (its level, its
// pieces' names and sizes, its header and checksum record, and each
// piece's checksum against the file's bytes, which also give the whole
// checksums of the files cut into pieces). A segment missing, given twice,
// out of order, damaged or made from another plan fails the run naming
// it, and no archive is made. An existing archive is not replaced.
RunReport joinSegments(const std::string& plan, const std::vector<std::string>& segments,
                       const ArchiveOptions& options);

// Extraction as jobs, below the working directory. A job decodes segment
// `segment` of the segmented archive, verifies it and writes each piece at
// its offset into its file's part file (a name of its own beside the
// stored name, the same for every job, so a job run again writes the same
// bytes again). When every job is done, finishSegmentExtraction checks
// each part file whole against its checksum, gives it its mode, time and
// stored name (never replacing a file of that name), and makes the
// folders and links: the tree a run over the whole archive extracts. A
// part file that a job did not complete fails that file, naming it.
RunReport extractArchiveSegment(const std::string& archive, uint64_t segment, const ArchiveOptions& options);
RunReport finishSegmentExtraction(const std::string& archive, const ArchiveOptions& options);

// Parses a size such as 64M, 512K, 1G or 1000000 (K, M, G: powers of
// 1024); false on anything else.
bool parseByteSize(const std::string& text, uint64_t* size);

// The largest segment a segmented archive holds, in bytes (2 GiB - 1).
uint64_t maxSegmentSize();

// The memory in MB the usage text gives for the model of a level (1 to 8;
// 0 for the others).
int usageMegabytes(int level);

// A name from an archive or the file system as it may be shown on a
// terminal: bytes that could act on it are written as escapes.
std::string printableFileName(const std::string& name);

// The data directory the library was configured to be installed with (with
// its '/'). A library installed elsewhere (`cmake --install --prefix DIR`)
// has its data under DIR: its CMake package compiles the programs that
// link lumex::lumex with LUMEX_PACKAGE_DATA_DIR, that folder as a string,
// and its pkg-config file names it (`pkg-config --variable=datadir lumex`);
// a program gives it in dataDirectories.
std::string installedDataDirectory();

// Removes every temporary file of every run in the process (an archive or
// a file not yet complete). Async-signal-safe: a program calls it from its
// handlers of SIGINT, SIGTERM and SIGHUP and at exit; the library installs
// no handler itself.
void removeTemporaryFiles();

}  // namespace lumex
