// The run of the program: option, mode decision, header (create only),
// magic-line check, priming, stream start, per-file loop, flush, statistics.
#include "archive/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/archive_header.h"
#include "archive/archive_trailer.h"
#include "archive/checksum.h"
#include "archive/command_line.h"
#include "archive/confined_path.h"
#include "archive/file_operations.h"
#include "archive/progress.h"
#include "archive/stored_names.h"
#include "archive/temporary_files.h"
#include "archive/training_file.h"
#include "coding/numeric.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "transform/filter.h"
#include "transform/printable_name.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

constexpr int32_t kTrainingBytes = 463780;

[[noreturn]] void failWithSystemError(const char* name) {
  std::fflush(stdout);
  std::perror(name);
  std::exit(1);
}

// A message on the error stream, after what standard output holds so far.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// The system error for a name, with errno = error.
void reportSystemError(const std::string& name, int error) {
  errno = error;
  reportNameError(name);
}

// Pushes everything written to the archive being created out to the file,
// and ends the run with the system error if any write failed.
void checkArchiveWrites(FILE* archive, const char* archiveName) {
  if (std::fflush(archive) == 0 && !std::ferror(archive)) return;
  if (errno == 0) errno = EIO;
  failWithSystemError(archiveName);
}

// The priming coder's output is never read: it goes to a stream that
// accepts every write and keeps nothing, so priming creates no file.
ssize_t discardBytes(void*, const char*, size_t n) { return static_cast<ssize_t>(n); }

FILE* openDiscardingSink() {
  cookie_io_functions_t io = {nullptr, discardBytes, nullptr, nullptr};
  return fopencookie(nullptr, "wb", io);
}

// Makes the run's model and codes a zero filter-type byte and the first
// 463780 bytes of the training file (255 past its end), so every archive
// starts from the same trained model. The model keeps what this taught it;
// the coded bytes are dropped. Its tables are made once the training file is
// open. trainingChecksum receives the checksum of the 463780 bytes as coded.
Model primeModel(int level, uint64_t& trainingChecksum) {
  FILE* training = openTrainingFile();
  FILE* sink = openDiscardingSink();
  if (!sink) {
    std::fflush(stdout);
    std::fprintf(stderr, "Out of memory\n");
    std::exit(1);
  }
  ByteHasher hasher;
  std::printf(".");
  Model model(level);
  {
    ModelCoder coder(model, ModelCoder::kCompress, sink);
    coder.encodeByte(0);
    std::printf(".");
    for (int32_t i = 0; i < kTrainingBytes; i++) {
      int c = getc(training);
      if (c == EOF) c = 255;
      hasher.add(c);
      coder.encodeByte(c);
    }
    std::printf(".");
    coder.flush();
  }
  std::fclose(training);
  std::fclose(sink);
  std::printf("\n");
  trainingChecksum = hasher.digest();
  return model;
}

// The files to store, from the arguments or from standard input; folders
// stand for the files below them. `archive` is the archive being written.
// leftOut counts the names that were reported and left out.
std::vector<NameToStore> gatherNames(int argc, char** argv, int first, FILE* archive, int& leftOut) {
  struct stat archiveStat;
  const struct stat* self = fstat(fileno(archive), &archiveStat) == 0 ? &archiveStat : nullptr;
  std::vector<NameToStore> names;
  for (int i = first; i < argc; i++) leftOut += addNamesToStore(argv[i], self, names);
  if (first >= argc) {
    promptForNames();
    LineInfo info;
    while (const char* line = readLine(stdin, &info)) {
      if (info.length == 0) break;
      if (info.tooLong) {
        reportName(std::string(line) + "...", kNameTooLong);
        leftOut++;
        continue;
      }
      leftOut += addNamesToStore(std::string(line, info.length), self, names);
    }
  }
  return names;
}

// Examines every file and writes the header lines ordered by a key built
// from the examination: files of the same kind and dictionaries end up next
// to each other. Equal keys keep the input order. Returns where each stored
// file is read from, in header order (the files that cannot be opened are
// reported and left out). The terminator is written by the caller.
std::vector<std::string> writeHeader(FILE* archive, const std::vector<NameToStore>& names, Transform& transform) {
  std::multimap<int32_t, const NameToStore*> ordered;
  for (const NameToStore& name : names) {
    FILE* file = openForReading(name.source.c_str());
    const Analysis t = transform.examine(file);
    if (file) std::fclose(file);
    uint32_t key = (524271u - 16u * static_cast<uint32_t>(t.dictionaryIndex) -
                    128u * static_cast<uint32_t>(t.kind) -
                    static_cast<uint32_t>(t.shortDictionaryIndex)) *
                       2048u -
                   static_cast<uint32_t>(t.options);
    ordered.emplace(static_cast<int32_t>(key), &name);  // after all equal keys
  }
  int32_t sizeTotal = 0;
  std::vector<std::string> sources;
  for (const auto& entry : ordered) {
    const NameToStore& name = *entry.second;
    if (writeHeaderLine(archive, name.stored.c_str(), sizeTotal, name.source.c_str())) sources.push_back(name.source);
  }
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

// The dictionary files that the stream of the file in hand opened, as the
// dictionary loader tells them.
struct DictionaryUse {
  std::string name;  // without the directory
  bool found = false;
  uint64_t checksum = 0;
};
std::vector<DictionaryUse> dictionariesOfFile;

void noteDictionary(const char* path, FILE* file) {
  DictionaryUse use;
  const char* slash = std::strrchr(path, '/');
  // Dictionary names are matched without regard to case: kept in lower case.
  for (const char* p = slash ? slash + 1 : path; *p; p++) {
    use.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  }
  use.found = file != nullptr;
  if (file) {
    use.checksum = checksumOfStream(file);
    std::rewind(file);
  }
  dictionariesOfFile.push_back(use);
}

bool usesDictionaries(int filterType) { return filterType == 3 || filterType == 4; }

// Adds the dictionaries of a stored transformed file to the archive's
// list. False when a dictionary of that name was recorded with other bytes
// (it changed during the run).
bool recordDictionaries(ArchiveChecksums& checksums) {
  bool consistent = true;
  for (const DictionaryUse& use : dictionariesOfFile) {
    if (!use.found) continue;
    if (const DictionaryChecksum* known = checksums.findDictionary(use.name)) {
      if (known->checksum != use.checksum) consistent = false;
    } else {
      checksums.dictionaries.push_back({use.name, use.checksum});
    }
  }
  return consistent;
}

// Why the stream of the file in hand cannot be trusted because of its
// dictionaries (empty when it can): one missing, or one whose bytes differ
// from those the archive recorded.
std::string dictionaryProblem(const ArchiveChecksums* checksums) {
  for (const DictionaryUse& use : dictionariesOfFile) {
    if (!use.found) return "dictionary " + use.name + " is missing beside the program";
    if (!checksums) continue;
    const DictionaryChecksum* known = checksums->findDictionary(use.name);
    if (known && known->checksum != use.checksum) {
      return "dictionary " + use.name + " differs from the one the archive was made with";
    }
  }
  return std::string();
}

// Opens the archive being created under a temporary name beside its final
// one; the run removes it on any failure and renames it at the very end.
FILE* createArchive(const char* archiveName, std::string& temporaryPath) {
  FILE* archive = createTemporaryBeside(archiveName, temporaryPath);
  if (!archive) failWithSystemError(archiveName);
  watchTemporaryFile(kArchiveSlot, temporaryPath);
  return archive;
}

// Writes the trailer, makes the archive durable, closes it and gives it its
// final name, refusing to replace a file that appeared there meanwhile.
// Returns the archive's size.
int64_t finishArchive(FILE* archive, const char* archiveName, const std::string& temporaryPath,
                      const ArchiveChecksums& checksums) {
  writeTrailer(archive, checksums);
  checkArchiveWrites(archive, archiveName);
  const int64_t size = ftello(archive);
  if (fsync(fileno(archive)) != 0 && errno != EINVAL && errno != EROFS) failWithSystemError(archiveName);
  if (std::fclose(archive) != 0) failWithSystemError(archiveName);
  if (!renameWithoutReplacing(temporaryPath, archiveName)) {
    if (errno == EEXIST) {
      report("%s: a file of this name appeared during the run; it is not replaced, and no archive was made\n",
             archiveName);
      std::exit(1);
    }
    failWithSystemError(archiveName);
  }
  releaseTemporaryFile(kArchiveSlot);
  return size;
}

const char* checksumNote(TrailerStatus status) {
  switch (status) {
    case TrailerStatus::kAbsent:
      return "holds no checksums (made by an earlier writer): the files are not verified";
    case TrailerStatus::kUnknownVersion:
      return "holds checksums of a later record version: the files are not verified";
    default:
      return nullptr;
  }
}


const char kChecksumMismatch[] = "checksum mismatch";

// Why the decoded bytes of a file cannot be trusted (empty when they can):
// a dictionary problem, or a checksum that differs from the recorded one.
std::string verificationProblem(FilterType type, const DecodedFile& decoded, const ArchiveChecksums* checksums,
                                const uint64_t* expected) {
  std::string why;
  if (usesWordTransform(type)) why = dictionaryProblem(checksums);
  if (!why.empty() || !checksums) return why;
  if (!expected) return "no checksum recorded (the archive is damaged)";
  if (decoded.checksum != *expected) return kChecksumMismatch;
  return why;
}

// Decodes one stored file and extracts it, compares it with the file of
// that name, or skips it (a refused name, a file that cannot be created).
// checksums is null for an archive without them; expected is the file's
// recorded checksum. Returns false when the file was not extracted or
// compared identical.
bool restoreFile(Transform& transform, ModelCoder& coder, const std::string& name, int32_t size,
                 const ArchiveChecksums* checksums, const uint64_t* expected) {
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  // A damaged stream of an earlier file does not cut this one short.
  transform.transformError = false;
  std::unique_ptr<Filter> filter = transform.makeFilter(kind, &coder);

  const NameProblem problem = checkStoredName(name.c_str());
  if (problem != NameProblem::kNone) {
    reportName(name, (std::string("refused, ") + describeNameProblem(problem)).c_str());
    skipFile(*filter, size);
    return false;
  }
  if (FILE* existing = openBelowForReading(name.c_str())) {
    bool identical = false;
    const DecodedFile decoded = compareFile(*filter, existing, size, identical);
    std::fclose(existing);
    if (decoded.cutShort) return false;
    std::string why = verificationProblem(filter->type, decoded, checksums, expected);
    if (why == kChecksumMismatch) why += ": the archive's copy is damaged";
    if (!why.empty()) reportName(name, why.c_str());
    return identical && why.empty();
  }
  int error = errno;
  PendingFile pending;
  if (error != ENOENT || !pending.create(name.c_str())) {
    if (error == ENOENT) error = errno;
    if (error == ELOOP) {
      reportName(name, "refused, a symbolic link in the way is not followed");
    } else {
      reportSystemError(name, error);
    }
    skipFile(*filter, size);
    return false;
  }
  watchTemporaryFile(kExtractionSlot, pending.tempPath());
  const DecodedFile decoded = extractFile(*filter, pending.stream(), size);
  const std::string why =
      decoded.cutShort ? std::string() : verificationProblem(filter->type, decoded, checksums, expected);
  bool extracted = false;
  if (decoded.cutShort || !why.empty()) {
    pending.discard();
    std::printf("not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
  } else if (decoded.writeError) {
    pending.discard();
    std::printf("not extracted\n");
    reportSystemError(name, decoded.writeError);
  } else if (!pending.commit()) {
    error = errno;
    std::printf("not extracted\n");
    reportSystemError(name, error);
  } else {
    std::printf("extracted  \n");
    extracted = true;
  }
  releaseTemporaryFile(kExtractionSlot);
  return extracted;
}

}  // namespace

int runArchiver(int argc, char** argv) {
  const auto startTime = std::chrono::steady_clock::now();
  if (argc < 2) {
    printUsage();
    return 0;
  }
  if (printInformation(argv[1])) return 0;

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
  bool failed = false;  // a file was left out, skipped, refused, differed or failed

  // The mode is decided by the final name; a created archive is written
  // under a temporary name and takes the final one only when complete.
  Transform transform;
  bool createMode = false;
  std::string temporaryPath;
  std::vector<std::string> sources;  // create mode: where each stored file is read from
  FILE* archive = std::fopen(archiveName, "rb");
  if (archive) {
    reportIgnoredNames(archiveName, argc - arg - 1, argv + arg + 1);
  } else {
    createMode = true;
    archive = createArchive(archiveName, temporaryPath);
    std::fprintf(archive, "%s -%c\r\n", "lumex", levelChar);
    int leftOut = 0;
    const std::vector<NameToStore> names =
        withoutTrainingFile(gatherNames(argc, argv, arg + 1, archive, leftOut), findTrainingFile());
    sources = writeHeader(archive, names, transform);
    if (sources.empty()) {
      report("%s: no file to store, so no archive is created\n", archiveName);
      std::exit(1);
    }
    if (leftOut > 0 || sources.size() < names.size()) failed = true;
    putc(kHeaderTerminator, archive);
    checkArchiveWrites(archive, archiveName);
    std::rewind(archive);
  }

  LineInfo magicInfo;
  const char* magic = readLine(archive, &magicInfo);
  if (!isMagicLine(magic) || magicInfo.tooLong) {
    report("%s: not a lumex file\n", archiveName);
    return 1;
  }
  const int level = levelOfMagicLine(magic);
  int64_t headerPosition = ftello(archive);

  transform.dictionaryObserver = noteDictionary;
  uint64_t trainingChecksum = 0;
  Model model = primeModel(level, trainingChecksum);

  int64_t dataStart = 0, dataEnd = -1;
  ArchiveChecksums checksums;
  TrailerStatus trailer = TrailerStatus::kAbsent;
  if (createMode) {
    fseeko(archive, 0, SEEK_END);
    dataStart = ftello(archive);
  } else {
    int c;
    while ((c = getc(archive)) != kHeaderTerminator) {
      if (c == EOF) {
        report("Archive %s is incomplete\n", archiveName);
        return 1;
      }
    }
    dataStart = ftello(archive);
    checkHeader(archive, headerPosition, archiveName);
    int64_t trailerStart = -1;
    int version = 0;
    trailer = readTrailer(archive, dataStart, checksums, trailerStart, version);
    if (trailer == TrailerStatus::kDamaged) {
      report("%s: the archive's checksum record is damaged; nothing is extracted\n", archiveName);
      return 1;
    }
    if (trailer != TrailerStatus::kAbsent) {
      dataEnd = trailerStart;
    } else {
      fseeko(archive, 0, SEEK_END);
      dataEnd = ftello(archive);
    }
    fseeko(archive, dataStart, SEEK_SET);
  }
  const bool verified = trailer == TrailerStatus::kFound;
  if (verified && trainingChecksum != checksums.training) {
    // At level 0 the stored bytes do not depend on the model.
    if (level == 0) {
      std::printf("%s differs from the training file %s was made with; level 0 does not use it\n",
                  kTrainingName, archiveName);
    } else {
      report("%s differs from the training file %s was made with; nothing is extracted\n", kTrainingName,
             archiveName);
      return 1;
    }
  }
  if (!createMode && !verified) std::printf("%s %s\n", archiveName, checksumNote(trailer));

  fseeko(archive, dataStart, SEEK_SET);
  ModelCoder coder(model, createMode ? ModelCoder::kCompress : ModelCoder::kDecompress, archive,
                   dataEnd < 0 ? -1 : dataEnd - dataStart);
  int64_t dataPosition = ftello(archive);
  int32_t sizeTotal = 0;
  size_t fileIndex = 0;
  bool truncated = false;

  fseeko(archive, headerPosition, SEEK_SET);
  LineInfo lineInfo;
  while (const char* line = readLine(archive, &lineInfo)) {
    const int32_t size = parseSize(line);
    const std::string name = parseName(line);
    sizeTotal = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal) + static_cast<uint32_t>(size));
    if (const char* damage = headerLineDamage(lineInfo, size, sizeTotal)) failDamagedHeader(archiveName, damage);
    std::printf("%ld\t%s", static_cast<long>(size), printableName(name).c_str());
    std::printf(": ");
    startFileProgress(size, printableName(name).c_str());

    headerPosition = ftello(archive);
    fseeko(archive, dataPosition, SEEK_SET);
    dictionariesOfFile.clear();
    if (createMode) {
      const char* source = fileIndex < sources.size() ? sources[fileIndex].c_str() : name.c_str();
      FILE* file = openForReading(source);
      if (!file) {
        reportNameError(source);
        std::exit(1);
      }
      std::unique_ptr<Filter> filter = transform.makeFilter(transform.examine(file), &coder);
      const StoredFile stored = compressFile(*filter, file, size);
      std::fclose(file);
      if (stored.writeFailed) checkArchiveWrites(archive, archiveName);
      checksums.files.push_back(stored.checksum);
      if (usesDictionaries(stored.storedType) && !recordDictionaries(checksums)) {
        reportName(source, "a dictionary changed while the archive was made");
        std::exit(1);
      }
      std::printf(" -> %4ld   \n", static_cast<long>(ftello(archive) - dataPosition));
      if (stored.sizeChanged) {
        reportName(source, ("changed size while it was archived; stored as " + std::to_string(size) + " bytes").c_str());
        failed = true;
      }
      checkArchiveWrites(archive, archiveName);
      fileIndex++;
    } else {
      const uint64_t* expected =
          verified && fileIndex < checksums.files.size() ? &checksums.files[fileIndex] : nullptr;
      if (!restoreFile(transform, coder, name, size, verified ? &checksums : nullptr, expected)) failed = true;
      if (coder.streamCutShort()) {
        report("%s: the archive is truncated: its coded data ends inside %s\n", archiveName,
               printableName(name).c_str());
        truncated = true;
        failed = true;
      }
      fileIndex++;
    }
    dataPosition = ftello(archive);
    fseeko(archive, headerPosition, SEEK_SET);
    if (truncated) break;
  }

  fseeko(archive, dataPosition, SEEK_SET);
  if (createMode) {
    coder.flush();
    checksums.training = trainingChecksum;
  } else if (!truncated) {
    if (coder.streamCutShort()) {
      report("%s: the archive is truncated\n", archiveName);
      failed = true;
    } else if (coder.bytesLeft() > 0) {
      report("%s: the coded data goes on after the last file; the archive is damaged\n", archiveName);
      failed = true;
    } else if (verified && fileIndex != checksums.files.size()) {
      report("%s: the header lists %ld files, the checksums %ld; the archive is damaged\n", archiveName,
             static_cast<long>(fileIndex), static_cast<long>(checksums.files.size()));
      failed = true;
    }
  }
  if (!createMode && arg + 1 < argc) std::printf("No more files to extract\n");

  fseeko(archive, 0, SEEK_END);
  int64_t archiveSize = ftello(archive);
  if (createMode) {
    archiveSize = finishArchive(archive, archiveName, temporaryPath, checksums);
    archive = nullptr;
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
                static_cast<int>(model.memory().peak / 1024));
  }
  std::printf("\n");
  if (archive) std::fclose(archive);
  return failed ? 1 : 0;
}

}  // namespace lumex
