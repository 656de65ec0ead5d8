// The archive a single-stream run reads or writes: its name, its stream,
// and what its magic line and header tell of where its parts lie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "archive/format/archive_header.h"
#include "archive/format/archive_trailer.h"
#include "archive/single/header_entries.h"
#include "archive/single/run_context.h"

namespace lumex {

class ArchiveStream {
 public:
  // writing: the run writes the archive (a create, or one in memory), which
  // picks the code of a system error on it.
  ArchiveStream(std::string name, bool writing) : name_(std::move(name)), writing_(writing) {}
  // Closes the stream when it is this one's.
  ~ArchiveStream();
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // Opens the archive to read it (in memory: the memory run's source). The
  // stream stays null only for a name that does not exist and may be
  // created (mustExist false), with errno ENOENT.
  void open(bool mustExist, const MemoryRun& memory);
  // Takes a stream made elsewhere: closed here when owned, else by its
  // maker (the archive being made on disk).
  void take(FILE* file, bool owned);
  // Lets go of the stream without closing it.
  void forget() { file_ = nullptr; }
  // Closes the stream (when it is this one's) and lets go of it.
  void close();
  FILE* file() const { return file_; }

  const std::string& name() const { return name_; }
  // The name as messages print it (control bytes escaped).
  const char* shownName();
  // Ends the run with the system error (errno) of the archive's name.
  [[noreturn]] void fail() const;

  // Checks the magic line and returns its level; the header's file lines
  // start after it.
  int readMagicLine();
  // The magic line says a checksum trailer follows the coded data.
  bool flagged() const { return flagged_; }
  // Reads every file line once, each checked, into entries (cleared
  // first); a damaged one ends the run before anything is written. The
  // stream is put back where it was.
  void readHeader(HeaderEntries& entries);
  // In an existing archive, after the magic line: reads on to the
  // header's terminator, reads the header into entries and the checksum
  // trailer into record; the coded data lies between them (to the end
  // without a trailer). Returns what was found of the trailer; the stream
  // is left at the coded data's start.
  TrailerStatus locate(HeaderEntries& entries, ArchiveChecksums& record);
  // Where the coded data starts and ends (-1: the stream's end).
  void setCodedData(int64_t start, int64_t end) {
    dataStart_ = start;
    dataEnd_ = end;
  }
  int64_t dataStart() const { return dataStart_; }
  int64_t dataEnd() const { return dataEnd_; }
  // The stream's size (it is left at its end).
  int64_t size();

 private:
  [[noreturn]] void failDamagedHeader(const char* damage);
  void findDataStart();

  std::string name_;
  std::string shownName_;
  bool writing_ = false;
  FILE* file_ = nullptr;
  bool owned_ = false;
  bool flagged_ = false;
  LineBuffer line_;
  int64_t headerPosition_ = 0, dataStart_ = 0, dataEnd_ = -1;
};

}  // namespace lumex
