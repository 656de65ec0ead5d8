// The thread count of a segmented run: the request, the cores, the
// segments and the memory available, and the note when memory lowers it.
#include <gtest/gtest.h>

#include "archive/segmented/memory_bound.h"

using namespace lumex;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(MemoryBound, ParsesMemAvailable) {
  const std::string real =
      "MemTotal:       24576000 kB\nMemFree:        23000000 kB\nMemAvailable:   23456789 kB\nBuffers: 1 kB\n";
  struct Case {
    std::string text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {real, true, 23456789ull * 1024},
      {"MemAvailable:\t0 kB\n", true, 0},
      {"MemTotal: 100 kB\n", false, 0},             // no line
      {"MemAvailable: kB\n", false, 0},             // no number
      {"MemAvailable: 100 MB\n", false, 0},         // not kB
      {"XMemAvailable: 100 kB\n", false, 0},        // not at the line's start
      {"MemAvailable: 99999999999999999999 kB\n", false, 0},  // overflow
  };
  for (const Case& c : cases) {
    uint64_t bytes = 1;
    EXPECT_EQ(parseMemAvailable(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
  uint64_t here = 0;
  EXPECT_TRUE(readMemAvailable(&here));
  EXPECT_GT(here, 0u);
}

TEST(MemoryBound, ChoosesThreads) {
  const uint64_t per4 = memoryPerThread(4);
  const uint64_t margin4 = memoryMargin(4);
  struct Case {
    const char* what;
    unsigned requested, hardware;
    bool known;
    uint64_t available;
    int level;
    uint64_t segments;
    unsigned threads;
    bool note;
    uint64_t work = 0;  // bytes a segment's job holds
  } cases[] = {
      {"0 means the cores", 0, 15, false, 0, 4, 100, 15, false},
      {"no cores reported: one", 0, 0, false, 0, 4, 100, 1, false},
      {"no more threads than segments", 8, 15, false, 0, 4, 3, 3, false},
      {"memory for all", 4, 15, true, margin4 + 4 * per4, 4, 100, 4, false},
      {"memory for three", 4, 15, true, margin4 + 3 * per4 + per4 / 2, 4, 100, 3, true},
      {"memory for none: still one", 4, 15, true, 10 * kMiB, 4, 100, 1, true},
      {"memory bound above the segments: no note", 8, 15, true, margin4 + 3 * per4, 4, 2, 2, false},
      {"level 9 on 8 GB: one", 0, 15, true, 8192 * kMiB, 9, 100, 1, true},
      // Room for 5 models, but each job's segment bytes and one more
      // segment being written leave room for 3.
      {"segment bytes count per thread and once more", 8, 15, true, margin4 + 5 * per4, 4, 100, 3, true,
       per4 / 2},
      {"segment bytes: exactly room for 2", 8, 15, true, margin4 + per4 + 2 * (per4 + per4), 4, 100, 2, true,
       per4},
  };
  for (const Case& c : cases) {
    const ThreadChoice t =
        chooseThreads(c.requested, c.hardware, c.known, c.available, c.level, c.segments, c.work);
    EXPECT_EQ(t.threads, c.threads) << c.what;
    EXPECT_EQ(!t.note.empty(), c.note) << c.what << ": " << t.note;
  }
  EXPECT_EQ(chooseThreads(4, 15, true, margin4 + 3 * per4, 4, 100).note,
            "3 threads instead of 4: " + std::to_string((margin4 + 3 * per4) / kMiB) + " MiB available, " +
                std::to_string(per4 / kMiB) + " MiB per thread at level 4");
}

}  // namespace
