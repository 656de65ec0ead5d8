#include "cli/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/environment.h"
#include "cli/output_text.h"
#include "cli/plan_command.h"
#include "cli/progress.h"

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
  if (!terminal_ || total <= 0 || detail_ == Detail::kQuiet) return;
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
  if (!terminal_ || detail_ == Detail::kQuiet) return;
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

void TerminalObserver::writeNotes(const std::string& text) {
  const bool live = terminal_ && notes_ == stdout;
  if (!live) {
    partLine_ += text;
    const size_t end = partLine_.rfind('\n');
    if (end == std::string::npos) return;
    const std::string lines = partLine_.substr(0, end + 1);
    partLine_.erase(0, end + 1);
    writeThrough(lines);
    return;
  }
  writeThrough(text);
}

void TerminalObserver::writeThrough(const std::string& text) {
  if (notes_ == stdout) {
    writeOut(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), notes_);
  }
}

void TerminalObserver::finishLines() {
  if (partLine_.empty()) return;
  writeThrough(partLine_ + "\n");
  partLine_.clear();
}

void TerminalObserver::fileResult(const FileReport& file) {
  inFile_ = false;
  if (detail_ != Detail::kVerbose) return;
  std::string line = "\t" + printableFileName(file.name) + ": " + std::to_string(file.size) + " bytes";
  if (file.codedSize >= 0) line += ", " + std::to_string(file.codedSize) + " in the archive";
  writeNotes(lines_.add(line + "\n"));
}

void TerminalObserver::message(Severity severity, const std::string& text) {
  if (severity != Severity::kWarning && severity != Severity::kError && detail_ == Detail::kQuiet) return;
  eraseRunProgress();
  erasePrimingLabel();
  if (severity != Severity::kWarning && severity != Severity::kError) {
    // The priming's dots mark its steps: the label (or nothing) says it.
    if (priming_) return;
    writeNotes(lines_.add(text));
    // A remark on the file's line (a transformed file's "-> n (text) "):
    // the next pass draws its progress after it.
    if (inFile_ && !text.empty() && text.back() != '\n') progressAfterRemark(text.c_str());
    return;
  }
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void TerminalObserver::notice(Severity severity, ErrorCode, const std::string& text) {
  // Why a text file is stored as it is: the model's business, shown only
  // with -v (the file's line says "-> n" without "(text)").
  if (severity == Severity::kDetail && detail_ != Detail::kVerbose) return;
  message(severity == Severity::kDetail ? Severity::kNote : severity, text);
}

// "size TAB name: ", which the file's result ends.
void TerminalObserver::fileBegun(const std::string& name, int64_t size) {
  message(Severity::kNote, std::to_string(size) + "\t" + printableFileName(name) + ": ");
  fileStarted(name, size);
}

void TerminalObserver::fileFinished(const FileReport& file) {
  message(Severity::kNote, resultText(file) + "\n");
  fileResult(file);
}

// "from -> to (bpc) in sec (rate), memory": the rate in 1000 bytes of
// input a second, the memory in 1024-byte units.
void TerminalObserver::runFinished(const RunTotals& t) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "%ld -> %ld", static_cast<long>(t.from), static_cast<long>(t.to));
  if (t.hasRate() && n > 0) {
    std::snprintf(line + n, sizeof line - n, " (%1.4f bpc) in %1.2f sec (%1.3f kB/s), %d KiB",
                  static_cast<double>(t.archiveBytes) * 8 / static_cast<double>(t.fileBytes), t.seconds,
                  static_cast<double>(t.fileBytes) / (t.seconds * 1000), static_cast<int>(t.memoryBytes / 1024));
  }
  message(Severity::kNote, std::string(line) + "\n");
}

void TerminalObserver::fileStarted(const std::string& name, int64_t size) {
  inFile_ = true;
  if (detail_ == Detail::kQuiet) return;
  startFileProgress(static_cast<int32_t>(size), printableFileName(name).c_str());
}

void TerminalObserver::progress(int64_t done, int64_t total) {
  if (detail_ == Detail::kQuiet) return;
  // The progress part is drawn after the blank that ends the file's line
  // so far ("name: "), so that blank is written now.
  if (terminal_) writeOut(lines_.release());
  showProgress(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

void TerminalObserver::namesWanted(FILE* input) { promptForNames(input); }

namespace {

// -C DIR: the run works in DIR, where the names to store are read and the
// files are extracted, compared or tested (the confined paths open below
// the working folder, now DIR's). The archive, the data folders and the
// training file keep to the folder the program was started in. False,
// with a message, when DIR cannot be entered.
bool enterDirectory(const std::string& directory, ArchiveOptions& options) {
  std::string here(4096, '\0');
  if (!getcwd(&here[0], here.size())) {
    std::fprintf(stderr, "lumex: the working folder: %s\n", std::strerror(errno));
    return false;
  }
  here.resize(std::strlen(here.c_str()));
  const auto fromHere = [&here](const std::string& name) { return name[0] == '/' ? name : here + "/" + name; };
  struct stat st;
  const int error = stat(directory.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error != 0) {
    std::fprintf(stderr, "%s: %s\n", printableFileName(directory).c_str(), std::strerror(error));
    return false;
  }
  options.archive = fromHere(options.archive);
  std::vector<std::string> places = {here};
  if (options.dataDirectories.empty()) places.push_back(installedDataDirectory());
  for (const std::string& folder : options.dataDirectories) places.push_back(fromHere(folder));
  options.dataDirectories = places;
  if (chdir(directory.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s\n", printableFileName(directory).c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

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
      options.nameInput = line.namesListed ? nullptr : stdin;
      options.observer = &observer;
      if (line.readsStandardInput) options.standardInput = stdin;
      if (line.toStandardOutput) {
        options.output = stdout;
        observer.notesTo(stderr);
      }
      applyDataEnvironment(options);
      if (!line.directory.empty() && !enterDirectory(line.directory, options)) {
        closeStandardOutput();
        return 1;
      }
      options.cache = cacheFromEnvironment();
      const bool single = options.names.empty() && options.mode == ArchiveMode::kAuto;
      const std::string archive = options.archive;
      // A listing is what -l asks for: -q leaves it.
      if (line.quiet && options.mode != ArchiveMode::kList) observer.detail(TerminalObserver::Detail::kQuiet);
      if (line.verbose) observer.detail(TerminalObserver::Detail::kVerbose);
      options.verbose = line.verbose;
      const RunReport report = Archiver(std::move(options)).run();
      observer.finishLines();
      status = report.exitStatus();
      // The run flushed the output after every file and has said why a
      // write failed: the close below need not say it again.
      if (line.toStandardOutput && status != 0) std::clearerr(stdout);
      // "notes.txt: not a lumex file" for the only argument: what was meant
      // is likely an archive of it.
      if (single && report.failures.size() == 1 && report.error == ErrorCode::kNotAnArchive) {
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
