// The loop over the header's files that a single-stream writer and reader
// share: each file taken is announced and coded (stored or decoded), each
// other one before the last taken is passed over as the coder needs, and
// after a file inside which the coded data ended, the files after it are
// reported missing.
#pragma once

#include "archive/format/archive_header.h"
#include "archive/single/header_entries.h"
#include "archive/single/run_coder.h"
#include "archive/single/run_outcome.h"

namespace lumex {

// What the loop asks of the writer or the reader.
class EntryCoding {
 public:
  virtual ~EntryCoding() = default;
  // A file taken: stored, or decoded and what becomes of it.
  virtual void codeEntry(const HeaderEntry& entry) = 0;
  // A file outside the members taken: decoded as the coder needs, nothing
  // written and no line.
  virtual void passOverEntry(const HeaderEntry&) {}
  // The coded data ended inside the file just coded (only a reader finds
  // it so).
  virtual bool dataEnded() const { return false; }
};

// Runs the loop; missing is the result a missing file's line gets.
void codeEntries(HeaderEntries& entries, RunCoder& coding, RunOutcome& outcome, EntryCoding& each,
                 FileResult missing);

}  // namespace lumex
