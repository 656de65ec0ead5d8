// The segmented run's settings resolved from the options, the choice of
// layout, and the progress summed over threads.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "archive/report/run_progress.h"
#include "archive/segmented/segmented_settings.h"

using namespace lumex;

namespace {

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
  for (std::thread& w : workers) w.join();
  const RunProgress::Snapshot s = p.snapshot(t0 + std::chrono::seconds(2));
  EXPECT_EQ(s.done, 4000000u);
  EXPECT_DOUBLE_EQ(s.percent, 50.0);
  EXPECT_DOUBLE_EQ(s.bytesPerSecond, 2e6);
  EXPECT_DOUBLE_EQ(s.secondsLeft, 2.0);
  EXPECT_EQ(progressLine(s), " 50.0%     2.00 MB/s  0:02 left");
  EXPECT_EQ(p.snapshot(t0).secondsLeft, -1);  // no time has passed
  p.add(9000000);
  EXPECT_EQ(p.snapshot(t0 + std::chrono::seconds(3)).done, 8000000u);  // never past the total
}

}  // namespace
