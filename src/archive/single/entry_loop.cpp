#include "archive/single/entry_loop.h"

#include "common/run_messages.h"

namespace lumex {

namespace {

// After the coded data ended inside a file: each file listed after it has
// none of its bytes in the archive, and gets its line saying so.
void reportMissingEntries(const HeaderEntries& entries, RunOutcome& outcome, FileResult missing) {
  for (size_t i = entries.current(); i < entries.size(); i++) {
    if (!entries.taken(i)) continue;
    outcome.startFile(entries[i], false);
    outcome.reporter().fileResult(FileStatus::kFailed, missing, -1, ErrorCode::kCutShort);
  }
}

}  // namespace

void codeEntries(HeaderEntries& entries, RunCoder& coding, RunOutcome& outcome, EntryCoding& each,
                 FileResult missing) {
  // With members chosen, the loop ends after the last one.
  const size_t end = entries.loopEnd();
  for (size_t i = 0; i < end; i++) {
    const HeaderEntry& entry = entries[i];
    if (entries.taken(i)) outcome.startFile(entry);
    coding.dictionaries().clear();
    if (entries.taken(i)) {
      each.codeEntry(entry);
    } else {
      each.passOverEntry(entry);
    }
    entries.advance();
    coding.markPosition();
    if (each.dataEnded()) {
      reportMissingEntries(entries, outcome, missing);
      break;
    }
  }
}

}  // namespace lumex
