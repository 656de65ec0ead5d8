// Makes an archive of a few buffers in memory, extracts it again in memory
// and checks that every byte came back. Exits 0 when it did.
#include <lumex.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints the run's errors; the notes (what the program would print on
// standard output) are left out.
class ErrorsOnly : public lumex::RunObserver {
 public:
  void message(lumex::Severity severity, const std::string& text) override {
    if (severity != lumex::Severity::kNote) std::fputs(text.c_str(), stderr);
  }
};

}  // namespace

int main() {
  std::string text;
  for (int i = 0; i < 200; i++) text += "Line " + std::to_string(i) + " of a text that repeats itself.\n";
  const std::vector<lumex::MemoryFile> files = {
      {"notes/text.txt", text}, {"empty.bin", ""}, {"bytes.bin", std::string("\0\1\2\3\377", 5)}};

  ErrorsOnly observer;
  lumex::MemoryOptions options;
  options.level = 1;
  options.observer = &observer;
#ifdef LUMEX_PACKAGE_DATA_DIR
  // The data folder of the installed package this program was built
  // against, wherever it was installed.
  options.dataDirectories = {LUMEX_PACKAGE_DATA_DIR};
  options.dataDirectoryRole = "the package's data directory";
#endif

  std::string archive;
  if (lumex::createInMemory(files, archive, options).exitStatus() != 0) return 1;
  std::vector<lumex::MemoryFile> back;
  if (lumex::extractInMemory(archive, back, options).exitStatus() != 0) return 1;
  if (back.size() != files.size()) return 1;
  for (const lumex::MemoryFile& file : files) {
    bool found = false;
    for (const lumex::MemoryFile& b : back) found = found || (b.name == file.name && b.bytes == file.bytes);
    if (!found) {
      std::fprintf(stderr, "%s did not come back\n", file.name.c_str());
      return 1;
    }
  }
  std::printf("%zu files, %zu bytes of archive, all back\n", files.size(), archive.size());
  return 0;
}
