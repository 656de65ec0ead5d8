// The segmented run's options, the choice of layout, and the progress
// summed over threads.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "archive/report/run_progress.h"
#include "archive/segmented/segmented_settings.h"
#include "cli/thread_options.h"

using namespace lumex;

namespace {

TEST(ThreadOptions, Table) {
  struct Case {
    std::vector<std::string> words;
    int taken;
    std::optional<unsigned> threads;
    std::optional<uint64_t> segmentSize;
    std::optional<uint64_t> memory;
  };
  const std::vector<Case> cases = {
      {{"-T", "8"}, 2, 8u, {}, {}},
      {{"-T0"}, 1, 0u, {}, {}},
      {{"--threads=15"}, 1, 15u, {}, {}},
      {{"--segment-size=32M"}, 1, {}, 32u << 20, {}},
      {{"--segment-size=4096"}, 1, {}, 4096u, {}},
      {{"--memory=2G"}, 1, {}, {}, uint64_t{2} << 30},
      {{"-4"}, 0, {}, {}, {}},
      {{"-T"}, -1, {}, {}, {}},
      {{"-T", "x"}, -1, {}, {}, {}},
      {{"-T4097"}, -1, {}, {}, {}},
      {{"--threads="}, -1, {}, {}, {}},
      {{"--segment-size=2G"}, -1, {}, {}, {}},  // a segment stays below 2 GiB
      {{"--segment-size=100"}, -1, {}, {}, {}},
      {{"--segment-size=8Q"}, -1, {}, {}, {}},
      {{"--memory=0"}, -1, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    ArchiveOptions o;
    std::string error;
    EXPECT_EQ(parseThreadOption(c.words, 0, o, error), c.taken);
    EXPECT_EQ(error.empty(), c.taken >= 0);
    EXPECT_EQ(o.threads, c.threads);
    EXPECT_EQ(o.segmentSize, c.segmentSize);
    EXPECT_EQ(o.memoryLimit, c.memory);
  }
}

// Every setting not given takes its default when the options are resolved;
// the layout is segmented only with threads other than 1 and more than one
// segment of input.
TEST(SegmentedSettings, DefaultsAndTheChoiceOfLayout) {
  ArchiveOptions o;
  SegmentedSettings s = settingsOf(o, 6);
  EXPECT_EQ(s.level, 6);
  EXPECT_EQ(s.segmentSize, kDefaultSegmentSize);
  EXPECT_EQ(s.threads, 0u);
  EXPECT_EQ(s.memory, 0u);
  EXPECT_FALSE(writesSegments(s, kMaxSegmentSize));  // no threads given
  o.segmentSize = 1000;
  o.memoryLimit = 5000;
  struct Case {
    std::optional<unsigned> threads;
    uint64_t total;
    bool segments;
  };
  const std::vector<Case> cases = {
      {{}, 5000, false},   // not given
      {1u, 5000, false},   // 1: the single stream
      {0u, 5000, true},    // 0 on any machine
      {0u, 1000, false},   // fits one segment
      {8u, 1001, true},
  };
  for (const Case& c : cases) {
    o.threads = c.threads;
    s = settingsOf(o, 4);
    EXPECT_EQ(s.segmentSize, 1000u);
    EXPECT_EQ(s.memory, 5000u);
    EXPECT_EQ(s.threads, c.threads.value_or(0));
    EXPECT_EQ(writesSegments(s, c.total), c.segments) << c.total;
  }
}

// Both times are passed in, so the figures are exact: 4 threads x 1000 x 1000 = 4000000 of 8000000
// bytes in 2 s.
TEST(RunProgress, SumsThreadsAndEstimates) {
  RunProgress p;
  const auto t0 = RunProgress::Clock::now();
  p.start(8000000, t0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&] {
      for (int i = 0; i < 1000; i++) p.add(1000);
    });
  }
  // Joining first makes sure the snapshot counts every add.
  for (std::thread& w : workers) w.join();
  const RunProgress::Snapshot s = p.snapshot(t0 + std::chrono::seconds(2));
  EXPECT_EQ(s.done, 4000000u);
  EXPECT_DOUBLE_EQ(s.percent, 50.0);
  EXPECT_DOUBLE_EQ(s.bytesPerSecond, 2e6);
  EXPECT_DOUBLE_EQ(s.secondsLeft, 2.0);
  EXPECT_EQ(progressLine(s), " 50.0%     2.00 MB/s  0:02 left");
  EXPECT_EQ(p.snapshot(t0).secondsLeft, -1);  // no time has passed
  // The adds now come to 13000000, above the total of 8000000.
  p.add(9000000);
  EXPECT_EQ(p.snapshot(t0 + std::chrono::seconds(3)).done, 8000000u);  // never past the total
}

}  // namespace
