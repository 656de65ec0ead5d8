#include "cli/program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "cli/command_line.h"
#include "cli/environment.h"
#include "cli/output_text.h"
#include "cli/plan_command.h"
#include "cli/progress.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

// The error of the first write to standard output that failed: with the
// stream line-buffered it happens long before the run ends, and errno has
// moved on by then.
int standardOutputError = 0;

void writeOut(const char* data, size_t n) {
  if (n == 0) return;
  if (std::fwrite(data, 1, n, stdout) != n || std::ferror(stdout)) {
    if (standardOutputError == 0) standardOutputError = errno ? errno : EIO;
  }
}
void writeOut(const std::string& text) { writeOut(text.data(), text.size()); }

}  // namespace

TerminalObserver::TerminalObserver() : terminal_(isatty(STDOUT_FILENO) != 0) {}

// One line for a run coded on several threads, on a terminal only:
// "  42%  1.25 MB/s  3:05 left" (bytes of input), overwritten in place and
// erased before the next message.
void TerminalObserver::runProgress(int64_t done, int64_t total) {
  if (!terminal_ || total <= 0) return;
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
  writeOut(std::string("\r") + line + "\033[K");
  std::fflush(stdout);
  runLine_ = n > 0 ? n : 1;
}

void TerminalObserver::eraseRunProgress() {
  if (runLine_ == 0) return;
  writeOut("\r\033[K");
  runLine_ = 0;
}

// On a terminal the label stands alone on its line while the model is
// primed; in a pipe or a file priming says nothing.
void TerminalObserver::primingStarted(int level) {
  priming_ = true;
  if (!terminal_) return;
  char label[48];
  std::snprintf(label, sizeof label, "priming the level-%d model", level);
  writeOut(label);
  std::fflush(stdout);
  primingLabel_ = true;
}

void TerminalObserver::primingEnded() {
  priming_ = false;
  erasePrimingLabel();
}

void TerminalObserver::erasePrimingLabel() {
  if (!primingLabel_) return;
  writeOut("\r\033[K");
  std::fflush(stdout);
  primingLabel_ = false;
}

void TerminalObserver::message(Severity severity, const std::string& text) {
  eraseRunProgress();
  erasePrimingLabel();
  if (severity == Severity::kNote) {
    // The priming's dots mark its steps: the label (or nothing) says it.
    if (priming_) return;
    const std::string shown = withoutColumnPadding(text);
    const std::string joined = lines_.add(shown);
    if (notes_ == stdout) {
      writeOut(joined);
    } else {
      std::fwrite(joined.data(), 1, joined.size(), notes_);
    }
    // A remark on the file's line (a transformed file's "-> n (text) "):
    // the next pass draws its progress after it.
    if (inFile_ && !shown.empty() && shown.back() != '\n') progressAfterRemark(shown.c_str());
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
  // The progress part is drawn after the blank that ends the file's line
  // so far ("name: "), so that blank is written now.
  if (terminal_) writeOut(lines_.release());
  showProgress(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

void TerminalObserver::namesWanted(FILE* input) { promptForNames(input); }

int runProgram(int argc, char** argv) {
  int status = 1;
  try {
    if (asksForPlan(argc, argv)) return runPlanCommand(argc, argv);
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
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumex: %s\n", e.what());
    status = 1;
  }
  return closeStandardOutput() ? status : 1;
}

bool closeStandardOutput() {
  // What could not be written to standard output (a full disk, a closed
  // pipe) makes the run fail, as the GNU tools' close_stdout does.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = standardOutputError ? standardOutputError : errno ? errno : EIO;
  std::fprintf(stderr, "lumex: write error on standard output: %s\n", std::strerror(error));
  return false;
}

}  // namespace lumex
