// Helpers for tests that run the lumex binary in scratch directories.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/format/checksum.h"

namespace lumex_test {

// The seed of a seeded test: the environment variable LUMEX_TEST_SEED, when
// set, replaces the test's own. Pair it with SCOPED_TRACE(seedNote(seed)) so
// that a failure prints the seed to replay.
inline uint64_t testSeed(uint64_t own) {
  const char* s = std::getenv("LUMEX_TEST_SEED");
  return s && *s ? std::strtoull(s, nullptr, 0) : own;
}
inline std::string seedNote(uint64_t seed) { return "seed " + std::to_string(seed) + " (LUMEX_TEST_SEED replays it)"; }

inline std::string sourceDir() { return LUMEX_SOURCE_DIR; }
inline std::string binaryPath() { return LUMEX_BINARY; }
inline std::string goldenDir() { return sourceDir() + "/tests/golden"; }

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The modification time every file written here gets: archives keep the
// files' times, and two runs over files written at different moments make
// the same archive only when the times agree.
constexpr time_t kFixedFileTime = 981173106;  // 2001-02-03 04:05:06 UTC

inline void writeFile(const std::string& path, const std::string& data) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const timespec times[2] = {{0, UTIME_NOW}, {kFixedFileTime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void copyFile(const std::string& from, const std::string& to) { writeFile(to, readFile(from)); }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumex-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
    chmod(path_.c_str(), 0777);
  }
  ~ScratchDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& data) const { writeFile(*this / name, data); }
  std::string read(const std::string& name) const { return readFile(*this / name); }
  bool exists(const std::string& name) const { return fileExists(*this / name); }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;             // standard input
  long addressSpaceLimit = 0;    // bytes, 0 for none
  std::string program;           // defaults to the built binary
  std::function<void()> inChild; // runs in the child just before exec
};

// A run of the program that has been started and not yet waited for.
struct StartedRun {
  pid_t pid = -1;
  std::string inPath, outPath, errPath;
};

// Starts the program with args in directory dir.
inline StartedRun start(const std::string& dir, const std::vector<std::string>& args,
                        const RunOptions& options = RunOptions()) {
  StartedRun s;
  std::string base = dir + "/.run-";
  s.inPath = base + "in";
  s.outPath = base + "out";
  s.errPath = base + "err";
  writeFile(s.inPath, options.input);
  // Everything the child needs is made before the fork: a child of a test
  // with a thread of its own must not allocate (the other thread may hold
  // the allocator's lock at the fork, and the child would wait forever).
  const std::string program = options.program.empty() ? binaryPath() : options.program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  s.pid = fork();
  if (s.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(s.inPath.c_str(), O_RDONLY);
    int out = open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.addressSpaceLimit > 0) {
      struct rlimit rl = {static_cast<rlim_t>(options.addressSpaceLimit),
                          static_cast<rlim_t>(options.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (options.inChild) options.inChild();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return s;
}

// Waits for a started run to end and collects its output.
inline RunResult finish(const StartedRun& s) {
  int wstatus = 0;
  waitpid(s.pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = readFile(s.outPath);
  r.err = readFile(s.errPath);
  unlink(s.inPath.c_str());
  unlink(s.outPath.c_str());
  unlink(s.errPath.c_str());
  return r;
}

// Options for runs that keep primed models in folder (src/archive/model_cache.h)
// instead of running with the cache off, as every other run of the tests
// does (tests/test_environment.cpp).
inline RunOptions withCache(const std::string& folder, RunOptions options = RunOptions()) {
  const std::function<void()> before = options.inChild;
  options.inChild = [folder, before] {
    setenv("LUMEX_CACHE", folder.c_str(), 1);
    if (before) before();
  };
  return options;
}

// Options for a run whose standard input is /dev/null, as a harness or a
// cron job gives it, instead of a file fed in.
inline RunOptions withNullInput(RunOptions options = RunOptions()) {
  const std::function<void()> before = options.inChild;
  options.inChild = [before] {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (before) before();
  };
  return options;
}

// Runs the program with args in directory dir and collects its output.
inline RunResult run(const std::string& dir, const std::vector<std::string>& args,
                     const RunOptions& options = RunOptions()) {
  return finish(start(dir, args, options));
}

// The names in a directory, without "." and "..", sorted.
inline std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name of the temporary file under which an archive named name is
// being created (name + ".tmp-" + process id), "" when there is none.
inline std::string temporaryArchive(const std::string& dir, const std::string& name) {
  for (const std::string& entry : listDirectory(dir)) {
    if (entry.compare(0, name.size() + 5, name + ".tmp-") == 0) return entry;
  }
  return std::string();
}

// Waits (up to 10 s) until the archive being created under a temporary name
// holds its whole header (it ends with 0x1A); returns that name.
inline std::string waitForHeader(const std::string& dir, const std::string& name) {
  for (int i = 0; i < 1000; i++) {
    const std::string temporary = temporaryArchive(dir, name);
    if (!temporary.empty()) {
      const std::string content = readFile(dir + "/" + temporary);
      if (!content.empty() && content.back() == '\x1a') return temporary;
    }
    usleep(10000);
  }
  return std::string();
}

// Removes the self-overwriting progress counters ("%10d " + 11 backspaces).
inline std::string withoutProgress(const std::string& s) {
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 22 <= s.size() && s.compare(i + 11, 11, std::string(11, '\b')) == 0) {
      bool counter = true;
      for (size_t j = i; j < i + 11 && counter; j++) counter = s[j] == ' ' || (s[j] >= '0' && s[j] <= '9');
      if (counter) {
        i += 22;
        continue;
      }
    }
    r += s[i++];
  }
  return r;
}

// The output without progress counters and without the final statistics line.
inline std::string fileLines(const std::string& out) {
  std::string s = withoutProgress(out);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  size_t last = s.rfind('\n');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// Deterministic pseudo-random bytes (a 64-bit LCG), for generated inputs.
inline std::string randomBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s[i] = static_cast<char>(seed >> 56);
  }
  return s;
}

// The checksum trailer that lumex writes after the coded data, read here
// on its own from the layout in docs/FORMAT.md: four bytes 0xFF, the
// record, then record length, record checksum and "lumexsum".
struct Trailer {
  bool present = false;
  size_t start = 0;  // offset of the first 0xFF byte: the archive's defined bytes end here
  int version = 0;
  std::vector<uint64_t> files;
  uint64_t training = 0;
  std::vector<std::pair<std::string, uint64_t>> dictionaries;
  uint64_t header = 0;  // version 2: of the header's bytes, up to and with 0x1A
  // Version 3: per file its mode and time; the folders (name, mode, time)
  // and links (name, target, time). Version 4: each with its owner, each
  // file with the number of the file it is a hard link of (0: none).
  struct Time {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
  };
  struct Owner {
    uint32_t uid = 0, gid = 0;
    std::string user, group;
  };
  struct FileMeta {
    uint32_t mode = 0;
    Time modified;
    Owner owner;
    uint32_t hardLinkOf = 0;
  };
  struct Folder {
    std::string name;
    FileMeta meta;
  };
  struct Link {
    std::string name, target;
    Time modified;
    Owner owner;
  };
  std::vector<FileMeta> fileMeta;
  size_t metadataAt = 0;  // offset in the record where version 3's fields begin
  std::vector<Folder> folders;
  std::vector<Link> links;
  bool wellFormed = false;  // the record parses exactly, its checksum matches
};

inline uint64_t bigEndian(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline Trailer readTrailer(const std::string& archive) {
  Trailer t;
  const size_t n = archive.size();
  if (n < 24 || archive.compare(n - 8, 8, "lumexsum") != 0) return t;
  const uint64_t length = bigEndian(archive, n - 20, 4);
  if (length + 24 > n) return t;
  t.present = true;
  t.start = n - 20 - length - 4;
  const std::string record = archive.substr(t.start + 4, length);
  const std::string covered = archive.substr(t.start + 4, length + 4);
  if (archive.compare(t.start, 4, std::string(4, '\xff')) != 0) return t;
  if (lumex::checksumOf(covered.data(), covered.size()) != bigEndian(archive, n - 16, 8)) return t;
  size_t at = 0;
  auto take = [&](int bytes) {
    uint64_t v = at + bytes <= record.size() ? bigEndian(record, at, bytes) : 0;
    at += bytes;
    return v;
  };
  t.version = static_cast<int>(take(1));
  if (t.version >= 2) t.header = take(8);
  const uint64_t files = take(4);
  for (uint64_t i = 0; i < files && at < record.size(); i++) t.files.push_back(take(8));
  t.training = take(8);
  const uint64_t dictionaries = take(2);
  for (uint64_t i = 0; i < dictionaries && at < record.size(); i++) {
    const size_t nameLength = take(2);
    std::string name = at + nameLength <= record.size() ? record.substr(at, nameLength) : std::string();
    at += nameLength;
    t.dictionaries.emplace_back(name, take(8));
  }
  auto text = [&] {
    const size_t length = take(2);
    std::string s = at + length <= record.size() ? record.substr(at, length) : std::string();
    at += length;
    return s;
  };
  auto time = [&] {
    Trailer::Time v;
    v.seconds = static_cast<int64_t>(take(8));
    v.nanoseconds = static_cast<uint32_t>(take(4));
    return v;
  };
  auto name = [&] {
    const size_t length = take(1);
    std::string s = at + length <= record.size() ? record.substr(at, length) : std::string();
    at += length;
    return s;
  };
  auto owner = [&] {
    Trailer::Owner o;
    if (t.version < 4) return o;
    o.uid = static_cast<uint32_t>(take(4));
    o.gid = static_cast<uint32_t>(take(4));
    o.user = name();
    o.group = name();
    return o;
  };
  auto meta = [&](bool file) {
    Trailer::FileMeta m;
    m.mode = static_cast<uint32_t>(take(2));
    m.modified = time();
    m.owner = owner();
    if (file && t.version >= 4) m.hardLinkOf = static_cast<uint32_t>(take(4));
    return m;
  };
  t.metadataAt = at;
  if (t.version >= 3) {
    for (uint64_t i = 0; i < files && at < record.size(); i++) t.fileMeta.push_back(meta(true));
    const uint64_t folders = take(4);
    for (uint64_t i = 0; i < folders && at < record.size(); i++) {
      Trailer::Folder f;
      f.name = text();
      f.meta = meta(false);
      t.folders.push_back(f);
    }
    const uint64_t links = take(4);
    for (uint64_t i = 0; i < links && at < record.size(); i++) {
      Trailer::Link l;
      l.name = text();
      l.target = text();
      l.modified = time();
      l.owner = owner();
      t.links.push_back(l);
    }
  }
  t.wellFormed = at == record.size() && t.files.size() == files && (t.version < 3 || t.fileMeta.size() == files);
  return t;
}

// The archive as a writer without checksums makes it, which golden archives
// and conformance vectors hold: without its trailer and without the flag
// character of its magic line ("lumex -c4" becomes "lumex -4"). An archive
// an earlier writer made comes back as it is.
inline std::string withoutTrailer(const std::string& archive) {
  const Trailer t = readTrailer(archive);
  std::string plain = t.present ? archive.substr(0, t.start) : archive;
  const size_t lineEnd = plain.find("\r\n");
  if (plain.compare(0, 8, "lumex -c") == 0 && lineEnd == 9) plain.erase(7, 1);
  return plain;
}

inline void appendBig(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The archive with its record replaced by the one given (the footer made
// to fit).
inline std::string withRecord(const std::string& archive, const Trailer& t, const std::string& record) {
  std::string out = archive.substr(0, t.start + 4) + record;
  std::string length;
  for (int i = 3; i >= 0; i--) length.push_back(static_cast<char>(record.size() >> (8 * i)));
  const uint64_t sum = lumex::checksumOf((record + length).data(), record.size() + 4);
  out += length;
  for (int i = 7; i >= 0; i--) out.push_back(static_cast<char>(sum >> (8 * i)));
  return out + "lumexsum";
}

// The archive with a version-3 or 4 record rewritten as the version-2
// record of the same checksums (its metadata dropped): what a run that
// keeps no metadata (in memory) makes of the same files.
inline std::string withoutMetadata(const std::string& archive) {
  const Trailer t = readTrailer(archive);
  if (!t.wellFormed || t.version < 3) return archive;
  std::string record = archive.substr(t.start + 4, archive.size() - 20 - t.start - 4);
  record.erase(t.metadataAt);
  record[0] = 2;
  return withRecord(archive, t, record);
}

// The archive with a version-4 record rewritten as the version-3 record of
// the same files (owners and hard links dropped): what lumex wrote before
// it kept owners.
inline std::string withRecordVersion3(const std::string& archive) {
  const Trailer t = readTrailer(archive);
  if (!t.wellFormed || t.version != 4) return archive;
  std::string record = archive.substr(t.start + 4, t.metadataAt);
  record[0] = 3;
  auto time = [&](const Trailer::Time& v) {
    appendBig(record, static_cast<uint64_t>(v.seconds), 8);
    appendBig(record, v.nanoseconds, 4);
  };
  auto text = [&](const std::string& s) {
    appendBig(record, s.size(), 2);
    record += s;
  };
  for (const Trailer::FileMeta& m : t.fileMeta) {
    appendBig(record, m.mode, 2);
    time(m.modified);
  }
  appendBig(record, t.folders.size(), 4);
  for (const Trailer::Folder& f : t.folders) {
    text(f.name);
    appendBig(record, f.meta.mode, 2);
    time(f.meta.modified);
  }
  appendBig(record, t.links.size(), 4);
  for (const Trailer::Link& l : t.links) {
    text(l.name);
    text(l.target);
    time(l.modified);
  }
  return withRecord(archive, t, record);
}

// The header's bytes (magic line to 0x1A) of an archive.
inline std::string headerOf(const std::string& archive) { return archive.substr(0, archive.find('\x1a') + 1); }

inline uint64_t checksumOf(const std::string& bytes) { return lumex::checksumOf(bytes.data(), bytes.size()); }

// The checksum of the training bytes as the model sees them: the first
// 463780 bytes of the file, bytes 255 past its end.
inline uint64_t trainingChecksum(const std::string& training) {
  std::string seen = training.substr(0, 463780);
  seen.resize(463780, '\xff');
  return checksumOf(seen);
}

// A scratch directory holding a training file, ready for runs of lumex.
class ArchiveDir : public ScratchDir {
 public:
  explicit ArchiveDir(const std::string& training = defaultTraining()) { write("to_train_models.dic", training); }
  static std::string defaultTraining() { return readFile(goldenDir() + "/model/train10k.txt"); }
};

// A copy of the program in a directory of its own, with the small test
// dictionaries of the golden transform archives beside it.
class ProgramWithTestDictionaries : public ScratchDir {
 public:
  ProgramWithTestDictionaries() {
    program = *this / "lumex";
    copyFile(binaryPath(), program);
    chmod(program.c_str(), 0755);
    for (const char* dic : {"temp_VOKA_dict_en.dic", "temp_VOKA_dict_sh1.dic", "temp_VOKA_dict_xFr.dic"}) {
      copyFile(goldenDir() + "/transform/dictionaries/" + dic, *this / dic);
    }
  }
  RunOptions options() const {
    RunOptions o;
    o.program = program;
    return o;
  }
  std::string program;
};

}  // namespace lumex_test

namespace lumex_test {

// A copy of the program in a directory of its own with nothing beside it,
// run with LUMEX_DATA naming an empty directory: no data file is found
// anywhere but where a test puts one (the working directory, the program's
// directory `home`, or the data directory `data`).
class ProgramWithoutData : public ScratchDir {
 public:
  ProgramWithoutData() {
    mkdir((*this / "bin").c_str(), 0755);
    mkdir((*this / "data").c_str(), 0755);
    program = *this / "bin/lumex";
    copyFile(binaryPath(), program);
    chmod(program.c_str(), 0755);
  }
  std::string home() const { return *this / "bin"; }
  std::string data() const { return *this / "data"; }
  RunOptions options(const std::string& input = std::string()) const {
    RunOptions o;
    o.program = program;
    o.input = input;
    const std::string dataDir = data();
    o.inChild = [dataDir] { setenv("LUMEX_DATA", dataDir.c_str(), 1); };
    return o;
  }
  std::string program;
};

// The usage text after its two banner lines (whose wording is free): the
// fixed lines every run without arguments prints.
// The lines of the usage text that stay word for word, in this order, with
// other lines allowed between them (users and scripts know these).
inline const std::vector<std::string> kFixedUsageLines = {
    "",
    "To compress:",
    "  lumex -level archive files... (archive will be created)",
    "or (Windows):",
    "  dir/b | lumex archive  (file names read from input)",
    "",
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)",
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)",
    "level -4 is default",
    "",
    "To extract or compare:",
    "  lumex archive  (extracts to stored names)",
    "",
    "To view contents: more < archive",
    "",
};

// The lines of text (without their '\n'; a last line without one counts).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first of wanted that is not found in lines in order (whole lines,
// others between them allowed), or "" when all are.
inline std::string missingInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at] != w) at++;
    if (at == lines.size()) return "\"" + w + "\"";
    at++;
  }
  return "";
}

}  // namespace lumex_test
