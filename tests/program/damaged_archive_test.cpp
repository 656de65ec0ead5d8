// Damaged archives: flipped bytes, truncation and garbage reach every reader
// of an archive (header, coder, plain and transformed streams). The program
// may report errors or restore wrong bytes, but never crash or touch memory
// it does not own (these tests also run under the sanitizers).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

using namespace lumex_test;

namespace {

class DamagedArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"t01_english.txt", "t03_utf8.txt", "t07_french.txt", "g02_punct.txt"}) {
      copyFile(goldenDir() + "/transform/inputs/" + name, source / name);
      names.push_back(name);
    }
    source.write("bin.dat", randomBytes(3000, 11));
    names.push_back("bin.dat");
  }

  std::string makeArchive(const char* level) {
    std::vector<std::string> args = {level, "OUT"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = runIn(source, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return source.read("OUT");
  }

  RunResult runIn(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions options = program.options();
    options.inChild = [] {
      setenv("ASAN_OPTIONS", "exitcode=86", 1);
      setenv("UBSAN_OPTIONS", "exitcode=87", 1);
    };
    return run(dir.path(), args, options);
  }

  // Extracts a damaged archive in a fresh directory: a clean run or a
  // reported error, never a crash. With intact, a clean run must also have
  // restored every stored file with its own bytes (the damage fell where
  // nothing is lost, or the archive has checksums that would have caught it).
  void expectNoCrash(const std::string& archive, const std::string& what, bool intact = false) {
    ArchiveDir dir;
    dir.write("OUT", archive);
    RunResult r = runIn(dir, {"OUT"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
    if (!intact || r.status != 0) return;
    for (const std::string& name : names) {
      EXPECT_TRUE(dir.exists(name) && dir.read(name) == source.read(name)) << what << ": " << name << " accepted wrong";
    }
  }

  static size_t streamStart(const std::string& archive) { return archive.find('\x1a') + 1; }

  ProgramWithTestDictionaries program;
  ArchiveDir source;
  std::vector<std::string> names;
};

TEST_F(DamagedArchive, LevelZeroMutations) {
  const std::string good = makeArchive("-0");
  const size_t start = streamStart(good);
  ASSERT_GT(good.size(), start + 100);
  uint64_t seed = 20261222;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  for (int round = 0; round < 40; round++) {
    std::string bad = good;
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int flips = 1 + static_cast<int>((seed >> 33) % 8);
    for (int f = 0; f < flips; f++) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      size_t at = start + (seed >> 20) % (bad.size() - start);
      bad[at] = static_cast<char>(seed >> 56);
    }
    expectNoCrash(bad, "round " + std::to_string(round), true);
  }
  for (size_t cut : {start, start + 1, start + 3, start + 5, start + 9, good.size() / 2, good.size() - 1}) {
    expectNoCrash(good.substr(0, cut), "cut at " + std::to_string(cut), true);
  }
  // Every byte of a transformed stream's header set to extremes.
  for (size_t at = start + 1; at < start + 12; at++) {
    for (char v : {'\x00', '\x03', '\x7f', '\xff'}) {
      std::string bad = good;
      bad[at] = v;
      expectNoCrash(bad, "header byte " + std::to_string(at - start), true);
    }
  }
}

// A transformed stream of another format number, or with an option bit the
// format leaves reserved, is refused (the file is not extracted) even where
// decoding it by the known bits alone would give the right bytes.
TEST_F(DamagedArchive, ReservedOptionBitsAreRefused) {
  const std::string good = makeArchive("-0");
  const size_t start = streamStart(good);
  ASSERT_EQ(good[start], '\x04');  // the first file is text
  ASSERT_EQ(good.substr(start + 5, 1), "\x5b");
  const size_t line = good.find('\t') + 1;  // the first stored file's name
  const std::string first = good.substr(line, good.find('\r', line) - line);
  const struct {
    size_t offset;  // 0: optionByte1, 1: optionByte2
    int bit;
  } cases[] = {{0, 0x80}, {0, 0x20}, {0, 0x04}, {0, 0x01}, {1, 0x80}, {1, 0x40}, {1, 0x08}, {1, 0x01}};
  for (const auto& c : cases) {
    std::string bad = good;
    bad[start + 5 + c.offset] = static_cast<char>(bad[start + 5 + c.offset] ^ c.bit);
    ArchiveDir dir;
    dir.write("OUT", bad);
    RunResult r = runIn(dir, {"OUT"});
    const std::string what = "byte " + std::to_string(c.offset + 1) + " bit " + std::to_string(c.bit);
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    EXPECT_NE(r.out.find("File is corrupted!"), std::string::npos) << what << "\n" << r.out;
    EXPECT_FALSE(dir.exists(first)) << what;
  }
}

// A transformed stream whose length field claims far more than any
// transform of the stored size is rejected at once instead of being copied
// (up to 2 GB).
TEST_F(DamagedArchive, ImplausibleStreamLengthIsRejected) {
  std::string archive = makeArchive("-0");
  const size_t start = streamStart(archive);
  ASSERT_EQ(archive[start], '\x04');  // the first file is text
  archive.replace(start + 1, 4, "\x7f\xff\xff\xf0");
  ArchiveDir dir;
  dir.write("OUT", archive);
  RunResult r = runIn(dir, {"OUT"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("File is corrupted!"), std::string::npos) << r.out;
  EXPECT_NE(withoutProgress(r.out).find(": not extracted\n"), std::string::npos) << r.out;
}

TEST_F(DamagedArchive, LevelOneFlipsAndTruncation) {
  const std::string good = makeArchive("-1");
  const size_t start = streamStart(good);
  std::string flipped = good;
  flipped[start + (good.size() - start) / 3] ^= 0x5A;
  expectNoCrash(flipped, "flipped");
  expectNoCrash(good.substr(0, start + (good.size() - start) / 2), "truncated");
  expectNoCrash(good.substr(0, start) + randomBytes(4000, 5), "garbage stream");
}

}  // namespace
