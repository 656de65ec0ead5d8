// The program writing and reading segmented archives with its own model:
// -T's archive depends on the input and the segment size only, an input of
// one segment keeps the single-stream archive, and the files come back.
#include <gtest/gtest.h>

#include <string>

#include "archive/format/segment_index.h"
#include "archive/segmented/memory_bound.h"
#include "archive/segmented/segmented_archive.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// Text of a few hundred kilobytes from the docs, so that 64K segments cut
// files inside and between lines.
void writeInputs(ScratchDir& dir) {
  std::string text;
  for (const char* doc : {"/docs/FORMAT.md", "/docs/ARCHITECTURE.md", "/docs/MODEL.md", "/README.md"}) {
    text += readFile(sourceDir() + doc);
  }
  dir.write("docs.txt", text + text);
  dir.write("small.txt", "a small file between two big ones\n");
  dir.write("again.txt", text.substr(0, 70000));
}

TEST(SegmentedRun, ThreadCountDoesNotChangeTheArchiveAndFilesComeBack) {
  ArchiveDir dir;
  writeInputs(dir);
  const std::vector<std::string> files = {"docs.txt", "small.txt", "again.txt"};
  std::string archives[2];
  const char* threads[2] = {"-T2", "--threads=5"};
  for (int i = 0; i < 2; i++) {
    std::vector<std::string> args = {"-1", threads[i], "--segment-size=64K", "OUT"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    archives[i] = dir.read("OUT");
    std::remove((dir / "OUT").c_str());
  }
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_EQ(archives[0].rfind("lumex segments 2\r\n", 0), 0u);

  ArchiveDir out;
  out.write("OUT", archives[0]);
  RunResult r = run(out.path(), {"-l", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pieces\tdocs.txt"), std::string::npos) << r.out;
  r = run(out.path(), {"-t", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(out.path(), {"-T3", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& f : files) EXPECT_EQ(out.read(f), dir.read(f)) << f;
  // A second run compares.
  r = run(out.path(), {"OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("docs.txt: identical"), std::string::npos) << r.out;

  // One changed byte inside the coded data of a segment: that segment's
  // files are named and not extracted, exit 1.
  std::string damaged = archives[0];
  damaged[damaged.size() / 2] ^= 0x10;
  ArchiveDir bad;
  bad.write("OUT", damaged);
  r = run(bad.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not verify"), std::string::npos) << r.err;
  EXPECT_FALSE(bad.exists("docs.txt") && bad.read("docs.txt") != dir.read("docs.txt"));

  // Cut after its first segments, the index is lost: the segments before
  // the cut are read by their frames, what they hold whole is extracted,
  // the rest named, exit 1; nothing wrong under a stored name.
  ArchiveDir cut;
  cut.write("OUT", archives[0].substr(0, archives[0].size() * 3 / 4));
  r = run(cut.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("docs.txt"), std::string::npos) << r.err;
  for (const std::string& f : files) {
    EXPECT_FALSE(cut.exists(f) && cut.read(f) != dir.read(f)) << f;
  }
}

// Base64 text of pseudo-random bytes (slow to model) then a line said
// again and again (quick): the first segment takes several times as long
// as each of the others, so the other threads code ahead of it.
std::string slowThenQuick(size_t slow, size_t quick) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  uint64_t x = 0x9e3779b97f4a7c15u;
  while (text.size() < slow) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    text += digits[x & 63];
    if (text.size() % 77 == 76) text += '\n';
  }
  const std::string line = "the same line over and over, as a log says it\n";
  while (text.size() < slow + quick) text += line;
  return text;
}

// Segments coded ahead of a slow first one wait for their turn, in memory
// or, where the memory given leaves no room beside the threads, out of
// it: the archive is the same at every thread count and memory, and comes
// back whole with as little memory.
TEST(SegmentedRun, SegmentsCodedAheadOfASlowOneKeepTheArchive) {
  ArchiveDir dir;
  dir.write("mixed.txt", slowThenQuick(256 << 10, 1536 << 10));
  const uint64_t work = 2 * (256 << 10) + (256 << 10 >> 6) + 4096;
  const std::string tight =
      "--memory=" + std::to_string(lumex::memoryMargin(1) + 2 * lumex::memoryPerThread(1) + 3 * work);
  std::string first;
  for (const std::vector<std::string>& how :
       std::vector<std::vector<std::string>>{{"-T2"}, {"-T4"}, {"-T3", tight}}) {
    std::vector<std::string> args = {"-1", "--segment-size=256K"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"OUT", "mixed.txt"});
    const RunResult r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (how.size() > 1) {
      EXPECT_NE(r.err.find("2 threads instead of 3"), std::string::npos) << r.err;
    }
    if (first.empty()) first = dir.read("OUT");
    EXPECT_EQ(dir.read("OUT"), first) << how[0];
    std::remove((dir / "OUT").c_str());
  }
  ArchiveDir out;
  out.write("OUT", first);
  const RunResult r = run(out.path(), {"-T3", tight, "OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out.read("mixed.txt"), dir.read("mixed.txt"));
  // Nothing is left beside the files.
  EXPECT_EQ(listDirectory(out.path()), (std::vector<std::string>{"OUT", "mixed.txt", "to_train_models.dic"}));
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"mixed.txt", "to_train_models.dic"}));
}

// An index that claims another level than every frame (its checksum made
// again) is refused before any model is primed: no level-9 model is made
// and no snapshot of it saved, for segments that would all be refused.
TEST(SegmentedRun, IndexLevelOverFramesOfAnotherIsRefusedBeforePriming) {
  ArchiveDir dir;
  writeInputs(dir);
  ASSERT_EQ(run(dir.path(), {"-1", "-T2", "--segment-size=64K", "OUT", "docs.txt"}).status, 0);
  lumex::SegmentIndex index;
  std::string why;
  ASSERT_TRUE(lumex::readSegmentIndex(dir / "OUT", index, why)) << why;
  const std::string archive = dir.read("OUT");
  const size_t indexStart = archive.size() - lumex::serializeIndex(index).size();
  index.level = 9;
  dir.write("OUT", archive.substr(0, indexStart) + lumex::serializeIndex(index));
  for (const char* mode : {"-t", "-T2"}) {
    const RunResult r = run(dir.path(), {mode, "OUT"}, withCache(dir / "cache"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "OUT: the index gives level 9, the segments' frames level 1; the archive is damaged\n");
    EXPECT_FALSE(dir.exists("cache")) << mode;
  }
}

TEST(SegmentedRun, InputOfOneSegmentKeepsTheSingleStreamArchive) {
  ArchiveDir dir;
  dir.write("a.txt", "a text that fits any segment\n");
  ASSERT_EQ(run(dir.path(), {"-1", "ONE", "a.txt"}).status, 0);
  const RunResult r = run(dir.path(), {"-T4", "-1", "TWO", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("ONE"), dir.read("TWO"));
}

// Copies in an input of one segment: with -T the segmented archive stores
// them once, without -T the single-stream archive stores every copy; a
// copy too small to pay for the index keeps the single stream.
TEST(SegmentedRun, CopiesInAnInputOfOneSegmentAreStoredOnceWithSegments) {
  ArchiveDir dir;
  std::string text;
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i * 7919 % 10007) + " of a text met twice\n";
  dir.write("a.txt", text);
  dir.write("b.txt", text);
  dir.write("tiny1", "x\n");
  dir.write("tiny2", "x\n");
  ASSERT_EQ(run(dir.path(), {"-1", "ONE", "a.txt", "b.txt"}).status, 0);
  const RunResult r = run(dir.path(), {"-T2", "-1", "TWO", "a.txt", "b.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(dir.read("TWO").rfind("lumex segments 2\r\n", 0), 0u);
  EXPECT_LT(dir.read("TWO").size(), dir.read("ONE").size() + 400);
  const RunResult listed = run(dir.path(), {"-l", "-v", "TWO"});
  EXPECT_NE(listed.out.find("\tb.txt\t= a.txt\n"), std::string::npos) << listed.out;
  ASSERT_EQ(run(dir.path(), {"-1", "THREE", "tiny1", "tiny2"}).status, 0);
  ASSERT_EQ(run(dir.path(), {"-T2", "-1", "FOUR", "tiny1", "tiny2"}).status, 0);
  EXPECT_EQ(dir.read("THREE"), dir.read("FOUR"));

  ArchiveDir out;
  copyFile(dir / "TWO", out / "TWO");
  const RunResult extracted = run(out.path(), {"TWO"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(out.read("a.txt"), text);
  EXPECT_EQ(out.read("b.txt"), text);
}

TEST(SegmentedRun, BadSegmentOptionsAreRefused) {
  ArchiveDir dir;
  dir.write("a.txt", "x\n");
  for (const char* option : {"--threads=many", "--segment-size=12Q", "-T"}) {
    const RunResult r = run(dir.path(), {option, "OUT", "a.txt"});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_FALSE(dir.exists("OUT")) << option;
  }
}

}  // namespace
