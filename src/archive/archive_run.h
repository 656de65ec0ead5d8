// One run of the archiver, behind the library's Archiver: the stages of a
// run (mode decision, header, magic-line check, priming, stream start, the
// loop over the stored files, flush, statistics) and everything they share,
// owned by the run and released at its end.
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

class ArchiveRun {
 public:
  explicit ArchiveRun(ArchiveOptions options, MemoryRun memory = MemoryRun());
  ~ArchiveRun();
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  RunReport run();

 private:
  int stages();
  ChecksumState checksumState() const;
  void reportIgnoredNames(const std::string& lead);
  // --- stages, in run order ---
  void openOrCreate();
  void openArchive(bool mustExist);
  void createHeader();
  int readMagicLine();
  void prime(int level);
  void findCodedData();
  void checkTrainingFile(int level);
  void startCoder();
  void codeEntries();
  void finishStream();
  void restoreEntries();  // after the files: folders, links, folders' modes and times
  void printStatistics(int64_t archiveSize);  // of the archive made or read
  int list();

  // --- parts of the stages ---
  std::vector<NameToStore> gatherNames(int& leftOut);
  int addStandardInput(std::vector<NameToStore>& names);
  int standardInputFile_ = -1;  // create: standard input's bytes, read to their end
  std::vector<NameToStore> orderForHeader(const std::vector<NameToStore>& names);
  // Segments (archive/segmented_run.cpp): a create that writes them
  // instead of the single stream, and the reading of a segmented archive.
  bool createSegmentedIfChosen(const std::vector<NameToStore>& inOrder, bool leftOut);
  int segmentedRead();
  bool segmented_ = false;
  int segmentedStatus_ = 0;
  bool singleStreamTooLarge_ = false;  // the files exceed what one stream holds
  std::vector<NameToStore> writeHeader(const std::vector<NameToStore>& names);
  void checkHeader();
  void checkFreeSpace();
  TrailerStatus locateCodedData();
  void storeEntry(const std::string& name, int32_t size);
  void decodeEntry(const std::string& name, int32_t size);
  void reportMissingEntries();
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
  bool outputStopped_ = false;        // -c: a file failed, nothing more is written
  bool outputUnverifiedSaid_ = false;  // -c: the warning for an archive without checksums was given
  bool extractToMemory(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected);
  bool testFile(const std::string& name, int32_t size, const uint64_t* expected);
  std::string verificationProblem(FilterType type, const DecodedFile& decoded, const uint64_t* expected) const;
  void checkArchiveWrites();
  int64_t finishArchive();
  [[noreturn]] void failWithSystemError(const char* name);
  [[noreturn]] void failDamagedHeader(const char* damage);
  const char* archiveName() const { return options_.archive.c_str(); }
  // The archive's name as messages print it (control bytes escaped).
  const char* shownName() {
    if (shownName_.empty()) shownName_ = printableName(options_.archive);
    return shownName_.c_str();
  }
  bool verified() const { return trailer_ == TrailerStatus::kFound; }

  ArchiveOptions options_;
  std::string shownName_;
  std::chrono::steady_clock::time_point startTime_;
  bool done_ = false;  // run() was called
  bool create_ = false;
  RunReporter reporter_;
  bool checksumsRead_ = false;  // the trailer was looked for
  MemoryRun memory_;
  bool inMemory() const { return memory_.archive || memory_.source; }
  FILE* openSource(const NameToStore& name, const char*& problem);
  int64_t memorySize(const NameToStore& name) const;
  const MemoryFile* memoryInput(const NameToStore& name) const;

  // The archive stream; while it is created, under temporaryPath_ (watched
  // until it gets its final name).
  FILE* archive_ = nullptr;
  std::string temporaryPath_;
  TemporaryFileWatch archiveWatch_;
  bool archiveNamed_ = false;  // the created archive has its final name

  Transform transform_;
  DictionaryUses dictionaries_;          // of the file in hand
  std::unique_ptr<Model> model_;         // from priming on
  std::unique_ptr<ModelCoder> coder_;    // the archive's coder, over model_
  std::vector<NameToStore> sources_;     // create: where each stored file is read from
  WalkEntries walked_;                   // create: the folders and links met while walking
  ArchiveChecksums checksums_;           // create: gathered; else read from the trailer
  TrailerStatus trailer_ = TrailerStatus::kAbsent;
  uint64_t trainingChecksum_ = 0;        // of the training bytes the model was primed with
  LineBuffer line_;
  StoredNameCheck names_;                // extraction and -t: the names taken so far
  std::unique_ptr<EntryRestorer> restorer_;  // extraction to files of an archive with metadata
  uint32_t restoreMask_ = 0;                 // the bits restored modes lose
  bool flagged_ = false;                 // the magic line says a checksum trailer follows

  // Offsets: the next header line to read, the coded data's start and end
  // (-1: the end of the file) and where the coded stream goes on.
  int64_t headerPosition_ = 0, dataStart_ = 0, dataEnd_ = -1, dataPosition_ = 0;
  int level_ = 4;
  int32_t sizeTotal_ = 0;
  size_t fileIndex_ = 0;
  bool failed_ = false;     // a file was left out, skipped, refused, differed or failed
  bool truncated_ = false;  // the coded data ended inside a file, or was found damaged at its end
};

}  // namespace lumex
