#include "archive_adapter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "archive/archive_header.h"
#include "archive/driver.h"
#include "fuzz_support.h"

namespace lumex_fuzz {

DeclaredHeader declaredHeader(const std::string& archive) {
  FILE* f = fileWith(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  DeclaredHeader header;
  if (lumex::readLine(f)) {
    int32_t total = 0;
    lumex::LineInfo info;
    while (const char* line = lumex::readLine(f, &info)) {
      const int32_t size = lumex::parseSize(line);
      total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(size));
      if (lumex::headerLineDamage(info, size, total)) header.damaged = true;
      if (size > 0) header.total += size;
    }
  }
  std::fclose(f);
  return header;
}

int extractArchive(const std::string& archive) {
  static const std::string training = programDir() + "to_train_models.dic";
  const std::string dir = freshDir();
  writeFileOrDie(dir + "archive.lmx", reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  if (symlink(training.c_str(), (dir + "to_train_models.dic").c_str()) != 0) std::abort();

  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  if (chdir(dir.c_str()) != 0) std::abort();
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
