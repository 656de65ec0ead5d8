// The defaults of RunObserver's events (each turned into the text the
// older functions gave an observer) and the words of a file's result.
#include <cstdio>
#include <string>

#include "archive/report/run_observer.h"
#include "common/printable_name.h"
#include "lumex.h"

namespace lumex {

std::string resultText(const FileReport& file) { return resultWords(file); }

void RunObserver::notice(Severity severity, ErrorCode, const std::string& text) {
  // Detail reaches message() as a plain note, and the error code is dropped, since message() takes
  // only a severity and a text.
  message(severity == Severity::kDetail ? Severity::kNote : severity, text);
}

void RunObserver::fileBegun(const std::string& name, int64_t size) {
  // The line is left open, without a newline; the text from fileFinished() completes it.
  message(Severity::kNote, std::to_string(size) + "\t" + printableName(name) + ": ");
  fileStarted(name, size);
}

void RunObserver::fileFinished(const FileReport& file) {
  if (file.result == FileResult::kStored) {
    char text[48];
    // Padded to four places, unlike resultWords(): a codedSize of 400 gives two spaces before the
    // number.
    std::snprintf(text, sizeof text, " -> %4ld   \n", static_cast<long>(file.codedSize));
    message(Severity::kNote, text);
  } else {
    message(Severity::kNote, resultWords(file) + "\n");
  }
  fileResult(file);
}

void RunObserver::runFinished(const RunTotals& t) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "%ld -> %ld", static_cast<long>(t.from), static_cast<long>(t.to));
  if (t.hasRate() && n > 0) {
    // For 1000 file bytes, 250 archive bytes and 0.5 seconds this gives 2.0000 bpc and 2.000
    // KB/sec. The rate counts 1000 bytes to a KB, the memory figure 1024.
    std::snprintf(text + n, sizeof text - n, " (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb",
                  static_cast<double>(t.archiveBytes) * 8 / static_cast<double>(t.fileBytes), t.seconds,
                  static_cast<double>(t.fileBytes) / (t.seconds * 1000), static_cast<int>(t.memoryBytes / 1024));
  }
  message(Severity::kNote, std::string(text) + "\n");
}

}  // namespace lumex
