// The segmented run's options, the choice of layout, and the progress
// summed over threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "archive/report/run_progress.h"
#include "archive/segmented/segment_options.h"
#include "cli/thread_options.h"

using namespace lumex;

namespace {

TEST(ThreadOptions, Table) {
  struct Case {
    std::vector<std::string> words;
    int taken;
    bool threadsGiven;
    unsigned threads;
    uint64_t segmentSize;
    uint64_t memory;
  };
  const uint64_t d = kDefaultSegmentSize;
  const std::vector<Case> cases = {
      {{"-T", "8"}, 2, true, 8, d, 0},
      {{"-T0"}, 1, true, 0, d, 0},
      {{"--threads=15"}, 1, true, 15, d, 0},
      {{"--segment-size=32M"}, 1, false, 0, 32u << 20, 0},
      {{"--segment-size=4096"}, 1, false, 0, 4096, 0},
      {{"--memory=2G"}, 1, false, 0, d, uint64_t{2} << 30},
      {{"-4"}, 0, false, 0, d, 0},
      {{"-T"}, -1, false, 0, d, 0},
      {{"-T", "x"}, -1, false, 0, d, 0},
      {{"-T4097"}, -1, false, 0, d, 0},
      {{"--threads="}, -1, false, 0, d, 0},
      {{"--segment-size=2G"}, -1, false, 0, d, 0},  // a segment stays below 2 GiB
      {{"--segment-size=100"}, -1, false, 0, d, 0},
      {{"--segment-size=8Q"}, -1, false, 0, d, 0},
      {{"--memory=0"}, -1, false, 0, d, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    ThreadOptions o;
    std::string error;
    EXPECT_EQ(parseThreadOption(c.words, 0, o, error), c.taken);
    EXPECT_EQ(error.empty(), c.taken >= 0);
    EXPECT_EQ(o.threadsGiven, c.threadsGiven);
    EXPECT_EQ(o.threads, c.threads);
    EXPECT_EQ(o.segmentSize, c.segmentSize);
    EXPECT_EQ(o.memory, c.memory);
  }
}

TEST(SegmentOptions, SegmentsOnlyWithThreadsAndMoreThanOneSegment) {
  SegmentOptions o;
  o.segmentSize = 1000;
  EXPECT_FALSE(writesSegments(o, 5000));  // no -T
  o.threadsGiven = true;
  o.threads = 1;
  EXPECT_FALSE(writesSegments(o, 5000));  // -T1: the single stream
  o.threads = 0;
  EXPECT_TRUE(writesSegments(o, 5000));   // -T0 on any machine
  EXPECT_FALSE(writesSegments(o, 1000));  // fits one segment
  o.threads = 8;
  EXPECT_TRUE(writesSegments(o, 1001));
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
