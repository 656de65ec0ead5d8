#include "cli/program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "cli/command_line.h"
#include "cli/environment.h"
#include "cli/progress.h"
#include "transform/printable_name.h"

namespace lumex {

// One line for a run coded on several threads, on a terminal only:
// "  42%  1.25 MB/s  3:05 left", overwritten in place and erased before the
// next message.
void TerminalObserver::runProgress(int64_t done, int64_t total) {
  if (!isatty(STDOUT_FILENO) || total <= 0) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (runStart_ < 0) runStart_ = now;
  const double seconds = static_cast<double>(now - runStart_) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char line[96];
  int n = std::snprintf(line, sizeof line, "  %3d%%", static_cast<int>(100 * done / total));
  if (rate > 0 && n > 0 && n < static_cast<int>(sizeof line)) {
    const long left = static_cast<long>(static_cast<double>(total - done) / rate + 0.5);
    n += std::snprintf(line + n, sizeof line - n, "  %.2f MB/s  %ld:%02ld left", rate / 1e6, left / 60, left % 60);
  }
  std::printf("\r%s\033[K", line);
  std::fflush(stdout);
  runLine_ = n > 0 ? n : 1;
}

void TerminalObserver::eraseRunProgress() {
  if (runLine_ == 0) return;
  std::printf("\r\033[K");
  runLine_ = 0;
}

void TerminalObserver::message(Severity severity, const std::string& text) {
  eraseRunProgress();
  if (severity == Severity::kNote) {
    std::fwrite(text.data(), 1, text.size(), notes_);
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
    CommandLine line;
    status = parseCommandLine(argc, argv, options, line);
    if (status < 0 && line.toStandardOutput && isatty(STDOUT_FILENO)) {
      std::fputs("lumex: standard output is a terminal; redirect it or use a pipe\n", stderr);
      status = 1;
    }
    if (status < 0) {
      TerminalObserver observer;
      options.nameInput = stdin;
      options.observer = &observer;
      if (line.readsStandardInput) options.standardInput = stdin;
      if (line.toStandardOutput) {
        options.output = stdout;
        observer.notesTo(stderr);
      }
      applyDataEnvironment(options);
      options.cache = cacheFromEnvironment();
      const bool single = options.names.empty() && options.mode == ArchiveMode::kAuto;
      const std::string archive = options.archive;
      const RunReport report = Archiver(std::move(options)).run();
      status = report.exitStatus();
      // The run flushed the output after every file and has said why a
      // write failed: the close below need not say it again.
      if (line.toStandardOutput && status != 0) std::clearerr(stdout);
      // "notes.txt: not a lumex file" for the only argument: what was meant
      // is likely an archive of it.
      if (single && report.failures.size() == 1 &&
          report.failures[0] == printableName(archive) + ": not a lumex file\n") {
        std::fprintf(stderr, "%s\n", creationHint(archive).c_str());
      }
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
