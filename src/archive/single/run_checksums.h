// The archive's checksum record as a single-stream run has it: gathered
// file by file by the writer, read from the trailer by the reader, with
// what the reader found of the trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format/archive_trailer.h"
#include "lumex.h"

namespace lumex {

class RunChecksums {
 public:
  ArchiveChecksums& record() { return record_; }
  const ArchiveChecksums& record() const { return record_; }

  // The reader: what it found of the trailer (found() also when it looked
  // for it only to list the archive).
  void found(TrailerStatus status) { trailer_ = status; }
  void markRead() { read_ = true; }
  TrailerStatus trailer() const { return trailer_; }
  // The record was found and read whole: the files can be checked.
  bool verified() const { return trailer_ == TrailerStatus::kFound; }
  // The record to check the decoded files against: null when not verified.
  const ArchiveChecksums* trusted() const { return verified() ? &record_ : nullptr; }
  // The recorded checksum of the header's file at index: null when the
  // archive is not verified or records none for it.
  const uint64_t* expected(size_t index) const {
    return verified() && index < record_.files.size() ? &record_.files[index] : nullptr;
  }
  // The report's word: only a reader that looked for the checksums has
  // one.
  ChecksumState state() const;

 private:
  ArchiveChecksums record_;
  TrailerStatus trailer_ = TrailerStatus::kAbsent;
  bool read_ = false;
};

}  // namespace lumex
