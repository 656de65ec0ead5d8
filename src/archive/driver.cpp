// The run of the program: option, mode decision, header (create only),
// magic-line check, priming, stream start, per-file loop, flush, statistics.
#include "archive/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive_header.h"
#include "archive/file_operations.h"
#include "coding/arithmetic_coder.h"
#include "coding/model_state.h"
#include "coding/numeric.h"
#include "transform/filter.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

constexpr int32_t kTrainingBytes = 463780;
const char kTrainingPath[] = "./to_train_models.dic";
const char kTrainingName[] = "to_train_models.dic";
const char kScratchPath[] = "./tmp_korvantmp.dic";
const char kScratchName[] = "tmp_korvantmp.dic";

void printUsage() {
  std::printf(
      "lumex %d.0: context-mixing archiver for the smallest archives of text\n"
      "Every file comes back byte for byte; extraction needs the same training file and dictionaries.\n"
      "\n"
      "To compress:\n"
      "  lumex -level archive files... (archive will be created)\n"
      "or (Windows):\n"
      "  dir/b | lumex archive  (file names read from input)\n"
      "\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
      "level -%d is default\n"
      "\n"
      "To extract or compare:\n"
      "  lumex archive  (extracts to stored names)\n"
      "\n"
      "To view contents: more < archive\n"
      "\n",
      1, 4);
}

[[noreturn]] void failWithSystemError(const char* name) {
  std::fflush(stdout);
  std::perror(name);
  std::exit(1);
}

// A stored name may only create files below the working directory.
bool isSafeToCreate(const char* name) {
  if (name[0] == '/') return false;
  const char* p = name;
  while (*p) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

// The scratch file is opened without following a symbolic link at its name.
FILE* createScratchFile() {
  int fd = open(kScratchPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

// Codes a zero filter-type byte and the first 463780 bytes of the training
// file (255 past its end) into a scratch file, so every archive starts from
// the same trained model. The model keeps what this taught it.
void primeModel() {
  FILE* training = std::fopen(kTrainingPath, "rb");
  if (!training) failWithSystemError(kTrainingName);
  FILE* scratch = createScratchFile();
  if (!scratch) failWithSystemError(kScratchName);
  std::printf(".");
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, scratch);
    coder.encodeByte(0);
    std::printf(".");
    for (int32_t i = 0; i < kTrainingBytes; i++) {
      int c = getc(training);
      coder.encodeByte(c == EOF ? 255 : c);
    }
    std::printf(".");
    coder.flush();
  }
  std::fclose(training);
  std::fclose(scratch);
  std::printf("\n");
  std::remove(kScratchName);
}

std::vector<std::string> gatherNames(int argc, char** argv, int first) {
  std::vector<std::string> names;
  for (int i = first; i < argc; i++) names.emplace_back(argv[i]);
  if (names.empty()) {
    std::printf("Enter names of files to compress, followed by blank line\n");
    std::fflush(stdout);
    while (const char* line = readLine(stdin)) {
      if (!*line) break;
      names.emplace_back(line);
    }
  }
  return names;
}

// Examines every file and writes the header lines ordered by a key built
// from the examination: files of the same kind and dictionaries end up next
// to each other. Equal keys keep the input order.
void writeHeader(FILE* archive, const std::vector<std::string>& names, Transform& transform) {
  std::multimap<int32_t, std::string> ordered;
  for (const std::string& name : names) {
    FILE* file = openForReading(name.c_str());
    const Analysis t = transform.examine(file);
    if (file) std::fclose(file);
    uint32_t key = (524271u - 16u * static_cast<uint32_t>(t.dictionaryIndex) -
                    128u * static_cast<uint32_t>(t.kind) -
                    static_cast<uint32_t>(t.shortDictionaryIndex)) *
                       2048u -
                   static_cast<uint32_t>(t.options);
    ordered.emplace(static_cast<int32_t>(key), name);  // after all equal keys
  }
  int32_t sizeTotal = 0;
  for (const auto& entry : ordered) writeHeaderLine(archive, entry.second.c_str(), sizeTotal);
  putc(kHeaderTerminator, archive);
}

}  // namespace

int runArchiver(int argc, char** argv) {
  const auto startTime = std::chrono::steady_clock::now();
  if (argc < 2) {
    printUsage();
    return 0;
  }

  int arg = 1;
  char levelChar = '4';
  if (argv[1][0] == '-') {
    unsigned char c = static_cast<unsigned char>(argv[1][1]);
    if (c < 32 || c >= 128) c = ' ';
    if (c < '0' || c > '9') {
      std::fprintf(stderr, "Bad option -%c (use -0 to -9)\n", c);
      return 1;
    }
    levelChar = static_cast<char>(c);
    arg = 2;
  }
  if (arg >= argc) {  // an option and no archive name
    printUsage();
    return 1;
  }
  const char* archiveName = argv[arg];

  Transform transform;
  bool createMode = false;
  if (FILE* probe = std::fopen(archiveName, "rb")) {
    std::fclose(probe);
  } else {
    createMode = true;
    FILE* archive = std::fopen(archiveName, "wb");
    if (!archive) failWithSystemError(archiveName);
    std::fprintf(archive, "%s -%c\r\n", "lumex", levelChar);
    writeHeader(archive, gatherNames(argc, argv, arg + 1), transform);
    std::fclose(archive);
  }

  FILE* archive = std::fopen(archiveName, createMode ? "r+b" : "rb");
  if (!archive) failWithSystemError(archiveName);
  const char* magic = readLine(archive);
  if (!isMagicLine(magic)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: not a lumex file\n", archiveName);
    return 1;
  }
  modelState.level = levelOfMagicLine(magic);
  historyBuffer.resize(modelState.level);
  int64_t headerPosition = ftello(archive);

  primeModel();

  if (createMode) {
    fseeko(archive, 0, SEEK_END);
  } else {
    int c;
    while ((c = getc(archive)) != kHeaderTerminator) {
      if (c == EOF) {
        std::fflush(stdout);
        std::fprintf(stderr, "Archive %s is incomplete\n", archiveName);
        return 1;
      }
    }
  }

  ArithmeticCoder coder(createMode ? ArithmeticCoder::kCompress : ArithmeticCoder::kDecompress, archive);
  int64_t dataPosition = ftello(archive);
  int32_t sizeTotal = 0;

  fseeko(archive, headerPosition, SEEK_SET);
  while (const char* line = readLine(archive)) {
    const int32_t size = parseSize(line);
    const std::string name = parseName(line);
    sizeTotal = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal) + static_cast<uint32_t>(size));
    std::printf("%ld\t%s", static_cast<long>(size), name.c_str());
    std::printf(": ");
    if (size < 0 || sizeTotal < 0) break;  // a "-1" line ends the list

    headerPosition = ftello(archive);
    fseeko(archive, dataPosition, SEEK_SET);
    FILE* file = openForReading(name.c_str());
    if (createMode) {
      if (!file) failWithSystemError(name.c_str());
      std::unique_ptr<Filter> filter = transform.makeFilter(transform.examine(file), &coder);
      compressFile(*filter, file, size);
      std::printf(" -> %4ld   \n", static_cast<long>(ftello(archive) - dataPosition));
    } else {
      const FilterType kind = static_cast<FilterType>(coder.decodeByte());
      std::unique_ptr<Filter> filter = transform.makeFilter(kind, &coder);
      if (file) {
        compareFile(*filter, file, size);
      } else if (!isSafeToCreate(name.c_str())) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: refusing to create a file outside the working directory\n", name.c_str());
        skipFile(*filter, size);
      } else if ((file = std::fopen(name.c_str(), "wb")) != nullptr) {
        extractFile(*filter, file, size);
      } else {
        std::fflush(stdout);
        std::perror(name.c_str());
        skipFile(*filter, size);
      }
    }
    if (file) std::fclose(file);
    dataPosition = ftello(archive);
    fseeko(archive, headerPosition, SEEK_SET);
  }

  fseeko(archive, dataPosition, SEEK_SET);
  if (createMode) coder.flush();
  if (!createMode && arg + 1 < argc) std::printf("No more files to extract\n");

  fseeko(archive, 0, SEEK_END);
  const int64_t archiveSize = ftello(archive);
  if (createMode) {
    std::printf("%ld -> %ld", static_cast<long>(sizeTotal), static_cast<long>(archiveSize));
  } else {
    std::printf("%ld -> %ld", static_cast<long>(archiveSize), static_cast<long>(sizeTotal));
  }
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - startTime)
                              .count();
  if (archiveSize > 0 && sizeTotal > 0 && elapsed > 0) {
    std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb",
                static_cast<double>(archiveSize) * 8 / sizeTotal, static_cast<double>(elapsed) * 0.001,
                static_cast<double>(sizeTotal) / static_cast<double>(elapsed),
                static_cast<int>(memoryMeter.peak / 1024));
  }
  std::printf("\n");
  std::fclose(archive);
  return 0;
}

}  // namespace lumex
