// The cache of primed models (src/archive/model_cache.h) from the outside:
// where snapshots go, that a damaged or stale one is replaced, that a cache
// that cannot be used changes nothing. Every run must give the golden
// archive, loaded model or not (conformance_test.cpp covers every level).
#include <gtest/gtest.h>
#include <signal.h>

#include "test_support.h"

using namespace lumex_test;

namespace {

// One level-1 archive whose golden vector is known.
const char kInput[] = "input20k.exe";
const char kVector[] = "input20k.L1.lx";

struct Snapshot {
  std::string name;  // "" when the folder holds none
  std::string bytes;
  ino_t inode = 0;
};

// The one snapshot in folder (a folder holding more fails the test).
Snapshot snapshotIn(const std::string& folder) {
  Snapshot s;
  std::vector<std::string> names = listDirectory(folder);
  EXPECT_LE(names.size(), 1u) << folder;
  if (names.empty()) return s;
  s.name = names[0];
  s.bytes = readFile(folder + "/" + s.name);
  struct stat st;
  if (stat((folder + "/" + s.name).c_str(), &st) == 0) s.inode = st.st_ino;
  return s;
}

// Makes the level-1 archive with options; it must be the golden one.
void expectGoldenArchive(const RunOptions& options) {
  ArchiveDir dir;
  copyFile(goldenDir() + "/model/" + kInput, dir / kInput);
  const RunResult r = run(dir.path(), {"-1", "OUT", kInput}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(withoutTrailer(dir.read("OUT")) == readFile(goldenDir() + "/model/" + kVector));
}

// A run that primes saves its model; the next one loads it (the file is
// not written again) and gives the same archive and the same extraction.
TEST(ModelCache, SecondRunLoadsWhatTheFirstSaved) {
  ScratchDir root;
  const std::string cache = root / "cache";
  expectGoldenArchive(withCache(cache));
  const Snapshot saved = snapshotIn(cache);
  ASSERT_FALSE(saved.name.empty());
  EXPECT_EQ(saved.name.compare(0, 8, "model-1-"), 0) << saved.name;
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  expectGoldenArchive(withCache(cache));
  const Snapshot after = snapshotIn(cache);
  EXPECT_EQ(after.name, saved.name);
  EXPECT_EQ(after.inode, saved.inode) << "the snapshot was written again instead of loaded";

  ArchiveDir restore;
  copyFile(goldenDir() + "/model/" + kVector, restore / "OUT");
  const RunResult r = run(restore.path(), {"OUT"}, withCache(cache));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(restore.read(kInput), readFile(goldenDir() + "/model/" + kInput));
  EXPECT_EQ(snapshotIn(cache).inode, saved.inode);
}

// A snapshot that is not exactly what this build saves is not used: the
// run primes, gives the same archive and puts a good snapshot in its place.
struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> apply;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedSnapshot : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSnapshot, IsReplaced) {
  ScratchDir root;
  const std::string cache = root / "cache";
  expectGoldenArchive(withCache(cache));
  const Snapshot good = snapshotIn(cache);
  ASSERT_FALSE(good.name.empty());
  writeFile(cache + "/" + good.name, GetParam().apply(good.bytes));

  expectGoldenArchive(withCache(cache));
  const Snapshot after = snapshotIn(cache);
  EXPECT_EQ(after.name, good.name);
  EXPECT_TRUE(after.bytes == good.bytes) << "the snapshot was not rebuilt";
}

std::string flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cache, DamagedSnapshot,
    ::testing::Values(Damage{"Empty", [](const std::string&) { return std::string(); }},
                      Damage{"HeaderOnly", [](const std::string& s) { return s.substr(0, 64); }},
                      Damage{"Truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
                      Damage{"LastByteMissing", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
                      Damage{"ByteChangedInTheStream", [](const std::string& s) { return flipped(s, s.size() / 3); }},
                      Damage{"ChecksumChanged", [](const std::string& s) { return flipped(s, s.size() - 1); }},
                      // Another build's: its sources' fingerprint differs.
                      Damage{"Stale", [](const std::string& s) { return flipped(s, 32); }},
                      Damage{"BytesAppended", [](const std::string& s) { return s + std::string(100, '\0'); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Another build's snapshot of the same level goes when this build saves
// its own; other levels' stay.
TEST(ModelCache, OtherBuildsSnapshotOfTheLevelIsRemoved) {
  ScratchDir root;
  const std::string cache = root / "cache";
  mkdir(cache.c_str(), 0700);
  writeFile(cache + "/model-1-0123456789abcdef.snapshot", "old");
  writeFile(cache + "/model-4-0123456789abcdef.snapshot", "other level");
  expectGoldenArchive(withCache(cache));
  const std::vector<std::string> names = listDirectory(cache);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "model-4-0123456789abcdef.snapshot");
  EXPECT_NE(names[0], "model-1-0123456789abcdef.snapshot");
}

// Where the snapshot goes, by the environment: LUMEX_CACHE, else
// XDG_CACHE_HOME/lumex (absolute only), else HOME/.cache/lumex; an empty
// LUMEX_CACHE turns the cache off.
struct Location {
  const char* name;
  const char* lumexCache;  // nullptr: unset
  const char* xdg;         // relative to the scratch folder; nullptr: unset
  const char* expected;    // the folder expected to hold it; nullptr: none anywhere
};
void PrintTo(const Location& l, std::ostream* os) { *os << l.name; }

class CacheLocation : public ::testing::TestWithParam<Location> {};

TEST_P(CacheLocation, FollowsTheEnvironment) {
  const Location& l = GetParam();
  ScratchDir root;
  const std::string base = root.path();
  RunOptions options;
  options.inChild = [l, base] {
    if (l.lumexCache) {
      setenv("LUMEX_CACHE", *l.lumexCache ? (base + "/" + l.lumexCache).c_str() : "", 1);
    } else {
      unsetenv("LUMEX_CACHE");
    }
    if (l.xdg) {
      setenv("XDG_CACHE_HOME", l.xdg[0] == '.' ? l.xdg : (base + "/" + l.xdg).c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    setenv("HOME", (base + "/home").c_str(), 1);
  };
  expectGoldenArchive(options);
  const std::string find = "cd '" + base + "' && find . -name 'model-*.snapshot' > found.txt";
  ASSERT_EQ(std::system(find.c_str()), 0);
  const std::string found = root.read("found.txt");
  if (!l.expected) {
    EXPECT_EQ(found, "");
    return;
  }
  EXPECT_EQ(found.substr(0, found.rfind('/') + 1), std::string("./") + l.expected + "/") << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
}

INSTANTIATE_TEST_SUITE_P(
    Cache, CacheLocation,
    ::testing::Values(Location{"LumexCache", "mine", "xdg", "mine"},
                      Location{"XdgCacheHome", nullptr, "xdg", "xdg/lumex"},
                      Location{"Home", nullptr, nullptr, "home/.cache/lumex"},
                      Location{"RelativeXdgIsIgnored", nullptr, "./xdg", "home/.cache/lumex"},
                      Location{"EmptyLumexCacheTurnsItOff", "", "xdg", nullptr}),
    [](const ::testing::TestParamInfo<Location>& info) { return std::string(info.param.name); });

// A cache folder that cannot be used, or a snapshot that cannot be
// written, changes nothing of the run: same archive, no message, nothing
// left behind.
struct Unusable {
  const char* name;
  // Prepares the scratch folder; returns the cache folder to name.
  std::function<std::string(const ScratchDir&)> prepare;
  long fileSizeLimit;  // bytes, 0 for none
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class UnusableCache : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableCache, RunIsUnchanged) {
  const Unusable& u = GetParam();
  ScratchDir root;
  const std::string cache = u.prepare(root);
  const std::vector<std::string> before = listDirectory(root.path());
  RunOptions options = withCache(cache);
  if (u.fileSizeLimit > 0) {
    const long limit = u.fileSizeLimit;
    options.inChild = [cache, limit] {
      setenv("LUMEX_CACHE", cache.c_str(), 1);
      // Writes past the limit fail (EFBIG) instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    };
  }
  expectGoldenArchive(options);
  EXPECT_EQ(listDirectory(root.path()), before);
  if (fileExists(cache)) {
    EXPECT_EQ(listDirectory(cache), std::vector<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cache, UnusableCache,
    ::testing::Values(Unusable{"UnderARegularFile",
                               [](const ScratchDir& d) {
                                 d.write("file", "x");
                                 return d / "file/cache";
                               },
                               0},
                      Unusable{"WritableByOthers",
                               [](const ScratchDir& d) {
                                 mkdir((d / "open").c_str(), 0777);
                                 chmod((d / "open").c_str(), 0777);
                                 return d / "open";
                               },
                               0},
                      Unusable{"ReadOnlyFileSystem", [](const ScratchDir&) { return std::string("/proc/lumex"); }, 0},
                      Unusable{"FileTooLargeToWrite",
                               [](const ScratchDir& d) {
                                 mkdir((d / "cache").c_str(), 0700);
                                 return d / "cache";
                               },
                               64 << 10}),
    [](const ::testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

}  // namespace
