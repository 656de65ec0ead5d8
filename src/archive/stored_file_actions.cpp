// What becomes of one decoded stored file: extracted (to a file or into
// memory), compared with the file of its name, tested against its checksum,
// or skipped; and why its decoded bytes cannot be trusted.
#include "archive/archive_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/confined_path.h"
#include "archive/memory_files.h"
#include "archive/run_failure.h"
#include "coding/run_messages.h"
#include "transform/filter.h"
#include "transform/printable_name.h"

namespace lumex {

namespace {

const char kChecksumMismatch[] = "checksum mismatch";

}  // namespace

// The result of a file written out: without checksums to check it with,
// it says so.
void ArchiveRun::noteExtracted() const { note(verified() ? "extracted  \n" : "extracted, not verifiable\n"); }

// Extracts, compares or tests one stored file, and stops the loop when the
// coded data ended inside it.
void ArchiveRun::decodeEntry(const std::string& name, int32_t size) {
  const uint64_t* expected =
      verified() && fileIndex_ < checksums_.files.size() ? &checksums_.files[fileIndex_] : nullptr;
  const bool good =
      options_.mode == ArchiveMode::kTest ? testFile(name, size, expected) : restoreFile(name, size, expected);
  if (!good) failed_ = true;
  if (coder_->streamCutShort()) {
    // With the checksum record found at the end, the archive has its full
    // length: the coded data itself is damaged.
    error(verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                      : "%s: the archive is cut short: its coded data ends inside %s\n",
           shownName(), printableName(name).c_str());
    truncated_ = true;
    failed_ = true;
  }
}

// Why the decoded bytes of a file cannot be trusted (empty when they can):
// a dictionary problem, or a checksum that differs from the recorded one.
// expected is the file's recorded checksum (null when none is).
std::string ArchiveRun::verificationProblem(FilterType type, const DecodedFile& decoded,
                                            const uint64_t* expected) const {
  const ArchiveChecksums* checksums = verified() ? &checksums_ : nullptr;
  std::string why;
  if (decoded.scratchError) {
    return std::string("its decoded data could not be kept: ") + std::strerror(decoded.scratchError);
  }
  if (usesWordTransform(type)) why = dictionaries_.problem(checksums);
  if (!why.empty() || !checksums) return why;
  if (!expected) return "no checksum recorded (the archive is damaged)";
  if (decoded.checksum != *expected) return kChecksumMismatch;
  return why;
}

// Decodes one stored file and extracts it, compares it with the file of
// that name, or skips it (a refused name, a file that cannot be created).
// Returns false when the file was not extracted or compared identical.
bool ArchiveRun::restoreFile(const std::string& name, int32_t size, const uint64_t* expected) {
  const FilterType kind = static_cast<FilterType>(coder_->decodeByte());
  // A damaged stream of an earlier file does not cut this one short.
  transform_.transformError = false;
  std::unique_ptr<Filter> filter = transform_.makeFilter(kind, coder_.get());

  if (const char* refusal = names_.refusal(name)) {
    reportName(name, (std::string("refused, ") + refusal).c_str());
    skipFile(*filter, size);
    reporter_.fileResult(FileStatus::kSkipped);
    return false;
  }
  if (inMemory()) return extractToMemory(*filter, name, size, expected);
  if (FILE* existing = openBelowForReading(name.c_str())) return compareWith(*filter, existing, name, size, expected);
  return extractTo(*filter, name, size, expected);
}

bool ArchiveRun::compareWith(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                             const uint64_t* expected) {
  bool identical = false;
  const DecodedFile decoded = compareFile(filter, existing, size, identical);
  std::fclose(existing);
  if (decoded.cutShort) {
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  std::string why = verificationProblem(filter.type, decoded, expected);
  if (why == kChecksumMismatch) why += ": the archive's copy is damaged";
  if (!why.empty()) reportName(name, why.c_str());
  const bool good = identical && why.empty();
  reporter_.fileResult(good ? FileStatus::kIdentical : !identical && why.empty() ? FileStatus::kDiffers : FileStatus::kFailed);
  return good;
}

// Extracts under a temporary name beside the stored one, which the file
// gets only once its bytes are verified and written.
bool ArchiveRun::extractTo(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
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
    reporter_.fileResult(FileStatus::kSkipped);
    return false;
  }
  TemporaryFileWatch watch(pending.tempPath());
  const DecodedFile decoded = extractFile(filter, pending.stream(), size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  if (decoded.cutShort || !why.empty()) {
    pending.discard();
    note(decoded.cutShort ? "incomplete, not extracted\n" : "not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter_.fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  if (decoded.writeError) {
    pending.discard();
    note("not extracted\n");
    reportSystemError(name, decoded.writeError);
    reporter_.fileResult(FileStatus::kNotExtracted);
    return false;
  }
  if (restorer_ && fileIndex_ < checksums_.metadata.files.size()) {
    // Mode and time once every byte is out of the stream's buffer, so
    // that no later write changes the time again.
    if (std::fflush(pending.stream()) != 0 ||
        !restoreFileMetadata(fileno(pending.stream()), checksums_.metadata.files[fileIndex_], restoreMask_)) {
      reportName(name, (std::string("its mode or time cannot be set: ") + std::strerror(errno)).c_str());
      failed_ = true;
    }
  }
  if (!pending.commit()) {
    error = errno;
    note("not extracted\n");
    reportSystemError(name, error);
    reporter_.fileResult(FileStatus::kNotExtracted);
    return false;
  }
  noteExtracted();
  reporter_.fileResult(FileStatus::kExtracted);
  return true;
}

// Extracts into memory: the file is added to the output once verified.
bool ArchiveRun::extractToMemory(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  FILE* out = memoryFile(std::string());
  if (!out) failWithSystemError(name.c_str());
  const DecodedFile decoded = extractFile(filter, out, size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  std::string bytes;
  const bool kept = !decoded.cutShort && why.empty() && !decoded.writeError && readAll(out, bytes);
  std::fclose(out);
  if (!kept) {
    note(decoded.cutShort ? "incomplete, not extracted\n" : "not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter_.fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  memory_.output->push_back({name, std::move(bytes)});
  noteExtracted();
  reporter_.fileResult(FileStatus::kExtracted);
  return true;
}

// Decodes one stored file and checks it against its checksum, writing
// nothing: "verified", or "decoded" for an archive without checksums.
bool ArchiveRun::testFile(const std::string& name, int32_t size, const uint64_t* expected) {
  const FilterType kind = static_cast<FilterType>(coder_->decodeByte());
  transform_.transformError = false;
  std::unique_ptr<Filter> filter = transform_.makeFilter(kind, coder_.get());
  const char* refusal = names_.refusal(name);
  const DecodedFile decoded = decodeFile(*filter, size);
  if (decoded.cutShort) {
    note("incomplete\n");
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  if (refusal) {
    // Extraction refuses the name: the test fails with the same words.
    note("not extractable\n");
    reportName(name, (std::string("refused, ") + refusal).c_str());
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  const std::string why = verificationProblem(filter->type, decoded, expected);
  if (!why.empty()) {
    note("not verified\n");
    reportName(name, why.c_str());
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  note(verified() ? "verified\n" : "decoded\n");
  reporter_.fileResult(verified() ? FileStatus::kVerified : FileStatus::kDecoded);
  return true;
}

// The folders and links of the metadata, after every file: extraction
// makes them and sets the folders' modes and times; -t checks their names
// as extraction would and writes nothing.
void ArchiveRun::restoreEntries() {
  if (!verified() || !checksums_.metadata.present || checksums_.metadata.entries.empty()) return;
  const bool write = options_.mode != ArchiveMode::kTest && !inMemory();
  EntryRestorer own(checksums_.metadata.entries, restoreMask_);
  EntryRestorer& restorer = restorer_ ? *restorer_ : own;
  size_t made = 0;
  for (const EntryProblem& p : restorer.finish(names_, write, made)) {
    reportName(p.name, p.phrase.c_str());
    failed_ = true;
  }
  if (write && made > 0) note("folders and links made: %zu\n", made);
}

}  // namespace lumex
