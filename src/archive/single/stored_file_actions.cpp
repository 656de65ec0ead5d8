// What becomes of one decoded stored file: extracted (to a file or into
// memory), compared with the file of its name, tested against its checksum,
// or skipped; and why its decoded bytes cannot be trusted.
#include "archive/single/archive_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/files/confined_path.h"
#include "archive/files/memory_files.h"
#include "archive/report/run_failure.h"
#include "archive/files/temporary_files.h"
#include "coding/byte_stream.h"
#include "common/run_messages.h"
#include "transform/filter.h"
#include "common/printable_name.h"
#include "transform/scratch_stream.h"

namespace lumex {

namespace {

const char kChecksumMismatch[] = "checksum mismatch";

}  // namespace

// The result of a file written out: without checksums to check it with,
// it says so.
void ArchiveReader::noteExtracted() const { note(verified() ? "extracted  \n" : "extracted, not verifiable\n"); }

// Extracts, compares or tests one stored file, and stops the loop when the
// coded data ended inside it.
void ArchiveReader::decodeEntry(const std::string& name, int32_t size) {
  const uint64_t* expected = checksums_.expected(entries_.current());
  const bool good =
      options_.mode == ArchiveMode::kTest ? testFile(name, size, expected) : restoreFile(name, size, expected);
  if (!good) outcome_.fileFailed();
  if (coding_.coder().streamCutShort()) {
    // With the checksum record found at the end, the archive has its full
    // length: the coded data itself is damaged.
    error(verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                      : "%s: the archive is cut short: its coded data ends inside %s\n",
           shownName(), printableName(name).c_str());
    truncated_ = true;
    outcome_.fileFailed();
  }
}

// Why the decoded bytes of a file cannot be trusted (empty when they can):
// a dictionary problem, or a checksum that differs from the recorded one.
// expected is the file's recorded checksum (null when none is).
std::string ArchiveReader::verificationProblem(FilterType type, const DecodedFile& decoded,
                                            const uint64_t* expected) const {
  const ArchiveChecksums* checksums = checksums_.trusted();
  std::string why;
  if (decoded.scratchError) {
    return std::string("its decoded data could not be kept: ") + std::strerror(decoded.scratchError);
  }
  if (usesWordTransform(type)) why = coding_.dictionaries().problem(checksums);
  if (!why.empty() || !checksums) return why;
  if (!expected) return "no checksum recorded (the archive is damaged)";
  if (decoded.checksum != *expected) return kChecksumMismatch;
  return why;
}

// Decodes one stored file and extracts it, compares it with the file of
// that name, or skips it (a refused name, a file that cannot be created).
// Returns false when the file was not extracted or compared identical.
bool ArchiveReader::restoreFile(const std::string& name, int32_t size, const uint64_t* expected) {
  ModelCoder& coder = coding_.coder();
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  // A damaged stream of an earlier file does not cut this one short.
  coding_.transform().transformError = false;
  std::unique_ptr<Filter> filter = coding_.transform().makeFilter(kind, &coder);

  if (const char* refusal = names_.refusal(name)) {
    reportName(name, (std::string("refused, ") + refusal).c_str());
    skipFile(*filter, size);
    reporter().fileResult(FileStatus::kSkipped);
    return false;
  }
  if (inMemory()) return extractToMemory(*filter, name, size, expected);
  if (options_.output) return extractToOutput(*filter, name, size, expected);
  if (FILE* existing = openBelowForReading(name.c_str())) {
    if (options_.force) return replaceIfDiffers(*filter, existing, name, size, expected);
    return compareWith(*filter, existing, name, size, expected);
  }
  return extractTo(*filter, name, size, expected);
}

// Decodes one stored file into a scratch stream (in memory up to a bound,
// spilled beside the archive beyond it) and verifies it: the stream,
// rewound, when every byte can be trusted; nullptr after the file's
// failure is reported and its result given.
FILE* ArchiveReader::decodeVerified(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  FILE* scratch = openScratchStream(filter.scratchFolder, filter.scratchMemoryBound);
  if (!scratch) {
    const int error = errno;
    skipFile(filter, size);
    reportSystemError(name, error);
    reporter().fileResult(FileStatus::kNotExtracted);
    return nullptr;
  }
  const DecodedFile decoded = extractFile(filter, scratch, size);
  std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  if (why.empty() && decoded.writeError) {
    why = std::string("its decoded data could not be kept: ") + std::strerror(decoded.writeError);
  }
  if (decoded.cutShort || !why.empty()) {
    std::fclose(scratch);
    note("not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter().fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return nullptr;
  }
  std::rewind(scratch);
  return scratch;
}

// Extracts to the run's output stream: each file's bytes are written only
// once the whole file is verified. After a file that fails nothing more is
// written, so what the stream holds is always a verified start of the
// archive's files.
bool ArchiveReader::extractToOutput(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  if (!verified() && !outputUnverifiedSaid_) {
    outputUnverifiedSaid_ = true;
    warning("%s holds no checksums: the bytes written to the output could not be verified\n", shownName());
  }
  if (outputStopped_) {
    skipFile(filter, size);
    reporter().fileResult(FileStatus::kSkipped);
    return false;
  }
  FILE* scratch = decodeVerified(filter, name, size, expected);
  if (!scratch) {
    outputStopped_ = true;
    warning("%s: nothing after it is written to the output\n", printableName(name).c_str());
    return false;
  }
  const int copyError = copyStream(scratch, options_.output);
  std::fclose(scratch);
  if (copyError || std::fflush(options_.output) != 0 || std::ferror(options_.output)) {
    note("not written\n");
    error("%s: the output could not be written: %s\n", printableName(name).c_str(),
          std::strerror(copyError ? copyError : errno ? errno : EIO));
    reporter().fileResult(FileStatus::kNotExtracted);
    failRun();
  }
  note("written\n");
  reporter().fileResult(FileStatus::kExtracted);
  return true;
}

// Extraction with force over an existing file: the stored file is decoded
// and verified first; an identical file is left as it is, one that differs
// is replaced (the stored bytes go under a temporary name beside it, which
// is then renamed over it).
bool ArchiveReader::replaceIfDiffers(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                                  const uint64_t* expected) {
  FILE* scratch = decodeVerified(filter, name, size, expected);
  if (!scratch) {
    std::fclose(existing);
    return false;
  }
  FileSource theirs(existing);
  FileSource ours(scratch);
  bool identical = true;
  for (int a, b; identical;) {
    a = theirs.get();
    b = ours.get();
    identical = a == b;
    if (a < 0 || b < 0) break;
  }
  const int readError = theirs.error();
  std::fclose(existing);
  if (identical && !readError) {
    std::fclose(scratch);
    note("identical  \n");
    reporter().fileResult(FileStatus::kIdentical);
    return true;
  }
  std::rewind(scratch);
  PendingFile pending;
  int error = pending.create(name.c_str()) ? 0 : errno;
  TemporaryFileWatch watch;
  if (!error) watch = TemporaryFileWatch(pending.tempPath());
  if (!error) error = copyStream(scratch, pending.stream());
  std::fclose(scratch);
  if (!error) restoreMetadata(pending.stream(), name);
  if (!error && !pending.commit(true)) error = errno;
  if (error) {
    pending.discard();
    note("not extracted\n");
    reportSystemError(name, error);
    reporter().fileResult(FileStatus::kNotExtracted);
    return false;
  }
  note("replaced   \n");
  reporter().fileResult(FileStatus::kExtracted);
  return true;
}

bool ArchiveReader::compareWith(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                             const uint64_t* expected) {
  bool identical = false;
  const DecodedFile decoded = compareFile(filter, existing, size, identical);
  std::fclose(existing);
  if (decoded.cutShort) {
    reporter().fileResult(FileStatus::kFailed);
    return false;
  }
  std::string why = verificationProblem(filter.type, decoded, expected);
  if (why == kChecksumMismatch) why += ": the archive's copy is damaged";
  if (!why.empty()) reportName(name, why.c_str());
  const bool good = identical && why.empty();
  reporter().fileResult(good ? FileStatus::kIdentical : !identical && why.empty() ? FileStatus::kDiffers : FileStatus::kFailed);
  return good;
}

// Gives the file being written the stored file's mode and time, once every
// byte is out of the stream's buffer, so that no later write changes the
// time again. A failure is reported and fails the run; the file is kept.
void ArchiveReader::restoreMetadata(FILE* written, const std::string& name) {
  const std::vector<FileMetadata>& files = checksums_.record().metadata.files;
  const size_t index = entries_.current();
  if (!restorer_ || index >= files.size()) return;
  if (std::fflush(written) != 0 || !restoreFileMetadata(fileno(written), files[index], restoreMask_)) {
    reportName(name, (std::string("its mode or time cannot be set: ") + std::strerror(errno)).c_str());
    outcome_.fileFailed();
  }
}

// Extracts under a temporary name beside the stored one, which the file
// gets only once its bytes are verified and written.
bool ArchiveReader::extractTo(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  int error = errno;  // of the attempt to open name for comparison
  PendingFile pending;
  if (error != ENOENT || !pending.create(name.c_str())) {
    if (error == ENOENT) error = errno;
    if (error == ELOOP) {
      reportName(name, "refused, a symbolic link in the way is not followed");
    } else {
      reportSystemError(name, error);
    }
    skipFile(filter, size);
    reporter().fileResult(FileStatus::kSkipped);
    return false;
  }
  TemporaryFileWatch watch(pending.tempPath());
  const DecodedFile decoded = extractFile(filter, pending.stream(), size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  if (decoded.cutShort || !why.empty()) {
    pending.discard();
    note(decoded.cutShort ? "incomplete, not extracted\n" : "not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter().fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  if (decoded.writeError) {
    pending.discard();
    note("not extracted\n");
    reportSystemError(name, decoded.writeError);
    reporter().fileResult(FileStatus::kNotExtracted);
    return false;
  }
  restoreMetadata(pending.stream(), name);
  if (!pending.commit()) {
    error = errno;
    note("not extracted\n");
    reportSystemError(name, error);
    reporter().fileResult(FileStatus::kNotExtracted);
    return false;
  }
  noteExtracted();
  reporter().fileResult(FileStatus::kExtracted);
  return true;
}

// Extracts into memory: the file is added to the output once verified.
bool ArchiveReader::extractToMemory(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  FILE* out = memoryFile(std::string());
  if (!out) failWithSystemError(name);
  const DecodedFile decoded = extractFile(filter, out, size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  std::string bytes;
  const bool kept = !decoded.cutShort && why.empty() && !decoded.writeError && readAll(out, bytes);
  std::fclose(out);
  if (!kept) {
    note(decoded.cutShort ? "incomplete, not extracted\n" : "not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter().fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  memory_.output->push_back({name, std::move(bytes)});
  noteExtracted();
  reporter().fileResult(FileStatus::kExtracted);
  return true;
}

// Decodes one stored file and checks it against its checksum, writing
// nothing: "verified", or "decoded" for an archive without checksums.
bool ArchiveReader::testFile(const std::string& name, int32_t size, const uint64_t* expected) {
  ModelCoder& coder = coding_.coder();
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  coding_.transform().transformError = false;
  std::unique_ptr<Filter> filter = coding_.transform().makeFilter(kind, &coder);
  const char* refusal = names_.refusal(name);
  const DecodedFile decoded = decodeFile(*filter, size);
  if (decoded.cutShort) {
    note("incomplete\n");
    reporter().fileResult(FileStatus::kFailed);
    return false;
  }
  if (refusal) {
    // Extraction refuses the name: the test fails with the same words.
    note("not extractable\n");
    reportName(name, (std::string("refused, ") + refusal).c_str());
    reporter().fileResult(FileStatus::kFailed);
    return false;
  }
  const std::string why = verificationProblem(filter->type, decoded, expected);
  if (!why.empty()) {
    note("not verified\n");
    reportName(name, why.c_str());
    reporter().fileResult(FileStatus::kFailed);
    return false;
  }
  note(verified() ? "verified\n" : "decoded\n");
  reporter().fileResult(verified() ? FileStatus::kVerified : FileStatus::kDecoded);
  return true;
}

// The folders and links of the metadata, after every file: extraction
// makes them and sets the folders' modes and times; -t checks their names
// as extraction would and writes nothing.
void ArchiveReader::restoreEntries() {
  const ArchiveMetadata& metadata = checksums_.record().metadata;
  if (!verified() || !metadata.present || metadata.entries.empty()) return;
  const bool write = options_.mode != ArchiveMode::kTest && !inMemory();
  EntryRestorer own(metadata.entries, restoreMask_);
  EntryRestorer& restorer = restorer_ ? *restorer_ : own;
  size_t made = 0;
  for (const EntryProblem& p : restorer.finish(names_, write, made)) {
    reportName(p.name, p.phrase.c_str());
    outcome_.fileFailed();
  }
  if (write && made > 0) note("folders and links made: %zu\n", made);
}

}  // namespace lumex
