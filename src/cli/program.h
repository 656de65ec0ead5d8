// The program lumex: the command line read into options, the environment
// into the run's data and cache settings, then one Archiver run whose
// observer prints what the run says (notes on standard output, warnings
// and errors on the error stream, progress on a terminal).
#pragma once

#include <cstdio>
#include <string>

#include "cli/output_text.h"
#include "lumex.h"

namespace lumex {

// The observer of the program: prints every message as it comes, so the
// two streams stay in order (standard output is flushed before anything
// goes to the error stream).
class TerminalObserver : public RunObserver {
 public:
  TerminalObserver();
  void message(Severity severity, const std::string& text) override;
  void notice(Severity severity, ErrorCode code, const std::string& text) override;
  void fileBegun(const std::string& name, int64_t size) override;
  void fileFinished(const FileReport& file) override;
  void runFinished(const RunTotals& totals) override;
  void fileStarted(const std::string& name, int64_t size) override;
  void progress(int64_t done, int64_t total) override;
  void fileResult(const FileReport& file) override;
  void namesWanted(FILE* input) override;
  void runProgress(int64_t done, int64_t total) override;
  void primingStarted(int level) override;
  void primingEnded() override;
  // Where the notes go: standard output, or the error stream when standard
  // output carries the files' bytes (-c).
  void notesTo(FILE* stream) { notes_ = stream; }
  // How much is said: -q only the warnings and errors, -v besides a line
  // per file with its sizes and the transform's fallback notes.
  enum class Detail { kQuiet, kNormal, kVerbose };
  void detail(Detail detail) { detail_ = detail; }
  // Writes what is left of a line begun (the end of the run).
  void finishLines();

 private:
  // Writes notes text; away from a terminal only whole lines, each with
  // one write, so that a message on the error stream in between never
  // lands in the middle of one.
  void writeNotes(const std::string& text);
  void writeThrough(const std::string& text);  // as it is, at once
  Detail detail_ = Detail::kNormal;
  std::string partLine_;  // the line begun, held until its end
  FILE* notes_ = stdout;
  void eraseRunProgress();
  void erasePrimingLabel();
  bool terminal_;  // standard output is a terminal
  LineJoiner lines_;
  bool priming_ = false;
  bool primingLabel_ = false;  // the priming label is on the screen
  bool inFile_ = false;
  int runLine_ = 0;  // the width of the run's progress line on the terminal, 0: none drawn
  int64_t runStart_ = -1;  // steady clock, ms, of the first progress of the run
};

// The whole program on a command line (argv[0] is the program's name):
// usage, help and version, the options, then one run. Returns the exit
// status: 1 also when standard output could not be written.
int runProgram(int argc, char** argv);

// Flushes standard output; false, with a message, when anything written to
// it was lost.
bool closeStandardOutput();

// SIGINT, SIGTERM and SIGHUP remove the temporary files of the runs before
// the process ends as the signal would end it, and so does exit; SIGPIPE
// and SIGXFSZ are ignored, so writes fail and the run cleans up.
void installSignalHandlers();

}  // namespace lumex
