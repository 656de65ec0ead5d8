#include "cli/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "cli/command_line.h"
#include "cli/environment.h"
#include "cli/progress.h"
#include "transform/printable_name.h"

namespace lumex {

void TerminalObserver::message(Severity severity, const std::string& text) {
  if (severity == Severity::kNote) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A remark on the file's line (a transformed file's "-> n (text) "):
    // the next pass draws its progress after it.
    if (inFile_ && !text.empty() && text.back() != '\n') progressAfterRemark(text.c_str());
    return;
  }
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void TerminalObserver::fileStarted(const std::string& name, int64_t size) {
  inFile_ = true;
  startFileProgress(static_cast<int32_t>(size), printableName(name).c_str());
}

void TerminalObserver::progress(int64_t done, int64_t total) {
  showProgress(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

void TerminalObserver::namesWanted(FILE* input) { promptForNames(input); }

int runProgram(int argc, char** argv) {
  int status = 1;
  try {
    ArchiveOptions options;
    status = parseCommandLine(argc, argv, options);
    if (status < 0) {
      TerminalObserver observer;
      options.nameInput = stdin;
      options.observer = &observer;
      applyDataEnvironment(options);
      options.cache = cacheFromEnvironment();
      status = Archiver(std::move(options)).run().exitStatus();
    }
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("Out of memory\n", stderr);
    status = 1;
  }
  return closeStandardOutput() ? status : 1;
}

bool closeStandardOutput() {
  // What could not be written to standard output (a full disk, a closed
  // pipe) makes the run fail, as the GNU tools' close_stdout does.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno ? errno : EIO;
  std::fprintf(stderr, "lumex: write error on standard output: %s\n", std::strerror(error));
  return false;
}

}  // namespace lumex
