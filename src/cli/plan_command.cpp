#include "cli/plan_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archive/plan/archive_plan.h"
#include "archive/segment_options.h"
#include "cli/environment.h"
#include "cli/program.h"
#include "coding/run_messages.h"

namespace lumex {

namespace {

constexpr char kPlanUsage[] = "usage: lumex --plan [-LEVEL] [--segment-size=SIZE] NAMES... > PLAN\n";

// Every message of the plan goes to the error stream: standard output
// carries the plan alone.
class ErrorStreamSink final : public RunMessageSink {
 public:
  void message(MessageLevel, const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  void progress(int32_t, int32_t) override {}
};

int badLine(const std::string& why) {
  std::fprintf(stderr, "%s\n%s", why.c_str(), kPlanUsage);
  return 1;
}

}  // namespace

bool asksForPlan(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string word = argv[i];
    if (word == "--plan") return true;
    if (word == "--" || word.size() < 2 || word[0] != '-') return false;
  }
  return false;
}

int runPlanCommand(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  ArchiveOptions options;
  SegmentOptions segments;
  std::string level;  // the option that gave the level, empty while none
  size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") {
      i++;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--plan") {
      i++;
      continue;
    }
    if (word.size() == 2 && word[1] >= '0' && word[1] <= '9') {
      if (!level.empty()) return badLine("Options " + level + " and " + word + " cannot be combined: give one level");
      level = word;
      options.level = word[1] - '0';
      i++;
      continue;
    }
    if (word.rfind("--segment-size=", 0) == 0) {
      std::string why;
      if (parseSegmentOption(words, i, segments, why) < 0) return badLine(why);
      i++;
      continue;
    }
    return badLine("Bad option " + word + " with --plan, which takes a level and --segment-size=SIZE");
  }
  options.names.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (options.names.empty()) return badLine("--plan needs the names of the files and folders to store");
  for (const std::string& name : options.names) {
    if (name == "-") return badLine("-: standard input cannot be planned (its bytes are not there to read again)");
  }
  options.segmentSize = segments.segmentSize;
  applyDataEnvironment(options);

  ErrorStreamSink sink;
  RunMessageScope messages(&sink);
  ArchivePlan plan;
  int leftOut = 0;
  if (!makeArchivePlan(options, plan, leftOut)) return 1;
  const std::string text = planText(plan);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!closeStandardOutput()) return 1;
  return leftOut > 0 ? 1 : 0;
}

}  // namespace lumex
