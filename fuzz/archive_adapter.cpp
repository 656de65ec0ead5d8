#include "archive_adapter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "archive/archive_header.h"
#include "archive/driver.h"
#include "fuzz_support.h"
#include "transform/word_transform.h"

namespace lumex_fuzz {

namespace {

// What can be reset between inputs today. The model (tables, mixer,
// estimators, ModelState, HistoryBuffer) is process-wide and cannot be: it
// carries over from one input to the next, on top of the priming every run
// repeats. The transform keeps its discovered dictionaries (the same
// shipped one every time); its error flag and decoder phase are reset.
void resetProcessState() {
  lumex::wordTransform.transformError = false;
  lumex::wordTransform.decoderPhase = 0;
  lumex::wordTransform.restartRequested = false;
}

}  // namespace

int64_t declaredTotal(const std::string& archive) {
  FILE* f = fileWith(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  int64_t total = 0;
  if (lumex::readLine(f)) {
    while (const char* line = lumex::readLine(f)) {
      const int32_t size = lumex::parseSize(line);
      if (size > 0) total += size;
    }
  }
  std::fclose(f);
  return total;
}

int extractArchive(const std::string& archive) {
  static const std::string training = programDir() + "to_train_models.dic";
  const std::string dir = freshDir();
  writeFileOrDie(dir + "archive.lmx", reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  if (symlink(training.c_str(), (dir + "to_train_models.dic").c_str()) != 0) std::abort();

  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  if (chdir(dir.c_str()) != 0) std::abort();
  resetProcessState();
  char arg0[] = "lumex";
  char arg1[] = "archive.lmx";
  char* argv[] = {arg0, arg1, nullptr};
  const int status = lumex::runArchiver(2, argv);
  std::fflush(stdout);
  if (chdir(cwd) != 0) std::abort();
  removeTree(dir);
  return status;
}

}  // namespace lumex_fuzz
