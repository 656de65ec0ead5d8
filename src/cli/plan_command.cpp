/*
 * Runs the jobs that make or unpack a segmented archive in separate runs of the program.
 * runPlanCommand finds the command word, copies the arguments after the program's name and hands
 * them to one handler, which checks them, fills the options and makes a single library call. Each
 * handler keeps its JobObserver in a local variable that outlives that call, because the options
 * hold only a pointer to it. A refused command line ends in badLine before the call is made.
 */
#include "cli/plan_command.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/environment.h"
#include "cli/program.h"
#include "cli/thread_options.h"

namespace lumex {

namespace {

constexpr char kPlanUsage[] =
    "usage: lumex --plan [-LEVEL] [--segment-size=SIZE] NAMES... > PLAN\n"
    "       lumex --segment=K PLAN OUT\n"
    "       lumex --join PLAN ARCHIVE SEGMENTS...\n"
    "       lumex --extract-segment=K ARCHIVE\n"
    "       lumex --extract-join ARCHIVE\n";

// Notes on standard output (on the error stream for --plan, whose standard
// output is the plan), everything else on the error stream; the priming's
// dots are left out.
class JobObserver final : public RunObserver {
 public:
  explicit JobObserver(bool notesToErrors) : notes_(notesToErrors ? stderr : stdout) {}
  void message(Severity severity, const std::string& text) override {
    // Only notes are dropped during priming; warnings and errors still come through.
    if (priming_ && severity == Severity::kNote) return;
    std::fwrite(text.data(), 1, text.size(), severity == Severity::kNote ? notes_ : stderr);
  }
  void primingStarted(int) override { priming_ = true; }
  void primingEnded() override { priming_ = false; }

 private:
  FILE* notes_;
  bool priming_ = false;
};

// Returns the exit status, so a handler can refuse and leave in one statement.
int badLine(const std::string& why) {
  std::fprintf(stderr, "%s\n%s", why.c_str(), kPlanUsage);
  return 1;
}

// rfind from position 0 can match only at the start, so "--extract-segment=2" does not pass for
// "--segment=".
bool startsWith(const std::string& word, const char* prefix) { return word.rfind(prefix, 0) == 0; }

// The command's word (--plan, --segment=K or --join) among the options
// before the first name, or "".
std::string commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string word = argv[i];
    if (word == "--plan" || word == "--join" || word == "--extract-join" || startsWith(word, "--segment=") ||
        startsWith(word, "--extract-segment=")) {
      return word;
    }
    // A lone "-" ends the options too. "lumex -5 --plan a" gives "--plan", but "lumex a --plan"
    // gives "", since there the word follows a name.
    if (word == "--" || word.size() < 2 || word[0] != '-') return "";
  }
  return "";
}

int planCommand(const std::vector<std::string>& words) {
  ArchiveOptions options;
  std::string level;  // the option that gave the level, empty while none
  size_t i = 0;
  for (; i < words.size(); i++) {
    const std::string& word = words[i];
    if (word == "--") {
      i++;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--plan") continue;
    // Exactly one digit: "-7" sets level 7, while "-12" falls through to the bad option message.
    if (word.size() == 2 && word[1] >= '0' && word[1] <= '9') {
      // A second level is refused even when it repeats the first.
      if (!level.empty()) return badLine("Options " + level + " and " + word + " cannot be combined: give one level");
      level = word;
      options.level = word[1] - '0';
    } else if (startsWith(word, "--segment-size=")) {
      // The same word, limits and message as for -T's archive.
      std::string why;
      if (parseThreadOption(words, i, options, why) < 0) return badLine(why);
    } else {
      return badLine("Bad option " + word + " with --plan, which takes a level and --segment-size=SIZE");
    }
  }
  // i stands at the first name or just past "--": for "--plan -5 -- -x" it is 3, and "-x" is the
  // only name.
  options.names.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (options.names.empty()) return badLine("--plan needs the names of the files and folders to store");
  for (const std::string& name : options.names) {
    if (name == "-") return badLine("-: standard input cannot be planned (its bytes are not there to read again)");
  }
  applyDataEnvironment(options);
  JobObserver observer(true);
  options.observer = &observer;
  std::string plan;
  const RunReport report = planArchive(options, plan);
  // The count written is not tested here: a failed write marks the stream, which
  // closeStandardOutput finds, and the status becomes 1.
  std::fwrite(plan.data(), 1, plan.size(), stdout);
  if (!closeStandardOutput()) return 1;
  return report.exitStatus();
}

// The options a job's run takes from the environment: data and cache.
ArchiveOptions jobOptions(JobObserver& observer) {
  ArchiveOptions options;
  applyDataEnvironment(options);
  options.cache = cacheFromEnvironment();
  options.observer = &observer;
  return options;
}

// The K of --segment=K or --extract-segment=K; false when it is no number.
bool segmentNumber(const std::string& word, unsigned long long& k) {
  const std::string number = word.substr(word.find('=') + 1);
  char* end = nullptr;
  k = std::strtoull(number.c_str(), &end, 10);
  // strtoull skips blanks and takes a sign, so the first character must be a digit. At most 19
  // digits pass, and the largest such number, 9999999999999999999, still fits in 64 bits. k is set
  // even when the result is false.
  return !number.empty() && *end == '\0' && number[0] >= '0' && number[0] <= '9' && number.size() < 20;
}

int segmentCommand(const std::vector<std::string>& words) {
  unsigned long long k = 0;
  if (!segmentNumber(words[0], k)) return badLine("--segment=K needs the segment's number (0 for the first)");
  // The count includes the command word itself.
  if (words.size() != 3) return badLine("--segment=K takes the plan and the segment file to write");
  JobObserver observer(false);
  return writePlannedSegment(words[1], k, words[2], jobOptions(observer)).exitStatus();
}

int joinCommand(const std::vector<std::string>& words) {
  // Four words are the least: the command, the plan, the archive and one segment.
  if (words.size() < 4) return badLine("--join takes the plan, the archive to write and the segments");
  JobObserver observer(false);
  ArchiveOptions options = jobOptions(observer);
  options.archive = words[2];
  return joinSegments(words[1], std::vector<std::string>(words.begin() + 3, words.end()), options).exitStatus();
}

int extractSegmentCommand(const std::vector<std::string>& words) {
  unsigned long long k = 0;
  if (!segmentNumber(words[0], k)) {
    return badLine("--extract-segment=K needs the segment's number (0 for the first)");
  }
  if (words.size() != 2) return badLine("--extract-segment=K takes the archive");
  JobObserver observer(false);
  return extractArchiveSegment(words[1], k, jobOptions(observer)).exitStatus();
}

int extractJoinCommand(const std::vector<std::string>& words) {
  if (words.size() != 2) return badLine("--extract-join takes the archive");
  JobObserver observer(false);
  return finishSegmentExtraction(words[1], jobOptions(observer)).exitStatus();
}

}  // namespace

bool asksForPlan(int argc, char** argv) { return !commandWord(argc, argv).empty(); }

// Call it only when asksForPlan is true: a command word was then found, so words[0] exists.
int runPlanCommand(int argc, char** argv) {
  const std::string command = commandWord(argc, argv);
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (command == "--plan") return planCommand(words);
  // Only --plan may follow other options. The other handlers read their words by position, so "-5
  // --join P A S" is refused here.
  if (words[0] != command) return badLine(command + " comes first, before the plan");
  if (command == "--join") return joinCommand(words);
  if (command == "--extract-join") return extractJoinCommand(words);
  if (startsWith(command, "--extract-segment=")) return extractSegmentCommand(words);
  return segmentCommand(words);
}

}  // namespace lumex
