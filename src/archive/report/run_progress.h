// The progress of a run whose work is spread over threads: every worker
// adds the bytes it has done, and the caller polls one figure for the whole
// run (percentage, speed, time left) to draw one line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lumex {

class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // A new run of total bytes, starting at `now`.
  void start(uint64_t total, Clock::time_point now);
  // Safe from any thread.
  void add(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

  struct Snapshot {
    uint64_t done = 0;
    uint64_t total = 0;
    double percent = 0;         // 0..100
    double bytesPerSecond = 0;  // 0 until time has passed
    double secondsLeft = -1;    // -1 while unknown
  };
  Snapshot snapshot(Clock::time_point now) const;

 private:
  std::atomic<uint64_t> done_{0};
  uint64_t total_ = 0;
  Clock::time_point start_{};
};

// "  42.0%   1.25 MB/s   3:05 left" (the time left while known).
std::string progressLine(const RunProgress::Snapshot& s);

}  // namespace lumex
