// The run of the program: option, mode decision, header (create only),
// magic-line check, priming, stream start, per-file loop, flush, statistics.
#include "archive/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive_header.h"
#include "archive/confined_path.h"
#include "archive/file_operations.h"
#include "archive/filter.h"
#include "archive/printable_name.h"
#include "archive/stored_names.h"
#include "coding/arithmetic_coder.h"
#include "coding/model_state.h"
#include "coding/numeric.h"
#include "transform/filter_factory.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

constexpr int32_t kTrainingBytes = 463780;
const char kTrainingPath[] = "./to_train_models.dic";
const char kTrainingName[] = "to_train_models.dic";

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

// The priming coder's output is never read: it goes to a stream that
// accepts every write and keeps nothing, so priming creates no file.
ssize_t discardBytes(void*, const char*, size_t n) { return static_cast<ssize_t>(n); }

FILE* openDiscardingSink() {
  cookie_io_functions_t io = {nullptr, discardBytes, nullptr, nullptr};
  return fopencookie(nullptr, "wb", io);
}

// Codes a zero filter-type byte and the first 463780 bytes of the training
// file (255 past its end), so every archive starts from the same trained
// model. The model keeps what this taught it; the coded bytes are dropped.
void primeModel() {
  FILE* training = std::fopen(kTrainingPath, "rb");
  if (!training) failWithSystemError(kTrainingName);
  FILE* sink = openDiscardingSink();
  if (!sink) {
    std::fflush(stdout);
    std::fprintf(stderr, "Out of memory\n");
    std::exit(1);
  }
  std::printf(".");
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, sink);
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
  std::fclose(sink);
  std::printf("\n");
}

// The files to store, from the arguments or from standard input; folders
// stand for the files below them. `archive` is the archive being written.
std::vector<NameToStore> gatherNames(int argc, char** argv, int first, FILE* archive) {
  struct stat archiveStat;
  const struct stat* self = fstat(fileno(archive), &archiveStat) == 0 ? &archiveStat : nullptr;
  std::vector<NameToStore> names;
  for (int i = first; i < argc; i++) addNamesToStore(argv[i], self, names);
  if (first >= argc) {
    std::printf("Enter names of files to compress, followed by blank line\n");
    std::fflush(stdout);
    LineInfo info;
    while (const char* line = readLine(stdin, &info)) {
      if (info.length == 0) break;
      if (info.tooLong) {
        reportName(std::string(line) + "...", kNameTooLong);
        continue;
      }
      addNamesToStore(std::string(line, info.length), self, names);
    }
  }
  return names;
}

// Examines every file and writes the header lines ordered by a key built
// from the examination: files of the same kind and dictionaries end up next
// to each other. Equal keys keep the input order. Returns where each stored
// file is read from, in header order.
std::vector<std::string> writeHeader(FILE* archive, const std::vector<NameToStore>& names) {
  std::multimap<int32_t, const NameToStore*> ordered;
  for (const NameToStore& name : names) {
    createFilter(name.source.c_str(), nullptr);
    const WordTransform& t = wordTransform;
    uint32_t key = (524271u - 16u * static_cast<uint32_t>(t.dictionaryIndex) -
                    128u * static_cast<uint32_t>(t.filterType) -
                    static_cast<uint32_t>(t.shortDictionaryIndex)) *
                       2048u -
                   static_cast<uint32_t>(t.transformOptions);
    ordered.emplace(static_cast<int32_t>(key), &name);  // after all equal keys
  }
  int32_t sizeTotal = 0;
  std::vector<std::string> sources;
  for (const auto& entry : ordered) {
    const NameToStore& name = *entry.second;
    if (writeHeaderLine(archive, name.stored.c_str(), sizeTotal, name.source.c_str())) sources.push_back(name.source);
  }
  putc(kHeaderTerminator, archive);
  return sources;
}

[[noreturn]] void failDamagedHeader(const char* archiveName, const char* damage) {
  std::fflush(stdout);
  std::fprintf(stderr, "Archive %s has a damaged header: %s\n", archiveName, damage);
  std::exit(1);
}

// Reads the whole file list once before any file is touched, so that a
// damaged header ends the run before anything is written; then returns to
// the current offset.
void checkHeader(FILE* archive, int64_t headerPosition, const char* archiveName) {
  const int64_t resume = ftello(archive);
  fseeko(archive, headerPosition, SEEK_SET);
  int32_t sizeTotal = 0;
  LineInfo info;
  while (const char* line = readLine(archive, &info)) {
    const int32_t size = parseSize(line);
    sizeTotal = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal) + static_cast<uint32_t>(size));
    if (const char* damage = headerLineDamage(info, size, sizeTotal)) failDamagedHeader(archiveName, damage);
  }
  fseeko(archive, resume, SEEK_SET);
}

// Extracts or compares one stored file below the working directory, or
// refuses it; the filter's data is taken from the stream in every case so
// that the files after it stay in step. False when the file was refused or
// could not be written.
bool extractOrCompare(Filter& filter, const std::string& name, int32_t size) {
  const NameProblem problem = checkStoredName(name.c_str());
  if (problem != NameProblem::kNone) {
    reportName(name, (std::string("refused, ") + describeNameProblem(problem)).c_str());
    skipFile(filter, size);
    return false;
  }
  if (FILE* file = openBelowForReading(name.c_str())) {
    compareFile(filter, file, size);
    std::fclose(file);
    return true;
  }
  PendingFile out;
  if (errno == ENOENT && out.create(name.c_str())) {
    extractFile(filter, out.stream(), size);
    if (out.commit()) return true;
    reportNameError(name);
    return false;
  }
  if (errno == ELOOP) {
    reportName(name, "refused, a symbolic link in the way is not followed");
  } else {
    reportNameError(name);
  }
  skipFile(filter, size);
  return false;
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

  bool createMode = false;
  std::vector<std::string> sources;  // create mode: where each stored file is read from
  if (FILE* probe = std::fopen(archiveName, "rb")) {
    std::fclose(probe);
  } else {
    createMode = true;
    FILE* archive = std::fopen(archiveName, "wb");
    if (!archive) failWithSystemError(archiveName);
    std::fprintf(archive, "%s -%c\r\n", "lumex", levelChar);
    sources = writeHeader(archive, gatherNames(argc, argv, arg + 1, archive));
    std::fclose(archive);
  }

  FILE* archive = std::fopen(archiveName, createMode ? "r+b" : "rb");
  if (!archive) failWithSystemError(archiveName);
  LineInfo magicInfo;
  const char* magic = readLine(archive, &magicInfo);
  if (!isMagicLine(magic) || magicInfo.tooLong) {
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
    checkHeader(archive, headerPosition, archiveName);
  }

  ArithmeticCoder coder(createMode ? ArithmeticCoder::kCompress : ArithmeticCoder::kDecompress, archive);
  int64_t dataPosition = ftello(archive);
  int32_t sizeTotal = 0;

  bool anyRefused = false;
  size_t fileIndex = 0;
  fseeko(archive, headerPosition, SEEK_SET);
  LineInfo lineInfo;
  while (const char* line = readLine(archive, &lineInfo)) {
    const int32_t size = parseSize(line);
    const std::string name = parseName(line);
    sizeTotal = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal) + static_cast<uint32_t>(size));
    if (const char* damage = headerLineDamage(lineInfo, size, sizeTotal)) failDamagedHeader(archiveName, damage);
    std::printf("%ld\t%s", static_cast<long>(size), printableName(name).c_str());
    std::printf(": ");

    headerPosition = ftello(archive);
    fseeko(archive, dataPosition, SEEK_SET);
    if (createMode) {
      const char* source = fileIndex < sources.size() ? sources[fileIndex++].c_str() : name.c_str();
      FILE* file = openForReading(source);
      if (!file) {
        reportNameError(source);
        std::exit(1);
      }
      std::unique_ptr<Filter> filter(createFilter(source, &coder));
      compressFile(*filter, file, size);
      std::fclose(file);
      std::printf(" -> %4ld   \n", static_cast<long>(ftello(archive) - dataPosition));
    } else {
      wordTransform.filterType = coder.decodeByte();
      std::unique_ptr<Filter> filter(createFilter(nullptr, &coder));
      if (!extractOrCompare(*filter, name, size)) anyRefused = true;
    }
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
  return anyRefused ? 1 : 0;
}

}  // namespace lumex
