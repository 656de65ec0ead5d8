#include "archive_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "fuzz_support.h"
#include "cli/program.h"

namespace lumex_fuzz {

int64_t declaredTotal(const std::string& archive) {
  FILE* f = fileWith(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  lumex::LineBuffer buffer;
  int64_t total = 0;
  if (lumex::readLine(f, buffer)) {
    while (const char* line = lumex::readLine(f, buffer)) {
      const int32_t size = lumex::parseSize(line);
      if (size > 0) total += size;
    }
  }
  std::fclose(f);
  return total;
}

namespace {

// Runs `lumex [OPTION] archive.lmx` in the working directory.
int runLumex(std::vector<std::string> args) {
  args.insert(args.begin(), "lumex");
  args.push_back("archive.lmx");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int status = lumex::runProgram(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  return status;
}

}  // namespace

namespace {

// The primed models are cached in a folder beside the program (the build
// folder), never the user's: the first input of a level primes and saves,
// every later one loads. An LUMEX_CACHE already set (tools/fuzz.sh, ctest)
// is kept.
void useBuildCache() {
  const std::string folder = programDir() + "fuzz-cache";
  mkdir(folder.c_str(), 0777);
  setenv("LUMEX_CACHE", folder.c_str(), 0);
}

}  // namespace

int extractArchive(const std::string& archive) {
  static const std::string training = programDir() + "to_train_models.dic";
  static const bool cacheSet = (useBuildCache(), true);
  (void)cacheSet;
  const std::string dir = freshDir();
  writeFileOrDie(dir + "archive.lmx", reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  if (symlink(training.c_str(), (dir + "to_train_models.dic").c_str()) != 0) std::abort();

  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  if (chdir(dir.c_str()) != 0) std::abort();
  runLumex({"-l"});
  const int status = runLumex({});
  if (chdir(cwd) != 0) std::abort();
  removeTree(dir);
  return status;
}

}  // namespace lumex_fuzz
