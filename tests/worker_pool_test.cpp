// The pool that runs segment jobs on threads and hands the results to one
// consumer in plan order.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "archive/segmented/worker_pool.h"

using namespace lumex;

namespace {

using Job = std::function<int(size_t, const std::atomic<bool>&)>;
using Deliver = std::function<bool(size_t, JobOutcome<int>&)>;

// Jobs finish in reverse order of their start (later ones are quicker), so
// delivery in order is not an accident of timing.
int slowFirst(size_t i, size_t count) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - i)));
  return static_cast<int>(i * i);
}

TEST(WorkerPool, DeliversInPlanOrderAndCarriesFailures) {
  for (unsigned threads : {1u, 3u, 8u}) {
    const size_t count = 20;
    std::atomic<bool> cancel{false};
    std::vector<std::string> seen;
    const std::thread::id consumer = std::this_thread::get_id();
    const Job job = [&](size_t i, const std::atomic<bool>&) {
      if (i == 5) throw std::runtime_error("segment 5 failed");
      return slowFirst(i, count);
    };
    const Deliver deliver = [&](size_t i, JobOutcome<int>& o) {
      EXPECT_EQ(std::this_thread::get_id(), consumer);
      if (o.error) {
        try {
          std::rethrow_exception(o.error);
        } catch (const std::exception& e) {
          seen.push_back(std::to_string(i) + ":" + e.what());
        }
      } else {
        seen.push_back(std::to_string(i) + "=" + std::to_string(*o.result));
      }
      return true;
    };
    EXPECT_EQ(runInPlanOrder<int>(count, threads, 4, job, deliver, cancel), count);
    ASSERT_EQ(seen.size(), count);
    for (size_t i = 0; i < count; i++) {
      EXPECT_EQ(seen[i], i == 5 ? "5:segment 5 failed" : std::to_string(i) + "=" + std::to_string(i * i))
          << threads << " threads";
    }
  }
}

TEST(WorkerPool, StopsWhenTheConsumerOrTheFlagSaysSo) {
  struct Case {
    const char* what;
    bool byFlag;  // else the consumer returns false
  } cases[] = {{"consumer", false}, {"flag", true}};
  for (const Case& c : cases) {
    std::atomic<bool> cancel{false};
    std::atomic<size_t> started{0};
    const Job job = [&](size_t i, const std::atomic<bool>& flag) {
      started++;
      // A running job sees the flag and ends early.
      for (int t = 0; t < 200 && !flag.load(); t++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return static_cast<int>(i);
    };
    const Deliver deliver = [&](size_t i, JobOutcome<int>&) {
      if (i < 2) return true;
      if (c.byFlag) cancel = true;
      return c.byFlag;
    };
    const size_t delivered = runInPlanOrder<int>(1000, 4, 4, job, deliver, cancel);
    EXPECT_EQ(delivered, 3u) << c.what;
    // Only the jobs within reach of the consumer ever started.
    EXPECT_LE(started.load(), 3u + 4u) << c.what;
  }
}

// What the consumer throws (memory that runs out on its thread) reaches
// the caller only once every thread has ended: none runs on over the
// pool's state, and no thread is left to end the process.
TEST(WorkerPool, ThrowingConsumerEndsTheRunAfterTheThreads) {
  std::atomic<bool> cancel{false};
  std::atomic<int> running{0};
  const Job job = [&](size_t i, const std::atomic<bool>&) {
    running++;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running--;
    return static_cast<int>(i);
  };
  const Deliver deliver = [&](size_t i, JobOutcome<int>&) -> bool {
    if (i == 3) throw std::bad_alloc();
    return true;
  };
  EXPECT_THROW(runInPlanOrder<int>(100, 4, 4, job, deliver, cancel), std::bad_alloc);
  EXPECT_EQ(running.load(), 0);
}

TEST(WorkerPool, NoJobs) {
  std::atomic<bool> cancel{false};
  EXPECT_EQ(runInPlanOrder<int>(
                0, 4, 4, [](size_t, const std::atomic<bool>&) { return 0; },
                [](size_t, JobOutcome<int>&) { return true; }, cancel),
            0u);
}

}  // namespace
