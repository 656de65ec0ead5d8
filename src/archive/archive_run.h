// One run of the archiver, behind the library's Archiver: the mode
// decision, then the writer that creates an archive or the reader that
// reads one, over the context they share (priming, the coder, the loop over
// the stored files, the observer and the report).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "archive/archive_trailer.h"
#include "archive/dictionary_uses.h"
#include "archive/entry_restore.h"
#include "archive/file_operations.h"
#include "archive/run_observer.h"
#include "archive/stored_names.h"
#include "archive/temporary_files.h"
#include "lumex.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "transform/printable_name.h"
#include "transform/word_transform.h"

namespace lumex {

// A run over archives and files in memory (null pointers: not used).
struct MemoryRun {
  const std::vector<MemoryFile>* input = nullptr;  // create: the files to store
  std::string* archive = nullptr;                  // create: receives the archive
  const std::string* source = nullptr;             // extract, test: the archive
  std::vector<MemoryFile>* output = nullptr;       // extract: receives the files
  std::shared_ptr<const PrimedModel> model;        // the model to start from
};

// Shared by the run's files (archive_run.cpp).
// Reports the system error of a name, with errno = error.
void reportSystemError(const std::string& name, int error);
// The checksum of the first n bytes of a stream; false when they cannot all
// be read. Leaves the position undefined.
bool checksumOfStart(FILE* f, int64_t n, uint64_t& checksum);

// What the writer and the reader of one run share: the options, the
// observer's reporter and the report, the archive stream, the transform,
// the model from priming on and the archive's coder over it, the checksums
// (gathered by the writer, read by the reader), the header's line buffer
// and offsets, and the stages both go through (priming, the coder's start,
// the loop over the header's files, the statistics). Owned by the run and
// released at its end.
class RunContext {
 public:
  virtual ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Does the run: the stages, with every failure turned into the report.
  RunReport run();

 protected:
  RunContext(ArchiveOptions options, MemoryRun memory);

  // The run's stages in order; the exit status.
  virtual int stages() = 0;
  // The coding of one stored file of the header: stored by the writer,
  // decoded by the reader.
  virtual void codeEntry(const std::string& name, int32_t size) = 0;

  bool levelInRange();
  ChecksumState checksumState() const;
  void reportIgnoredNames(const std::string& lead);
  // Opens the archive to read it (archive_reader.cpp); archive_ stays null
  // only for a name that does not exist and may be created (mustExist
  // false).
  void openArchive(bool mustExist);
  // Checks the magic line and returns its level (archive_reader.cpp).
  int readMagicLine();
  void prime(int level);
  void startCoder(ModelCoder::Mode mode);
  void codeEntries();
  // After the coded data ended inside a file (only a reader finds it so):
  // the lines of the files after it.
  void reportMissingEntries();
  // The statistics line "from -> to ..." of a run over an archive of
  // archiveSize bytes.
  void printStatistics(int64_t from, int64_t to, int64_t archiveSize);
  [[noreturn]] void failWithSystemError(const char* name);
  [[noreturn]] void failDamagedHeader(const char* damage);
  const char* archiveName() const { return options_.archive.c_str(); }
  // The archive's name as messages print it (control bytes escaped).
  const char* shownName() {
    if (shownName_.empty()) shownName_ = printableName(options_.archive);
    return shownName_.c_str();
  }
  bool verified() const { return trailer_ == TrailerStatus::kFound; }
  bool inMemory() const { return memory_.archive || memory_.source; }

  ArchiveOptions options_;
  std::string shownName_;
  std::chrono::steady_clock::time_point startTime_;
  RunReporter reporter_;
  bool checksumsRead_ = false;  // the reader looked for the trailer
  bool flagged_ = false;        // the magic line says a checksum trailer follows
  MemoryRun memory_;

  FILE* archive_ = nullptr;  // the archive stream

  Transform transform_;
  std::unique_ptr<WordsExchange> wordsExchange_;  // with the other runs from memory_.model
  DictionaryUses dictionaries_;          // of the file in hand
  std::unique_ptr<Model> model_;         // from priming on
  std::unique_ptr<ModelCoder> coder_;    // the archive's coder, over model_
  ArchiveChecksums checksums_;           // the writer's gathered; the reader's read from the trailer
  TrailerStatus trailer_ = TrailerStatus::kAbsent;
  uint64_t trainingChecksum_ = 0;        // of the training bytes the model was primed with
  LineBuffer line_;

  // Offsets: the next header line to read, the coded data's start and end
  // (-1: the end of the file) and where the coded stream goes on.
  int64_t headerPosition_ = 0, dataStart_ = 0, dataEnd_ = -1, dataPosition_ = 0;
  int level_ = 4;
  int64_t sizeTotal_ = 0;  // the stored files' sizes; a segmented run's passes 2 GiB
  size_t fileIndex_ = 0;
  bool failed_ = false;     // a file was left out, skipped, refused, differed or failed
  bool truncated_ = false;  // the coded data ended inside a file, or was found damaged at its end
};

// The run that creates an archive (archive_writer.cpp): the names to store,
// their examination and order, the header, each file's coding, the
// trailer and the atomic finish; or, when the files call for it, the
// segmented archive instead (segmented_run.cpp).
class ArchiveWriter final : public RunContext {
 public:
  ArchiveWriter(ArchiveOptions options, MemoryRun memory);
  ~ArchiveWriter() override;

 private:
  int stages() override;
  void codeEntry(const std::string& name, int32_t size) override { storeEntry(name, size); }

  void refuseExistingArchive();
  void createHeader();
  std::vector<NameToStore> gatherNames(int& leftOut);
  int addStandardInput(std::vector<NameToStore>& names);
  void refuseUnextractableNames(const std::vector<NameToStore>& names);
  std::vector<NameToStore> orderForHeader(const std::vector<NameToStore>& names);
  bool createSegmentedIfChosen(const std::vector<NameToStore>& inOrder, bool leftOut);
  std::vector<NameToStore> writeHeader(const std::vector<NameToStore>& names);
  void storeEntry(const std::string& name, int32_t size);
  void checkArchiveWrites();
  int64_t finishArchive();
  FILE* openSource(const NameToStore& name, const char*& problem);
  int64_t memorySize(const NameToStore& name) const;
  const MemoryFile* memoryInput(const NameToStore& name) const;

  // While it is created, the archive lives under temporaryPath_ (watched
  // until it gets its final name).
  std::string temporaryPath_;
  TemporaryFileWatch archiveWatch_;
  bool archiveNamed_ = false;  // the created archive has its final name
  std::vector<NameToStore> sources_;  // where each stored file is read from
  WalkEntries walked_;                // the folders and links met while walking
  int standardInputFile_ = -1;        // standard input's bytes, read to their end
  bool segmented_ = false;            // segments were written instead of the single stream
  int segmentedStatus_ = 0;
  bool singleStreamTooLarge_ = false;  // the files exceed what one stream holds
};

// The run that reads an existing archive (archive_reader.cpp, with the
// actions on each decoded file in stored_file_actions.cpp): the magic
// line, the coded data and the checksum trailer, the checks before
// anything is written, the decoding of each file and what becomes of it
// (extract, compare, test), the end of the coded data; the listing
// (archive_listing.cpp) and the reading of a segmented archive
// (segmented_run.cpp).
class ArchiveReader final : public RunContext {
 public:
  ArchiveReader(ArchiveOptions options, MemoryRun memory);

 private:
  int stages() override;
  void codeEntry(const std::string& name, int32_t size) override { decodeEntry(name, size); }

  void findCodedData();
  void checkTrainingFile(int level);
  void finishStream();
  void restoreEntries();  // after the files: folders, links, folders' modes and times
  int list();
  int segmentedRead();
  void checkHeader();
  void checkFreeSpace();
  TrailerStatus locateCodedData();
  void decodeEntry(const std::string& name, int32_t size);
  void noteExtracted() const;
  bool restoreFile(const std::string& name, int32_t size, const uint64_t* expected);
  bool compareWith(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                   const uint64_t* expected);
  bool extractTo(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected);
  FILE* decodeVerified(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected);
  bool extractToOutput(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected);
  void restoreMetadata(FILE* written, const std::string& name);
  bool replaceIfDiffers(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                        const uint64_t* expected);
  bool extractToMemory(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected);
  bool testFile(const std::string& name, int32_t size, const uint64_t* expected);
  std::string verificationProblem(FilterType type, const DecodedFile& decoded, const uint64_t* expected) const;

  StoredNameCheck names_;  // extraction and -t: the names taken so far
  std::unique_ptr<EntryRestorer> restorer_;  // extraction to files of an archive with metadata
  uint32_t restoreMask_ = 0;                 // the bits restored modes lose
  bool outputStopped_ = false;               // -c: a file failed, nothing more is written
  bool outputUnverifiedSaid_ = false;        // -c: the warning for an archive without checksums was given
};

// The run behind an Archiver: decides whether it creates or reads the
// archive, then runs the writer or the reader.
class ArchiveRun {
 public:
  explicit ArchiveRun(ArchiveOptions options, MemoryRun memory = MemoryRun());
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  // Does the run, once (a second call reports kFailed and does nothing).
  RunReport run();

 private:
  bool creates() const;

  ArchiveOptions options_;
  MemoryRun memory_;
  bool done_ = false;
};

}  // namespace lumex
