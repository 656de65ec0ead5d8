#include "archive/files/stored_file_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "archive/files/entry_restore.h"
#include "archive/files/file_operations.h"
#include "archive/files/metadata_compare.h"
#include "common/printable_name.h"
#include "transform/scratch_stream.h"

namespace lumex {

namespace {

const char kChecksumMismatch[] = "checksum mismatch";
const char kNotKept[] = "its decoded data could not be kept: ";

bool writeAt(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// The code of a system error while a file is written.
ErrorCode writeCode(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? ErrorCode::kNoSpace : ErrorCode::kCannotWrite;
}

}  // namespace

std::unique_ptr<StoredFileSink> StoredFileActions::begin(const std::string& name, uint64_t size,
                                                         const uint64_t* checksum, const FileMetadata* metadata,
                                                         int64_t number) {
  std::unique_ptr<StoredFileSink> sink(new StoredFileSink(*this, name, size, checksum, metadata, number));
  sink->begin();
  return sink;
}

StoredFileSink::StoredFileSink(StoredFileActions& run, const std::string& name, uint64_t size,
                               const uint64_t* checksum, const FileMetadata* metadata, int64_t number)
    : run_(run),
      name_(name),
      size_(size),
      hasChecksum_(checksum != nullptr),
      checksum_(checksum ? *checksum : 0),
      hasMetadata_(metadata != nullptr),
      metadata_(metadata ? *metadata : FileMetadata()),
      number_(number) {}

StoredFileSink::~StoredFileSink() {
  if (existing_ >= 0) close(existing_);
  if (scratch_) std::fclose(scratch_);
}

// Decides the file's action: a refused name is skipped; -t tests; -c and
// memory gather the bytes until they are verified; an existing file is
// compared (and with force, the stored one is written beside it); else
// the file is written under a temporary name beside its own.
void StoredFileSink::begin() {
  const SinkSettings& s = run_.settings_;
  if (hasChecksum_) sum_ = std::make_unique<ByteHasher>();
  if (const char* refusal = run_.names_.refusal(name_)) {
    kind_ = Kind::kSkip;
    skipped_ = std::string("refused, ") + refusal;
    skipCode_ = ErrorCode::kNameRefused;
    return;
  }
  if (s.test) return;
  if (s.memory) {
    kind_ = Kind::kMemory;
    return;
  }
  if (s.output) {
    kind_ = Kind::kOutput;
    if (run_.outputStopped_) {
      kind_ = Kind::kSkip;  // a file before it failed: said once, with that file
      return;
    }
    scratch_ = openScratchStream(s.scratchFolder);
    if (!scratch_) writeError_ = errno;
    return;
  }
  int error = ENOENT;
  if (FILE* existing = openBelowForReading(name_.c_str())) {
    existing_ = dup(fileno(existing));
    std::fclose(existing);
    kind_ = Kind::kCompare;
    if (!s.force) return;
  } else {
    error = errno;
  }
  // With force an existing file is compared while the stored one is
  // written beside it, and replaced only when they differ.
  kind_ = Kind::kExtract;
  pending_ = std::make_unique<PendingFile>();
  if (error != ENOENT || !pending_->create(name_.c_str())) {
    if (error == ENOENT) error = errno;
    kind_ = Kind::kSkip;
    pending_.reset();
    if (existing_ >= 0) close(existing_);
    existing_ = -1;
    skipped_ = error == ELOOP ? std::string("refused, a symbolic link in the way is not followed")
                              : std::string(std::strerror(error));
    skipCode_ = error == ELOOP ? ErrorCode::kNameRefused : writeCode(error);
    return;
  }
  watch_ = TemporaryFileWatch(pending_->tempPath());
}

void StoredFileSink::take(const uint8_t* data, size_t n) {
  if (kind_ == Kind::kSkip) return;
  if (sum_) sum_->add(data, n);
  if (existing_ >= 0 && !differs_) compare(data, n);
  if (!writeError_) {
    if (kind_ == Kind::kExtract) {
      if (!writeAt(fileno(pending_->stream()), offset_, data, n)) writeError_ = errno;
    } else if (kind_ == Kind::kOutput) {
      if (std::fwrite(data, 1, n, scratch_) != n) writeError_ = errno ? errno : EIO;
    } else if (kind_ == Kind::kMemory) {
      bytes_.append(reinterpret_cast<const char*>(data), n);
    }
  }
  offset_ += n;
}

// Compares the bytes with the existing file's at the same offset, up to
// the first difference (a byte past the file's end is -1).
void StoredFileSink::compare(const uint8_t* data, size_t n) {
  uint8_t theirs[1 << 16];
  for (size_t done = 0; done < n;) {
    const size_t k = std::min(sizeof theirs, n - done);
    ssize_t got;
    do {
      got = pread(existing_, theirs, k, static_cast<off_t>(offset_ + done));
    } while (got < 0 && errno == EINTR);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t i = 0; i < k; i++) {
      const int a = i < have ? theirs[i] : -1;
      if (a != data[done + i]) {
        differs_ = true;
        differsAt_ = static_cast<int64_t>(offset_ + done + i);
        fileByte_ = a;
        archiveByte_ = data[done + i];
        return;
      }
    }
    done += k;
  }
}

bool StoredFileSink::longerThanStored() const {
  struct stat st;
  return existing_ >= 0 && fstat(existing_, &st) == 0 && static_cast<uint64_t>(st.st_size) > size_;
}

void StoredFileSink::say(SinkResult& r, const std::string& why, ErrorCode code, MessageLevel level) const {
  r.messages.push_back({level, printableName(name_) + ": " + why});
  if (r.file.error == ErrorCode::kNone) r.file.error = code;
}

SinkResult StoredFileSink::finish(const DecodedTrust& trust) {
  SinkResult r;
  std::string why = trust.cutShort ? std::string() : trust.problem;
  bool copyDamaged = trust.copyDamaged;
  whyCode_ = trust.code;
  if (!trust.cutShort && why.empty() && sum_ && sum_->digest() != checksum_) {
    why = kChecksumMismatch;
    copyDamaged = true;
    whyCode_ = ErrorCode::kDamagedArchive;
  }
  sum_.reset();
  DecodedTrust seen = trust;
  seen.copyDamaged = copyDamaged;
  switch (kind_) {
    case Kind::kSkip: finishSkip(r, trust); break;
    case Kind::kTest: finishTest(r, seen, why); break;
    case Kind::kCompare: finishCompare(r, seen, why); break;
    case Kind::kExtract: finishExtract(r, seen, why); break;
    case Kind::kOutput: finishOutput(r, seen, why); break;
    case Kind::kMemory: finishMemory(r, seen, why); break;
  }
  if (trust.cutShort && r.file.error == ErrorCode::kNone && !r.good) r.file.error = ErrorCode::kCutShort;
  if (existing_ >= 0) close(existing_);
  existing_ = -1;
  if (scratch_) std::fclose(scratch_);
  scratch_ = nullptr;
  watch_.release();
  return r;
}

void StoredFileSink::finishSkip(SinkResult& r, const DecodedTrust& trust) {
  const bool test = run_.settings_.test;
  if (test && trust.cutShort) {
    r.file.status = FileStatus::kFailed;
    r.file.result = FileResult::kIncomplete;
    return;
  }
  if (!skipped_.empty()) {
    say(r, skipped_, skipCode_);
    r.messages.back().beforeResult = true;
  }
  r.file.status = test ? FileStatus::kFailed : FileStatus::kSkipped;
  r.file.result = test ? FileResult::kNotExtractable : FileResult::kSkipped;
}

void StoredFileSink::finishTest(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  if (trust.cutShort) {
    r.file.status = FileStatus::kFailed;
    r.file.result = FileResult::kIncomplete;
    return;
  }
  if (!why.empty()) {
    say(r, why, whyCode_);
    r.file.status = FileStatus::kFailed;
    r.file.result = FileResult::kNotVerified;
    return;
  }
  const bool verifiable = run_.settings_.verifiable;
  r.good = true;
  r.file.status = verifiable ? FileStatus::kVerified : FileStatus::kDecoded;
  r.file.result = verifiable ? FileResult::kVerified : FileResult::kDecoded;
}

void StoredFileSink::finishCompare(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  const bool longer = !differs_ && longerThanStored();
  r.file.result = differs_ ? FileResult::kDiffersAt
             : trust.cutShort ? FileResult::kIncompleteNotCompared
             : longer         ? FileResult::kLonger
                              : FileResult::kIdentical;
  r.file.differsAt = differsAt_;
  r.file.fileByte = fileByte_;
  r.file.archiveByte = archiveByte_;
  if (trust.cutShort) {
    r.file.status = FileStatus::kFailed;
    return;
  }
  if (!why.empty()) say(r, trust.copyDamaged ? why + ": the archive's copy is damaged" : why, whyCode_);
  const bool same = !differs_ && !longer;
  // Identical bytes may still differ in mode, time or owner: said in the
  // file's line instead of "identical".
  const std::string metadata = same && why.empty() ? metadataDifference() : std::string();
  if (!metadata.empty()) {
    r.file.result = FileResult::kMetadataDiffers;
    r.file.metadataDifference = metadata;
    r.file.status = FileStatus::kMetadataDiffers;
    r.file.error = ErrorCode::kDiffers;
    return;
  }
  r.good = same && why.empty();
  r.file.status = !why.empty() ? FileStatus::kFailed : same ? FileStatus::kIdentical : FileStatus::kDiffers;
  if (r.file.status == FileStatus::kDiffers) r.file.error = ErrorCode::kDiffers;
}

// What of the stored metadata the existing file (of identical bytes) does
// not have, as extraction would set it; "" when nothing or none is kept.
std::string StoredFileSink::metadataDifference() const {
  struct stat st;
  if (!run_.settings_.restore || !hasMetadata_ || existing_ < 0 || fstat(existing_, &st) != 0) return std::string();
  return lumex::metadataDifference(st, metadata_, run_.settings_.restoreMask);
}

// --force over a file of identical bytes: they are kept, and what differs
// of the metadata is set on them.
void StoredFileSink::setMetadataOnIdentical(SinkResult& r) {
  const std::string metadata = metadataDifference();
  r.file.metadataDifference = metadata;
  if (metadata.empty()) {
    r.good = true;
    r.file.status = FileStatus::kIdentical;
    r.file.result = FileResult::kIdentical;
    return;
  }
  if (!setMetadataOf(existing_, metadata_, run_.settings_.restoreMask)) {
    say(r, std::string("its mode, time or owner cannot be set: ") + std::strerror(errno), ErrorCode::kMetadata);
    r.file.status = FileStatus::kMetadataDiffers;
    r.file.result = FileResult::kMetadataDiffers;
    return;
  }
  r.good = true;
  r.file.status = FileStatus::kExtracted;
  r.file.result = FileResult::kMetadataRestored;
  wrote();
}

// A file stored as a hard link of one this run wrote is made a link of it
// (its bytes, decoded and verified, are then not needed). When the link
// cannot be made (another file system, say) the copy is written instead.
bool StoredFileSink::linkToEarlier(SinkResult& r) {
  size_t target = 0;
  if (!hasMetadata_ || !run_.written_.linkTarget(metadata_, target) || target >= run_.writtenNames_.size()) {
    return false;
  }
  const std::string& first = run_.writtenNames_[target];
  if (const int error = makeHardLink(first, name_)) {
    say(r, "cannot be made a hard link of " + printableName(first) + " (" + std::strerror(error) +
               "); extracted as a copy",
        ErrorCode::kNone, MessageLevel::kWarning);
    return false;
  }
  return true;
}

// The file now has its stored name: a later hard link of it may link to it.
void StoredFileSink::wrote() {
  if (number_ < 0) return;
  const size_t n = static_cast<size_t>(number_);
  run_.written_.wrote(n);
  if (run_.writtenNames_.size() <= n) run_.writtenNames_.resize(n + 1);
  run_.writtenNames_[n] = name_;
}

// The file's bytes cannot be kept: the words of its line and why.
void StoredFileSink::notKept(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  r.file.result = trust.cutShort ? FileResult::kIncompleteNotExtracted : FileResult::kNotExtracted;
  r.file.status = trust.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted;
  if (!why.empty()) say(r, why + ", not extracted", whyCode_);
}

// The file written beside its stored name takes that name once verified
// (with force, over a file that differs; one identical is left alone).
void StoredFileSink::finishExtract(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  const bool replacing = existing_ >= 0;
  if (trust.cutShort || !why.empty()) {
    pending_->discard();
    notKept(r, trust, why);
    return;
  }
  if (writeError_) {
    pending_->discard();
    r.file.result = FileResult::kNotExtracted;
    r.file.status = FileStatus::kNotExtracted;
    say(r, std::strerror(writeError_), writeCode(writeError_));
    return;
  }
  if (replacing && !differs_ && !longerThanStored()) {
    pending_->discard();  // forced, but the file has the stored bytes
    setMetadataOnIdentical(r);
    return;
  }
  if (!replacing && linkToEarlier(r)) {
    pending_->discard();
    r.good = true;
    r.file.status = FileStatus::kExtracted;
    r.file.result = FileResult::kExtractedAsHardLink;
    return;
  }
  r.good = true;
  restoreMetadata(r);
  if (!pending_->commit(replacing)) {
    const int error = errno;
    r = SinkResult();
    r.file.result = FileResult::kNotExtracted;
    r.file.status = FileStatus::kNotExtracted;
    say(r, std::strerror(error), error == EEXIST ? ErrorCode::kExists : writeCode(error));
    return;
  }
  wrote();
  r.file.status = FileStatus::kExtracted;
  r.file.result = replacing                       ? FileResult::kReplaced
             : run_.settings_.verifiable ? FileResult::kExtracted
                                             : FileResult::kExtractedUnverified;
}

// Gives the file being written the stored file's mode and time, once every
// byte is written, so that no later write changes the time again. A
// failure is said and fails the file's run; the file is kept.
void StoredFileSink::restoreMetadata(SinkResult& r) {
  if (!run_.settings_.restore || !hasMetadata_) return;
  if (std::fflush(pending_->stream()) != 0 ||
      !restoreFileMetadata(fileno(pending_->stream()), metadata_, run_.settings_.restoreMask)) {
    say(r, std::string("its mode or time cannot be set: ") + std::strerror(errno), ErrorCode::kMetadata);
    r.good = false;
  }
}

// -c: a verified file's bytes go to the output; after a file that fails
// nothing more is written, so what the stream holds is always a verified
// start of the archive's files.
void StoredFileSink::finishOutput(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  std::string problem = why;
  if (problem.empty() && !trust.cutShort && writeError_) whyCode_ = ErrorCode::kCannotWrite;
  if (problem.empty() && !trust.cutShort && writeError_) problem = kNotKept + std::string(std::strerror(writeError_));
  if (problem.empty() && !trust.cutShort && (std::fflush(scratch_) != 0 || std::fseek(scratch_, 0, SEEK_SET) != 0)) {
    problem = kNotKept + std::string(std::strerror(errno));
  }
  if (trust.cutShort || !problem.empty()) {
    notKept(r, trust, problem);
    say(r, "nothing after it is written to the output", ErrorCode::kNone, MessageLevel::kWarning);
    run_.outputStopped_ = true;
    return;
  }
  FILE* output = run_.settings_.output;
  int error = copyStream(scratch_, output);
  if (!error && (std::fflush(output) != 0 || std::ferror(output))) error = errno ? errno : EIO;
  if (error) {
    r.file.status = FileStatus::kNotExtracted;
    r.file.result = FileResult::kNotWritten;
    say(r, std::string("the output could not be written: ") + std::strerror(error), writeCode(error));
    r.outputFailed = true;
    run_.outputStopped_ = true;
    return;
  }
  r.good = true;
  r.file.status = FileStatus::kExtracted;
  r.file.result = FileResult::kWritten;
}

// Into memory: the file is added to the output once verified.
void StoredFileSink::finishMemory(SinkResult& r, const DecodedTrust& trust, const std::string& why) {
  if (trust.cutShort || !why.empty()) {
    notKept(r, trust, why);
    return;
  }
  run_.settings_.memory->push_back({name_, std::move(bytes_)});
  r.good = true;
  r.file.status = FileStatus::kExtracted;
  r.file.result = run_.settings_.verifiable ? FileResult::kExtracted : FileResult::kExtractedUnverified;
}

}  // namespace lumex
