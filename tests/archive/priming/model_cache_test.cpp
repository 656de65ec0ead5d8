// The cache of primed models (src/archive/model_cache.h) from the outside:
// where snapshots go, that a damaged or stale one is replaced, that a cache
// that cannot be used or trusted changes nothing, how it is kept small. Every run must give the golden
// archive, loaded model or not (program/conformance_test.cpp covers every level).
#include <gtest/gtest.h>

#include "archive/priming/model_cache.h"
#include "cli/environment.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// A user and group that are not the test's (root can give files to them).
constexpr uid_t kNobody = 65534;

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

// Makes the archive at level (1 gives the golden one) with options,
// expecting the message err; the working folder gets the archive only.
// The run is ended if it hangs (it would wait forever on a FIFO).
void expectGoldenArchive(const RunOptions& options, const std::string& err = "", int level = 1) {
  ArchiveDir dir;
  copyFile(goldenDir() + "/model/" + kInput, dir / kInput);
  const std::vector<std::string> before = listDirectory(dir.path());
  RunOptions watched = options;
  watched.inChild = [options] {
    if (options.inChild) options.inChild();
    alarm(300);
  };
  const RunResult r = run(dir.path(), {"-" + std::to_string(level), "OUT", kInput}, watched);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, err);
  if (level == 1) {
    EXPECT_TRUE(withoutTrailer(dir.read("OUT")) == readFile(goldenDir() + "/model/" + kVector));
  }
  std::vector<std::string> expected = before;
  expected.insert(std::upper_bound(expected.begin(), expected.end(), "OUT"), "OUT");
  EXPECT_EQ(listDirectory(dir.path()), expected);
}

// Sets the times of path (seconds since 1970) as a snapshot last used then.
void setUsed(const std::string& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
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

// A snapshot is of the training bytes it was primed with: a run with
// another training file primes and saves its own, and gives what a run
// without the cache gives, primed or loaded.
TEST(ModelCache, AnotherTrainingFileGetsItsOwnSnapshot) {
  ScratchDir root;
  const std::string cache = root / "cache";
  expectGoldenArchive(withCache(cache));
  const Snapshot first = snapshotIn(cache);
  std::string training = ArchiveDir::defaultTraining();
  training[100] = static_cast<char>(training[100] ^ 1);
  auto archive = [&training](const RunOptions& options) {
    ArchiveDir dir(training);
    copyFile(goldenDir() + "/model/" + kInput, dir / kInput);
    const RunResult r = run(dir.path(), {"-1", "OUT", kInput}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.read("OUT");
  };
  const std::string expected = archive(RunOptions());
  EXPECT_FALSE(withoutTrailer(expected) == readFile(goldenDir() + "/model/" + kVector));
  EXPECT_TRUE(archive(withCache(cache)) == expected);
  const Snapshot second = snapshotIn(cache);
  EXPECT_NE(second.name, first.name);
  EXPECT_TRUE(archive(withCache(cache)) == expected);
  EXPECT_EQ(snapshotIn(cache).inode, second.inode);
}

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
// LUMEX_CACHE turns the cache off, a relative one too (said once). No
// relative path makes a cache in the working folder.
struct Location {
  const char* name;
  const char* lumexCache;  // in the scratch folder, "./..." relative as is; nullptr: unset
  const char* xdg;         // the same
  const char* expected;    // the folder expected to hold it; nullptr: none anywhere
  const char* maxSize = nullptr;  // LUMEX_CACHE_MAX; nullptr: unset
  const char* err = "";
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
      setenv("LUMEX_CACHE", *l.lumexCache && l.lumexCache[0] != '.' ? (base + "/" + l.lumexCache).c_str() : l.lumexCache, 1);
    } else {
      unsetenv("LUMEX_CACHE");
    }
    if (l.xdg) {
      setenv("XDG_CACHE_HOME", l.xdg[0] == '.' ? l.xdg : (base + "/" + l.xdg).c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    setenv("HOME", (base + "/home").c_str(), 1);
    if (l.maxSize) setenv("LUMEX_CACHE_MAX", l.maxSize, 1);
  };
  expectGoldenArchive(options, l.err);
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
                      Location{"EmptyLumexCacheTurnsItOff", "", "xdg", nullptr},
                      Location{"RelativeLumexCacheTurnsItOff", "./mine", "xdg", nullptr, nullptr,
                               "LUMEX_CACHE is not an absolute path; the cache of primed models is not used\n"},
                      Location{"UnreadableBoundKeepsTheDefault", "mine", nullptr, "mine", "lots",
                               "LUMEX_CACHE_MAX is not a size such as 300M (0: no bound); the cache keeps to 256M\n"}),
    [](const ::testing::TestParamInfo<Location>& info) { return std::string(info.param.name); });

// A cache folder that cannot be used, or a snapshot that cannot be
// written, changes nothing of the run: same archive, no message, nothing
// left behind.
struct Unusable {
  const char* name;
  // Prepares the scratch folder; returns the cache folder to name.
  std::function<std::string(const ScratchDir&)> prepare;
  long fileSizeLimit;  // bytes, 0 for none
  const char* maxSize = nullptr;  // LUMEX_CACHE_MAX; nullptr: unset
  bool asRoot = false;  // prepare needs to give a file away
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class UnusableCache : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableCache, RunIsUnchanged) {
  const Unusable& u = GetParam();
  if (u.asRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ScratchDir root;
  const std::string cache = u.prepare(root);
  const std::vector<std::string> before = listDirectory(root.path());
  RunOptions options;
  const long limit = u.fileSizeLimit;
  const char* maxSize = u.maxSize;
  options.inChild = [cache, limit, maxSize] {
    setenv("LUMEX_CACHE", cache.c_str(), 1);
    if (maxSize) setenv("LUMEX_CACHE_MAX", maxSize, 1);
    if (limit > 0) {
      // A write past the limit would end the run (SIGXFSZ): the snapshot
      // must stop short of it.
      struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
  };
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
                      Unusable{"WritableByTheGroup",
                               [](const ScratchDir& d) {
                                 mkdir((d / "shared").c_str(), 0770);
                                 chmod((d / "shared").c_str(), 0770);
                                 return d / "shared";
                               },
                               0},
                      Unusable{"OwnedByAnotherUser",
                               [](const ScratchDir& d) {
                                 mkdir((d / "theirs").c_str(), 0700);
                                 EXPECT_EQ(chown((d / "theirs").c_str(), kNobody, kNobody), 0);
                                 return d / "theirs";
                               },
                               0, nullptr, true},
                      Unusable{"ReadOnlyFileSystem", [](const ScratchDir&) { return std::string("/proc/lumex"); }, 0},
                      Unusable{"FileTooLargeToWrite",
                               [](const ScratchDir& d) {
                                 mkdir((d / "cache").c_str(), 0700);
                                 return d / "cache";
                               },
                               64 << 10},
                      // A snapshot larger than the whole cache may be is not
                      // kept; one saved under a higher bound goes too.
                      Unusable{"BoundBelowOneSnapshot",
                               [](const ScratchDir& d) {
                                 mkdir((d / "cache").c_str(), 0700);
                                 d.write("cache/model-5-000000000000000a.snapshot", std::string(200 << 10, 'x'));
                                 chmod((d / "cache/model-5-000000000000000a.snapshot").c_str(), 0600);
                                 return d / "cache";
                               },
                               0, "100K"}),
    [](const ::testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

// The snapshot a level-1 run saves, made once for the tests that plant it.
const Snapshot& goodSnapshot() {
  static const Snapshot saved = [] {
    ScratchDir root;
    expectGoldenArchive(withCache(root / "cache"));
    return snapshotIn(root / "cache");
  }();
  return saved;
}

// A snapshot that someone else could have written or replaced, or that is
// no regular file, is not used, and the run does not wait on it: it primes,
// gives the golden archive and puts its own snapshot in its place.
struct Planted {
  const char* name;
  // Puts something at path, the snapshot's place, from the good bytes.
  std::function<void(const ScratchDir&, const std::string& path, const std::string& good)> plant;
  bool asRoot = false;
};
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedSnapshot : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedSnapshot, IsNotUsed) {
  const Planted& p = GetParam();
  if (p.asRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const Snapshot& good = goodSnapshot();
  ASSERT_FALSE(good.name.empty());
  ScratchDir root;
  const std::string cache = root / "cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const std::string path = cache + "/" + good.name;
  p.plant(root, path, good.bytes);

  expectGoldenArchive(withCache(cache));
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(readFile(path) == good.bytes);
}

void plantCopy(const std::string& path, const std::string& good, mode_t mode) {
  writeFile(path, good);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cache, PlantedSnapshot,
    ::testing::Values(Planted{"OwnedByAnotherUser",
                              [](const ScratchDir&, const std::string& path, const std::string& good) {
                                plantCopy(path, good, 0600);
                                ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
                              },
                              true},
                      Planted{"WritableByTheGroup",
                              [](const ScratchDir&, const std::string& path, const std::string& good) {
                                plantCopy(path, good, 0620);
                              }},
                      Planted{"WritableByOthers",
                              [](const ScratchDir&, const std::string& path, const std::string& good) {
                                plantCopy(path, good, 0602);
                              }},
                      // To a good snapshot elsewhere, which stays as it was.
                      Planted{"SymbolicLink",
                              [](const ScratchDir& d, const std::string& path, const std::string& good) {
                                plantCopy(d / "elsewhere", good, 0600);
                                ASSERT_EQ(symlink((d / "elsewhere").c_str(), path.c_str()), 0);
                              }},
                      // Opening it for reading would wait for a writer.
                      Planted{"Fifo",
                              [](const ScratchDir&, const std::string& path, const std::string&) {
                                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                              }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// Over its bound, the cache loses its least recently used snapshots first;
// loading one counts as using it.
TEST(ModelCache, BoundRemovesTheLeastRecentlyUsedFirst) {
  ScratchDir root;
  const std::string cache = root / "cache";
  expectGoldenArchive(withCache(cache));
  const std::string level1 = snapshotIn(cache).name;
  ASSERT_FALSE(level1.empty());
  // Snapshots of other levels, 8 MiB each (sparse), used long ago; the
  // level-1 one before all of them.
  const char* planted[] = {"model-5-000000000000000a.snapshot", "model-6-000000000000000b.snapshot",
                           "model-7-000000000000000c.snapshot"};
  for (int i = 0; i < 3; ++i) {
    const std::string path = cache + "/" + planted[i];
    writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), 8 << 20), 0);
    setUsed(path, 1000 * (i + 1));
  }
  setUsed(cache + "/" + level1, 500);
  const RunOptions bounded = withCache(cache, RunOptions{"", 0, "", [] { setenv("LUMEX_CACHE_MAX", "20M", 1); }});
  expectGoldenArchive(bounded);  // loads level 1
  // Saving level 2 (under 1 MiB, as level 1) brings the cache over 20 MiB:
  // the oldest planted one goes, the level-1 one was used since.
  expectGoldenArchive(bounded, "", 2);
  const std::vector<std::string> names = listDirectory(cache);
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], level1);
  EXPECT_EQ(names[1].compare(0, 8, "model-2-"), 0) << names[1];
  EXPECT_EQ(names[2], planted[1]);
  EXPECT_EQ(names[3], planted[2]);
}

// A save removes the temporary files of saves that never ended: those of
// processes that are gone and those nobody wrote for a long time, but not
// one a running save may still be writing.
TEST(ModelCache, AbandonedTemporariesAreRemoved) {
  ScratchDir root;
  const std::string cache = root / "cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string alive = std::to_string(getpid());
  const std::string ofGone = ".tmp-model-" + std::to_string(gone) + "-0123456789ab";
  const std::string old = ".tmp-model-" + alive + "-old000000000";
  const std::string writing = ".tmp-model-" + alive + "-writing00000";
  for (const std::string& name : {ofGone, old, writing}) writeFile(cache + "/" + name, "part of a snapshot");
  setUsed(cache + "/" + old, std::time(nullptr) - 3600);
  setUsed(cache + "/" + writing, std::time(nullptr));  // writeFile gives every file an old time

  expectGoldenArchive(withCache(cache));
  const std::vector<std::string> names = listDirectory(cache);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], writing);
  EXPECT_EQ(names[1].compare(0, 8, "model-1-"), 0) << names[1];
}

TEST(ModelCache, SizesOfTheBound) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  const Case cases[] = {{"0", true, 0},         {"300", true, 300},
                        {"64k", true, 64 << 10}, {"300M", true, uint64_t{300} << 20},
                        {"2G", true, uint64_t{2} << 30},
                        {"", false, 0},          {"M", false, 0},
                        {"12x", false, 0},       {"1MB", false, 0},
                        {"-1", false, 0},        {" 1", false, 0},
                        {"99999999999999999999", false, 0},
                        {"17179869184G", false, 0}};
  for (const Case& c : cases) {
    uint64_t bytes = 12345;
    EXPECT_EQ(lumex::parseCacheSize(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
