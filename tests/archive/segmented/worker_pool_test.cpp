// The pool that runs segment jobs on threads and hands the results to one
// consumer in plan order.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "archive/segmented/spill_file.h"
#include "archive/segmented/worker_pool.h"
#include "test_support.h"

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
    EXPECT_EQ(runInPlanOrder<int>(count, threads, {}, job, deliver, cancel), count);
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
    WaitingOutput<int> waiting;
    waiting.budget = 4;
    const size_t delivered = runInPlanOrder<int>(1000, 4, waiting, job, deliver, cancel);
    EXPECT_EQ(delivered, 3u) << c.what;
    // Only the jobs within reach of the consumer ever started: the window
    // of one per thread, the budget's, and those running.
    EXPECT_LE(started.load(), 3u + 4u + 4u + 4u) << c.what;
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
  EXPECT_THROW(runInPlanOrder<int>(100, 4, {}, job, deliver, cancel), std::bad_alloc);
  EXPECT_EQ(running.load(), 0);
}

// Job 0 waits (at most a long while) until every other job has finished:
// a pool that never waits runs them all on the other thread meanwhile and
// still delivers in order. Within a budget of 3 results, a pool that
// spills moves every later result out of memory; one that does not holds
// its starts once 3 results wait (the window's one among them), give or
// take a start already under way on another thread.
TEST(WorkerPool, SlowFirstJobHoldsNoStartButTheBudgetDoes) {
  struct Held {
    int value = 0;
    bool spilled = false;
  };
  struct Case {
    unsigned threads;
    bool spill;
    size_t finishedBeforeFirst;  // at least (spill) or at most (hold)
    size_t spilled;
  } cases[] = {{2, true, 19, 16}, {2, false, 3, 0}, {4, false, 3 + 3, 0}};
  for (const Case& c : cases) {
    const size_t count = 20;
    std::atomic<bool> cancel{false};
    std::atomic<size_t> finished{0};
    const std::function<Held(size_t, const std::atomic<bool>&)> job = [&](size_t i, const std::atomic<bool>&) {
      if (i == 0) {
        const size_t wanted = c.spill ? count - 1 : 3;
        for (int t = 0; t < 20000 && finished.load() < wanted; t++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Room for a start the budget should not allow to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      finished++;
      return Held{static_cast<int>(i), false};
    };
    WaitingOutput<Held> waiting;
    waiting.budget = 3;
    waiting.size = [](const Held& h) -> uint64_t { return h.spilled ? 0 : 1; };
    if (c.spill) waiting.spill = [](Held& h) { h.spilled = true; };
    size_t finishedBeforeFirst = 0, spilled = 0;
    std::vector<int> seen;
    const std::function<bool(size_t, JobOutcome<Held>&)> deliver = [&](size_t i, JobOutcome<Held>& o) {
      if (i == 0) finishedBeforeFirst = finished.load() - 1;
      spilled += o.result->spilled;
      seen.push_back(o.result->value);
      return true;
    };
    EXPECT_EQ(runInPlanOrder<Held>(count, c.threads, waiting, job, deliver, cancel), count);
    for (size_t i = 0; i < count; i++) EXPECT_EQ(seen[i], static_cast<int>(i));
    if (c.spill) {
      EXPECT_EQ(finishedBeforeFirst, c.finishedBeforeFirst);
    } else {
      EXPECT_LE(finishedBeforeFirst, c.finishedBeforeFirst) << c.threads << " threads";
      EXPECT_GE(finishedBeforeFirst, 3u) << c.threads << " threads";
    }
    EXPECT_EQ(spilled, c.spilled) << c.threads << " threads";
  }
}

// Blocks put from several threads at once come back whole, each from its
// own place, after others were taken back; the file has no name.
TEST(WorkerPool, SpillFileGivesBlocksBack) {
  lumex_test::ScratchDir dir;
  SpillFile spill(dir / "a.lx");
  std::vector<std::vector<uint8_t>> parts(16);
  for (size_t i = 0; i < parts.size(); i++) parts[i].assign(1000 + 4096 * i, static_cast<uint8_t>(i));
  std::vector<uint64_t> at(8);
  std::vector<std::thread> threads;
  for (size_t b = 0; b < at.size(); b++) {
    threads.emplace_back([&, b] { EXPECT_TRUE(spill.put({&parts[2 * b], &parts[2 * b + 1]}, at[b])); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lumex_test::listDirectory(dir.path()), std::vector<std::string>{});
  for (size_t b : {3u, 0u, 7u, 1u, 2u, 6u, 4u, 5u}) {
    for (size_t j = 0; j < 2; j++) {
      const std::vector<uint8_t>& want = parts[2 * b + j];
      std::vector<uint8_t> got(want.size());
      ASSERT_TRUE(spill.read(at[b] + (j ? parts[2 * b].size() : 0), got.data(), got.size()));
      EXPECT_EQ(got, want) << "block " << b;
    }
    spill.release(at[b], parts[2 * b].size() + parts[2 * b + 1].size());
  }
}

TEST(WorkerPool, NoJobs) {
  std::atomic<bool> cancel{false};
  EXPECT_EQ(runInPlanOrder<int>(
                0, 4, {}, [](size_t, const std::atomic<bool>&) { return 0; },
                [](size_t, JobOutcome<int>&) { return true; }, cancel),
            0u);
}

}  // namespace
