#include "archive/model_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive/command_line.h"
#include "archive/source_fingerprint.h"
#include "archive/temporary_files.h"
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
// Bytes read or written per call.
constexpr size_t kChunkBytes = size_t{1} << 20;
// A temporary file this old is left over from a run that ended before it
// could rename or remove it.
constexpr time_t kAbandonedSeconds = 3600;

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
  uint64_t key() const { return XXH3_64bits(bytes, sizeof(bytes)); }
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

// A folder this user owns and others cannot write into: no one else can
// put a snapshot there.
bool trustedFolder(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & S_IWOTH) == 0;
}

// ---- the compressed stream ----

// Reads the stream from the file descriptor, decompressing, and hashes
// every byte of the file it reads up to `end` (where the trailer starts).
class FileSource : public SnapshotSource {
 public:
  FileSource(int fd, uint64_t end, XXH3_state_t* hash)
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
    XXH3_64bits_update(hash_, in_.data(), static_cast<size_t>(got));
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
  XXH3_state_t* hash_;
  ZSTD_DCtx* dctx_;
  std::vector<uint8_t> in_;
  ZSTD_inBuffer input_ = {nullptr, 0, 0};
  bool failed_ = false;
  bool frameDone_ = false;
  uint64_t produced_ = 0;
};

// Compresses the stream into the file, hashing every byte written.
class FileSink : public SnapshotSink {
 public:
  FileSink(FILE* file, XXH3_state_t* hash) : file_(file), hash_(hash), cctx_(ZSTD_createCCtx()), out_(kChunkBytes) {
    if (!cctx_ || ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, kCompressionLevel))) {
      failed_ = true;
    }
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
      XXH3_64bits_update(hash_, out_.data(), out.pos);
      if (std::fwrite(out_.data(), 1, out.pos, file_) != out.pos) failed_ = true;
    }
    return r;
  }

  FILE* file_;
  XXH3_state_t* hash_;
  ZSTD_CCtx* cctx_;
  std::vector<uint8_t> out_;
  bool failed_ = false;
  uint64_t consumed_ = 0;
};

struct HashState {
  XXH3_state_t* state = XXH3_createState();
  HashState() {
    if (state) XXH3_64bits_reset(state);
  }
  ~HashState() { XXH3_freeState(state); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;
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

// Removes what other builds and ended runs left: the other snapshots of
// the level, and temporary files nobody has touched for a while.
void removeLeftovers(const std::string& folder, int level, const std::string& keep) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string levelPrefix = std::string(kSnapshotPrefix) + std::to_string(level) + "-";
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string path = join(folder, name);
    if (startsWith(name, levelPrefix) && endsWith(name, kSnapshotSuffix) && name != keep) {
      unlink(path.c_str());
    } else if (startsWith(name, kTemporaryPrefix)) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kAbandonedSeconds) {
        unlink(path.c_str());
      }
    }
  }
  closedir(dir);
}

}  // namespace

std::string modelCacheFolder() {
  if (const char* own = std::getenv("LUMEX_CACHE")) return own;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return join(xdg, "lumex");
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return join(home, ".cache/lumex");
  return "";
}

std::string snapshotFileName(int level, uint64_t trainingChecksum) {
  char key[17];
  std::snprintf(key, sizeof(key), "%016llx",
                static_cast<unsigned long long>(Header(level, trainingChecksum).key()));
  return std::string(kSnapshotPrefix) + std::to_string(level) + "-" + key + kSnapshotSuffix;
}

std::unique_ptr<Model> loadSnapshot(const std::string& folder, int level, uint64_t trainingChecksum) {
  if (folder.empty() || level < 1 || level > 9 || !trustedFolder(folder)) return nullptr;
  const std::string path = join(folder, snapshotFileName(level, trainingChecksum));
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<Model> model;
  struct stat st;
  HashState hash;
  const Header expected(level, trainingChecksum);
  uint8_t header[kHeaderBytes];
  if (hash.state && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kHeaderBytes + kTrailerBytes && readFully(fd, header, sizeof(header)) &&
      std::memcmp(header, expected.bytes, sizeof(header)) == 0) {
    XXH3_64bits_update(hash.state, header, sizeof(header));
    FileSource source(fd, static_cast<uint64_t>(st.st_size) - kHeaderBytes - kTrailerBytes, hash.state);
    model = loadModelSnapshot(level, source);
    uint8_t trailer[kTrailerBytes];
    const bool whole = model && source.finishedExactly() && readFully(fd, trailer, sizeof(trailer)) &&
                       get64(trailer) == source.produced();
    if (whole) XXH3_64bits_update(hash.state, trailer, 8);
    if (!whole || get64(trailer + 8) != XXH3_64bits_digest(hash.state)) model.reset();
  }
  close(fd);
  return model;
}

bool saveSnapshot(const std::string& folder, const Model& model, uint64_t trainingChecksum) {
  const int level = model.level();
  if (folder.empty() || level < 1 || !makeFolders(folder) || !trustedFolder(folder)) return false;
  const std::string name = snapshotFileName(level, trainingChecksum);
  std::string temporary = join(folder, std::string(kTemporaryPrefix) + "XXXXXX");
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) return false;
  TemporaryFileWatch watch(temporary);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  HashState hash;
  const Header header(level, trainingChecksum);
  bool ok = hash.state && std::fwrite(header.bytes, 1, sizeof(header.bytes), file) == sizeof(header.bytes);
  if (ok) {
    XXH3_64bits_update(hash.state, header.bytes, sizeof(header.bytes));
    FileSink sink(file, hash.state);
    ok = saveModelSnapshot(model, sink) && sink.finish();
    if (ok) {
      uint8_t trailer[kTrailerBytes];
      put64(trailer, sink.consumed());
      XXH3_64bits_update(hash.state, trailer, 8);
      put64(trailer + 8, XXH3_64bits_digest(hash.state));
      ok = std::fwrite(trailer, 1, sizeof(trailer), file) == sizeof(trailer);
    }
  }
  ok = std::fflush(file) == 0 && ok;
  ok = ok && fsync(fd) == 0;
  ok = std::fclose(file) == 0 && ok;
  ok = ok && rename(temporary.c_str(), join(folder, name).c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  watch.release();
  // The new name reaches the disk too.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  removeLeftovers(folder, level, name);
  return true;
}

}  // namespace lumex
