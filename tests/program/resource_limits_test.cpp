// Runs that meet the limits of the system: too little address space, a
// thread that cannot start, a file size limit. Each ends as a success or as
// a clean failure (a message, exit status 1, no temporary file, nothing
// under a final name), never by a signal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

using namespace lumex_test;

namespace {

// Text of many short words, the same for every seed.
std::string wordText(size_t bytes, unsigned seed) {
  static const char* const words[] = {"the", "archive", "of", "segments", "and", "threads", "memory", "limit",
                                      "a",   "model",   "is", "coded",    "in",  "order",   "stream", "file"};
  std::string text;
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < bytes) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 16];
    text += (x >> 8) % 11 == 0 ? ".\n" : " ";
  }
  text.resize(bytes);
  return text;
}

RunOptions limited(RunOptions options, long addressSpace) {
  options.addressSpaceLimit = addressSpace;
  return options;
}

RunOptions withFailingThread(int call) {
  RunOptions options;
  options.inChild = [call] {
    setenv("LD_PRELOAD", LUMEX_FAILING_THREAD_START, 1);
    setenv("LUMEX_TEST_FAILING_THREAD", std::to_string(call).c_str(), 1);
  };
  return options;
}

// A folder with the input and a segmented archive of it, made without a
// limit, and a cache of the level-1 model so that each run only loads it.
class LimitedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("in.txt", wordText(256 << 10, 1));
    // Extraction runs in x, which has the training file too.
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0777), 0);
    chmod((dir / "x").c_str(), 0777);
    dir.write("x/to_train_models.dic", ArchiveDir::defaultTraining());
    cache = withCache(dir / "cache");
    const RunResult made = run(dir.path(), {"-1", "-T8", "--segment-size=16K", "made.lx", "in.txt"}, cache);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // What a failed run may leave: exactly what was there before it.
  std::vector<std::string> topLevel() const { return listDirectory(dir.path()); }
  std::vector<std::string> extracted() const { return listDirectory(dir / "x"); }
  ArchiveDir dir;
  RunOptions cache;
};

}  // namespace

// From an address space where nothing can start to one where the run
// succeeds, with 8 threads: a create either makes an archive that verifies
// or fails cleanly, and so does an extraction.
TEST_F(LimitedRuns, AddressSpaceSweep) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  const std::vector<std::string> before = topLevel();
  int created = 0, restored = 0;
  for (long kb = 150000; kb <= 1200000; kb += 75000) {
    SCOPED_TRACE(kb);
    const RunResult c =
        run(dir.path(), {"-1", "-T8", "--segment-size=16K", "o.lx", "in.txt"}, limited(cache, kb << 10));
    ASSERT_TRUE(c.status == 0 || c.status == 1) << c.status << " " << c.err;
    if (c.status == 0) {
      created++;
      EXPECT_EQ(run(dir.path(), {"-t", "o.lx"}, cache).status, 0);
      std::remove((dir / "o.lx").c_str());
    } else {
      EXPECT_FALSE(c.err.empty());
    }
    EXPECT_EQ(topLevel(), before);

    const RunResult x = run(dir / "x", {"-T8", "../made.lx"}, limited(cache, kb << 10));
    ASSERT_TRUE(x.status == 0 || x.status == 1) << x.status << " " << x.err;
    if (x.status == 0) {
      restored++;
      EXPECT_EQ(readFile(dir / "x/in.txt"), dir.read("in.txt"));
    } else {
      EXPECT_FALSE(x.err.empty());
    }
    std::remove((dir / "x/in.txt").c_str());
    EXPECT_EQ(extracted(), std::vector<std::string>{"to_train_models.dic"});
  }
  // The sweep goes from runs that cannot succeed to runs that do.
  const int runs = (1200000 - 150000) / 75000 + 1;
  EXPECT_GT(created, 0);
  EXPECT_LT(created, runs);
  EXPECT_GT(restored, 0);
  EXPECT_LT(restored, runs);
}

// A thread the system does not give, the first or a later one, at create
// and at extraction: the message says so and nothing is left.
TEST_F(LimitedRuns, ThreadThatCannotStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime must come first, before a preloaded library";
#endif
  const std::vector<std::string> before = topLevel();
  for (int call : {1, 2}) {
    SCOPED_TRACE(call);
    const RunResult c = run(dir.path(), {"-1", "-T4", "--segment-size=16K", "o.lx", "in.txt"},
                            withCache(dir / "cache", withFailingThread(call)));
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "A thread could not be started: Resource temporarily unavailable\n");
    EXPECT_EQ(topLevel(), before);
    const RunResult x = run(dir / "x", {"-T4", "../made.lx"}, withCache(dir / "cache", withFailingThread(call)));
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "A thread could not be started: Resource temporarily unavailable\n");
    EXPECT_EQ(extracted(), std::vector<std::string>{"to_train_models.dic"});
  }
}

// The same with the process limit of an unprivileged user at 1 (ulimit -u
// 1): no thread can start. Only root can become that user here.
TEST_F(LimitedRuns, ProcessLimitOfAnUnprivilegedUser) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak checker needs a thread of its own at the end of every run";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  RunOptions one;
  one.inChild = [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    struct rlimit rl = {1, 1};
    setrlimit(RLIMIT_NPROC, &rl);
  };
  const std::vector<std::string> before = topLevel();
  const RunResult c = run(dir.path(), {"-1", "-T4", "--segment-size=16K", "o.lx", "in.txt"}, one);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "A thread could not be started: Resource temporarily unavailable\n");
  EXPECT_EQ(topLevel(), before);
  const RunResult x = run(dir / "x", {"-T4", "../made.lx"}, one);
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.err, "A thread could not be started: Resource temporarily unavailable\n");
  EXPECT_EQ(extracted(), std::vector<std::string>{"to_train_models.dic"});
}

// Few file descriptors (ulimit -n), from where the program cannot open its
// input (below 8 the dynamic loader cannot start it) to where it runs:
// success, or a clean failure.
TEST_F(LimitedRuns, FileDescriptorLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens files of its own";
#endif
  const std::vector<std::string> before = topLevel();
  int succeeded = 0;
  for (rlim_t n = 8; n <= 24; n += 2) {
    SCOPED_TRACE(n);
    RunOptions few = cache;
    const auto inChild = cache.inChild;
    few.inChild = [inChild, n] {
      inChild();
      struct rlimit rl = {n, n};
      setrlimit(RLIMIT_NOFILE, &rl);
    };
    const RunResult c = run(dir.path(), {"-1", "-T4", "--segment-size=16K", "o.lx", "in.txt"}, few);
    ASSERT_TRUE(c.status == 0 || c.status == 1) << c.status << " " << c.err;
    if (c.status == 0) {
      succeeded++;
      EXPECT_EQ(run(dir.path(), {"-t", "o.lx"}, cache).status, 0);
      std::remove((dir / "o.lx").c_str());
    } else {
      EXPECT_NE(c.err.find("Too many open files"), std::string::npos) << c.err;
    }
    EXPECT_EQ(topLevel(), before);
    const RunResult x = run(dir / "x", {"-T4", "../made.lx"}, few);
    ASSERT_TRUE(x.status == 0 || x.status == 1) << x.status << " " << x.err;
    if (x.status == 0) {
      EXPECT_EQ(readFile(dir / "x/in.txt"), dir.read("in.txt"));
      std::remove((dir / "x/in.txt").c_str());
    }
    EXPECT_EQ(extracted(), std::vector<std::string>{"to_train_models.dic"});
  }
  EXPECT_GT(succeeded, 0);
}

// A segmented archive that outgrows the file size limit (ulimit -f): the
// failed write is the message, and no temporary stays.
TEST_F(LimitedRuns, FileSizeLimitAtSegmentedCreate) {
  RunOptions small = cache;
  const auto before = cache.inChild;
  // The archive (36 KB) passes it after a few segments, the segments
  // themselves never do.
  small.inChild = [before] {
    before();
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit rl = {20000, 20000};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  const std::vector<std::string> listed = topLevel();
  const RunResult c = run(dir.path(), {"-1", "-T2", "--segment-size=16K", "o.lx", "in.txt"}, small);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "o.lx: File too large\n");
  EXPECT_EQ(topLevel(), listed);
}
