// What the single-stream writer and reader of one run share: the options,
// the observer's reporter and the report, the archive stream, the model
// and its coder, the transform, the checksums and the header's entries,
// and the stages both go through.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/archive_being_made.h"
#include "archive/format/archive_header.h"
#include "archive/format/archive_trailer.h"
#include "archive/files/dictionary_uses.h"
#include "archive/files/entry_restore.h"
#include "archive/files/file_operations.h"
#include "archive/report/run_observer.h"
#include "archive/files/names_to_store.h"
#include "archive/files/temporary_files.h"
#include "lumex.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "common/data_directories.h"
#include "common/printable_name.h"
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
// The data places the options give, and the folder of the dictionaries the
// run's transform uses.
std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options);
std::string dictionaryDirectoryOf(const ArchiveOptions& options);
// The folder part of a path, with its slash; "" for a name in the working
// directory.
std::string folderOf(const std::string& path);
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
  // A file of the header outside the members taken (taken_): decoded as
  // the coder needs, nothing written and no line.
  virtual void passOverEntry(const HeaderEntry&) {}

  bool levelInRange();
  ChecksumState checksumState() const;
  void reportIgnoredNames(const std::string& lead);
  // Opens the archive to read it (archive_reader.cpp); archive_ stays null
  // only for a name that does not exist and may be created (mustExist
  // false).
  void openArchive(bool mustExist);
  // Checks the magic line and returns its level (archive_reader.cpp).
  int readMagicLine();
  // Reads every file line once, each checked, into entries_; a damaged
  // one ends the run before anything is written (archive_reader.cpp).
  void readHeaderEntries();
  void prime(int level);
  void startCoder(ModelCoder::Mode mode);
  void codeEntries();
  // After the coded data ended inside a file (only a reader finds it so):
  // the lines of the files after it.
  void reportMissingEntries();
  // The totals of the statistics line "from -> to ..." of a run over an
  // archive of archiveSize bytes, to the observer.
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
  // The header's file lines in order: as the writer wrote them, as the
  // reader read them once; every later step goes by them.
  std::vector<HeaderEntry> entries_;

  // Offsets: the first header file line, the coded data's start and end
  // (-1: the end of the file) and where the coded stream goes on.
  int64_t headerPosition_ = 0, dataStart_ = 0, dataEnd_ = -1, dataPosition_ = 0;
  int level_ = 4;
  int64_t sizeTotal_ = 0;  // the stored files' sizes; a segmented run's passes 2 GiB
  size_t fileIndex_ = 0;
  bool failed_ = false;     // a file was left out, skipped, refused, differed or failed
  bool truncated_ = false;  // the coded data ended inside a file, or was found damaged at its end
  // Reading chosen members: per header entry whether it is taken (empty:
  // all are); the loop ends after the last one taken (stoppedEarly_).
  std::vector<bool> taken_;
  bool stoppedEarly_ = false;
};

}  // namespace lumex
