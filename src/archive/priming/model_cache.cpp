#include "archive/priming/model_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "archive/format/checksum.h"
#include "archive/format/version.h"
#include "archive/priming/source_fingerprint.h"
#include "archive/files/temporary_files.h"
#include "common/open_file.h"
#include "model/model_snapshot.h"

namespace lumex {

namespace {

// ---- the file's layout (docs/FORMAT.md) ----

constexpr char kMagic[8] = {'L', 'X', 'P', 'R', 'I', 'M', 'E', 'D'};
constexpr uint32_t kFileVersion = 1;
constexpr uint32_t kByteOrderMark = 0x01020304u;
constexpr size_t kHeaderBytes = 64;
constexpr size_t kVersionBytes = 16;
// After the compressed stream: its size uncompressed, then the XXH3-64 of
// every byte of the file before the checksum.
constexpr size_t kTrailerBytes = 16;

// zstd's level: the fastest levels already shrink the mostly empty tables
// well, and a higher one would only slow down the run that saves.
constexpr int kCompressionLevel = 1;
constexpr unsigned kCompressionThreads = 4;
// Bytes read or written per call.
constexpr size_t kChunkBytes = size_t{1} << 20;
// A temporary file nobody has written for this long is left over from a
// run that ended before it could rename or remove it, whatever process
// its name gives (the number may be in use again, or of another machine
// sharing the folder). A save writes all the time, so it is never this
// old while it goes on.
constexpr time_t kAbandonedSeconds = 600;
// No bits for group or others to write: what ssh asks of a folder or file
// that decides what a program trusts.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

const char kSnapshotPrefix[] = "model-";
const char kSnapshotSuffix[] = ".snapshot";
const char kTemporaryPrefix[] = ".tmp-model-";

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The header a snapshot of this build, level and training bytes has; the
// key in its name is the header's checksum.
struct Header {
  uint8_t bytes[kHeaderBytes] = {};
  Header(int level, uint64_t trainingChecksum) {
    std::memcpy(bytes, kMagic, sizeof(kMagic));
    put32(bytes + 8, kFileVersion);
    put32(bytes + 12, kByteOrderMark);
    put32(bytes + 16, static_cast<uint32_t>(level));
    put32(bytes + 20, kSnapshotStreamVersion);
    put64(bytes + 24, trainingChecksum);
    put64(bytes + 32, kSourceFingerprint);
    std::strncpy(reinterpret_cast<char*>(bytes + 40), kVersion, kVersionBytes - 1);
  }
  uint64_t key() const { return checksumOf(bytes, sizeof(bytes)); }
};

std::string join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Creates folder and any missing parent with mode 0700; true when it
// exists as a folder afterwards.
bool makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens folder when it is one this user owns and neither group nor others
// can write into, so no one else can put or replace a snapshot there; -1
// otherwise. Every later access goes through the descriptor, so the folder
// checked is the folder used even if its path changes meanwhile.
int openTrustedFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & kWritableByOthers) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A snapshot only this user can have written: a regular file (no FIFO or
// device, whose reads could block or never end) of this user's that
// neither group nor others may write.
bool trustedFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & kWritableByOthers) == 0;
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// ---- the compressed stream ----

// Reads the stream from the file descriptor, decompressing, and hashes
// every byte of the file it reads up to `end` (where the trailer starts).
class FileSource : public SnapshotSource {
 public:
  FileSource(int fd, uint64_t end, ByteHasher* hash)
      : fd_(fd), left_(end), hash_(hash), dctx_(ZSTD_createDCtx()), in_(kChunkBytes) {}
  ~FileSource() override { ZSTD_freeDCtx(dctx_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool read(void* data, size_t n) override {
    if (!dctx_ || failed_) return false;
    ZSTD_outBuffer out = {data, n, 0};
    while (out.pos < out.size) {
      const size_t r = ZSTD_decompressStream(dctx_, &out, &input_);
      if (ZSTD_isError(r)) return fail();
      frameDone_ = r == 0;
      // The frame ended before the model's stream did.
      if (frameDone_ && out.pos < out.size) return fail();
      // zstd gave all it could from its input: it needs more.
      if (out.pos < out.size && input_.pos == input_.size && !refill()) return fail();
    }
    produced_ += n;
    return true;
  }

  // True when the stream's frame ended exactly at what was read, with no
  // byte of the file left before the trailer.
  bool finishedExactly() {
    if (!dctx_ || failed_) return false;
    uint8_t extra;
    while (!frameDone_) {
      // The frame's end may still be waiting in the input; no byte may come.
      ZSTD_outBuffer out = {&extra, 1, 0};
      const size_t r = ZSTD_decompressStream(dctx_, &out, &input_);
      if (ZSTD_isError(r) || out.pos != 0) return false;
      frameDone_ = r == 0;
      if (!frameDone_ && input_.pos == input_.size && !refill()) return false;
    }
    return input_.pos == input_.size && left_ == 0;
  }
  uint64_t produced() const { return produced_; }

 private:
  bool refill() {
    if (left_ == 0) return false;
    const size_t want = left_ < in_.size() ? static_cast<size_t>(left_) : in_.size();
    ssize_t got;
    do {
      got = ::read(fd_, in_.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    hash_->add(in_.data(), static_cast<size_t>(got));
    left_ -= static_cast<uint64_t>(got);
    input_ = {in_.data(), static_cast<size_t>(got), 0};
    return true;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  int fd_;
  uint64_t left_;
  ByteHasher* hash_;
  ZSTD_DCtx* dctx_;
  std::vector<uint8_t> in_;
  ZSTD_inBuffer input_ = {nullptr, 0, 0};
  bool failed_ = false;
  bool frameDone_ = false;
  uint64_t produced_ = 0;
};

// The most bytes this process may write into one file (RLIMIT_FSIZE): a
// write past it would end the process (SIGXFSZ), so the snapshot stops
// short of it and is given up instead.
uint64_t fileSizeLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// Writes bytes to the file, never past the file size limit; false when
// they could not all be written.
class LimitedFile {
 public:
  LimitedFile(FILE* file, uint64_t room) : file_(file), room_(room < fileSizeLimit() ? room : fileSizeLimit()) {}
  bool write(const void* data, size_t n) {
    if (n > room_ || std::fwrite(data, 1, n, file_) != n) return false;
    room_ -= n;
    return true;
  }
  FILE* file() const { return file_; }

 private:
  FILE* file_;
  uint64_t room_;
};

// Compresses the stream into the file, hashing every byte written.
class FileSink : public SnapshotSink {
 public:
  FileSink(LimitedFile& file, ByteHasher* hash) : file_(file), hash_(hash), cctx_(ZSTD_createCCtx()), out_(kChunkBytes) {
    if (!cctx_ || ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, kCompressionLevel))) {
      failed_ = true;
      return;
    }
    // Compressing on a few threads more than halves the time the saving
    // run spends (the file is the same); a library built without threads
    // refuses, and compresses on this one.
    const unsigned cores = std::thread::hardware_concurrency();
    const int workers = static_cast<int>(cores < kCompressionThreads ? cores : kCompressionThreads);
    if (workers > 1) ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, workers);
  }
  ~FileSink() override { ZSTD_freeCCtx(cctx_); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(const void* data, size_t n) override {
    ZSTD_inBuffer in = {data, n, 0};
    while (!failed_ && in.pos < in.size) compress(in, ZSTD_e_continue);
    consumed_ += n;
    return !failed_;
  }
  // Ends the frame; false when anything failed.
  bool finish() {
    ZSTD_inBuffer in = {nullptr, 0, 0};
    while (!failed_ && compress(in, ZSTD_e_end) != 0) {
    }
    return !failed_;
  }
  uint64_t consumed() const { return consumed_; }

 private:
  // One step; returns what zstd has left to flush.
  size_t compress(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    ZSTD_outBuffer out = {out_.data(), out_.size(), 0};
    const size_t r = ZSTD_compressStream2(cctx_, &out, &in, mode);
    if (ZSTD_isError(r)) {
      failed_ = true;
      return 0;
    }
    if (out.pos > 0) {
      hash_->add(out_.data(), out.pos);
      if (!file_.write(out_.data(), out.pos)) failed_ = true;
    }
    return r;
  }

  LimitedFile& file_;
  ByteHasher* hash_;
  ZSTD_CCtx* cctx_;
  std::vector<uint8_t> out_;
  bool failed_ = false;
  uint64_t consumed_ = 0;
};

bool readFully(int fd, void* data, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The process number in a temporary file's name (.tmp-model-PID-XXXX),
// 0 when it has none (as the names of earlier builds).
pid_t temporaryOwner(const std::string& name) {
  pid_t pid = 0;
  size_t i = sizeof(kTemporaryPrefix) - 1;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    if (pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return i < name.size() && name[i] == '-' ? pid : 0;
}

// Whether a temporary file was left by a save that ended without renaming
// or removing it: not written for a while, or its process is gone. (A
// process of this number that is not the saver keeps it only until it is
// old enough.)
bool abandonedTemporary(const std::string& name, const struct stat& st, time_t now) {
  if (now - st.st_mtime > kAbandonedSeconds) return true;
  const pid_t owner = temporaryOwner(name);
  return owner > 0 && kill(owner, 0) != 0 && errno == ESRCH;
}

struct CachedSnapshot {
  std::string name;
  uint64_t bytes;
  struct timespec used;
};

bool usedEarlier(const CachedSnapshot& a, const CachedSnapshot& b) {
  if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
  if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
  return a.name < b.name;
}

// Removes what other builds and ended runs left in the folder (the other
// snapshots of the level, abandoned temporary files), then the least
// recently used snapshots while all of them together are over maxBytes.
// keep, the snapshot just saved (if any), stays: it is within the bound by
// itself.
void tidyCache(int folderFd, int level, const std::string& keep, uint64_t maxBytes) {
  const int listFd = dup(folderFd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return;
  }
  const std::string levelPrefix = std::string(kSnapshotPrefix) + std::to_string(level) + "-";
  const time_t now = std::time(nullptr);
  std::vector<CachedSnapshot> snapshots;
  uint64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool snapshot = startsWith(name, kSnapshotPrefix) && endsWith(name, kSnapshotSuffix);
    if (snapshot && startsWith(name, levelPrefix) && name != keep) {
      unlinkat(folderFd, name.c_str(), 0);
    } else if (startsWith(name, kTemporaryPrefix)) {
      if (!S_ISDIR(st.st_mode) && abandonedTemporary(name, st, now)) unlinkat(folderFd, name.c_str(), 0);
    } else if (snapshot && S_ISREG(st.st_mode)) {
      // Loading a snapshot sets its times, so the modification time is
      // when it was last used.
      snapshots.push_back({name, static_cast<uint64_t>(st.st_size), st.st_mtim});
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(dir);
  if (maxBytes == 0) return;
  std::sort(snapshots.begin(), snapshots.end(), usedEarlier);
  for (const CachedSnapshot& s : snapshots) {
    if (total <= maxBytes) break;
    if (s.name == keep) continue;
    if (unlinkat(folderFd, s.name.c_str(), 0) == 0 || errno == ENOENT) total -= s.bytes;
  }
}

// Creates a new temporary file in the folder, only for this user, named
// after this process so a later save can tell when it was abandoned.
int createTemporary(int folderFd, std::string& name) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  for (uint64_t attempt = 0; attempt < 100; ++attempt) {
    const uint64_t seed[3] = {static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30),
                              static_cast<uint64_t>(getpid()), attempt};
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "%ld-%012llx", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(checksumOf(seed, sizeof(seed)) & 0xffffffffffffULL));
    name = std::string(kTemporaryPrefix) + suffix;
    const int fd = openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string snapshotFileName(int level, uint64_t trainingChecksum) {
  char key[17];
  std::snprintf(key, sizeof(key), "%016llx",
                static_cast<unsigned long long>(Header(level, trainingChecksum).key()));
  return std::string(kSnapshotPrefix) + std::to_string(level) + "-" + key + kSnapshotSuffix;
}

std::unique_ptr<Model> loadSnapshot(const std::string& folder, int level, uint64_t trainingChecksum) {
  if (folder.empty() || level < 1 || level > 9) return nullptr;
  const Descriptor folderFd(openTrustedFolder(folder));
  if (folderFd.fd < 0) return nullptr;
  // Not blocking: opening a FIFO for reading would wait for a writer. A
  // link is not followed.
  struct stat st;
  const Descriptor file(openForReading(folderFd.fd, snapshotFileName(level, trainingChecksum).c_str(), O_NOFOLLOW, st));
  const int fd = file.fd;
  if (fd < 0 || !trustedFile(st)) return nullptr;
  std::unique_ptr<Model> model;
  ByteHasher hash;
  const Header expected(level, trainingChecksum);
  uint8_t header[kHeaderBytes];
  if (static_cast<uint64_t>(st.st_size) > kHeaderBytes + kTrailerBytes &&
      readFully(fd, header, sizeof(header)) && std::memcmp(header, expected.bytes, sizeof(header)) == 0) {
    hash.add(header, sizeof(header));
    FileSource source(fd, static_cast<uint64_t>(st.st_size) - kHeaderBytes - kTrailerBytes, &hash);
    model = loadModelSnapshot(level, source);
    uint8_t trailer[kTrailerBytes];
    const bool whole = model && source.finishedExactly() && readFully(fd, trailer, sizeof(trailer)) &&
                       get64(trailer) == source.produced();
    if (whole) hash.add(trailer, 8);
    if (!whole || get64(trailer + 8) != hash.digest()) model.reset();
  }
  // Used now: the cache's bound removes the least recently used first.
  if (model) futimens(fd, nullptr);
  return model;
}

bool saveSnapshot(const ModelCacheSettings& cache, const Model& model, uint64_t trainingChecksum) {
  const std::string& folder = cache.folder;
  const int level = model.level();
  if (folder.empty() || level < 1 || !makeFolders(folder)) return false;
  const Descriptor folderFd(openTrustedFolder(folder));
  if (folderFd.fd < 0) return false;
  const std::string name = snapshotFileName(level, trainingChecksum);
  std::string temporary;
  const int fd = createTemporary(folderFd.fd, temporary);
  if (fd < 0) return false;
  TemporaryFileWatch watch(join(folder, temporary));
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlinkat(folderFd.fd, temporary.c_str(), 0);
    return false;
  }
  ByteHasher hash;
  const Header header(level, trainingChecksum);
  // A snapshot larger than the whole cache may be is given up.
  LimitedFile limited(file, cache.maxBytes > 0 ? cache.maxBytes : UINT64_MAX);
  bool ok = limited.write(header.bytes, sizeof(header.bytes));
  if (ok) {
    hash.add(header.bytes, sizeof(header.bytes));
    FileSink sink(limited, &hash);
    ok = saveModelSnapshot(model, sink) && sink.finish();
    if (ok) {
      uint8_t trailer[kTrailerBytes];
      put64(trailer, sink.consumed());
      hash.add(trailer, 8);
      put64(trailer + 8, hash.digest());
      ok = limited.write(trailer, sizeof(trailer));
    }
  }
  ok = std::fflush(file) == 0 && ok;
  ok = ok && fsync(fd) == 0;
  ok = std::fclose(file) == 0 && ok;
  ok = ok && renameat(folderFd.fd, temporary.c_str(), folderFd.fd, name.c_str()) == 0;
  if (!ok) {
    unlinkat(folderFd.fd, temporary.c_str(), 0);
    // Still within the bound (which may have been lowered), and with room
    // made if the disk was full.
    tidyCache(folderFd.fd, level, std::string(), cache.maxBytes);
    return false;
  }
  watch.release();
  // The new name reaches the disk too.
  fsync(folderFd.fd);
  tidyCache(folderFd.fd, level, name, cache.maxBytes);
  return true;
}

}  // namespace lumex
