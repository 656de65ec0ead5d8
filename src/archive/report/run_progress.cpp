/*
 * Workers add bytes to one atomic counter, and snapshot() derives percentage, speed and time left
 * from it for progressLine() to format. Only the counter is atomic, so start() has to be done
 * before other threads add or poll.
 */
#include "archive/report/run_progress.h"

#include <algorithm>
#include <cstdio>

namespace lumex {

void RunProgress::start(uint64_t total, Clock::time_point now) {
  total_ = total;
  start_ = now;
  done_.store(0);
}

RunProgress::Snapshot RunProgress::snapshot(Clock::time_point now) const {
  Snapshot s;
  s.total = total_;
  // Workers may report a little past the total (a codec's own count): the
  // figure stays within it.
  s.done = std::min(done_.load(std::memory_order_relaxed), total_);
  // A run of no bytes counts as complete, which also avoids dividing by zero.
  s.percent = total_ ? 100.0 * static_cast<double>(s.done) / static_cast<double>(total_) : 100.0;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds > 0 && s.done > 0) {
    s.bytesPerSecond = static_cast<double>(s.done) / seconds;
    s.secondsLeft = static_cast<double>(s.total - s.done) / s.bytesPerSecond;
  }
  return s;
}

std::string progressLine(const RunProgress::Snapshot& s) {
  char text[96];
  int n = std::snprintf(text, sizeof text, "%5.1f%%  %7.2f MB/s", s.percent, s.bytesPerSecond / 1e6);
  if (s.secondsLeft >= 0 && n > 0) {
    // Rounded to whole seconds before splitting: 59.6 becomes 60 and shows as 1:00, and 3725 shows
    // as 1:02:05.
    const long left = static_cast<long>(s.secondsLeft + 0.5);
    if (left >= 3600) {
      std::snprintf(text + n, sizeof text - n, "  %ld:%02ld:%02ld left", left / 3600, left / 60 % 60, left % 60);
    } else {
      std::snprintf(text + n, sizeof text - n, "  %ld:%02ld left", left / 60, left % 60);
    }
  }
  return text;
}

}  // namespace lumex
