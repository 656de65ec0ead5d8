// Runs the jobs of a plan (one per segment) on a few threads and hands
// their results to one consumer in plan order, so that a single writer can
// append segment after segment as they complete.
//
// A thread that is free starts the next job at once, however far the
// consumer is behind: one slow segment does not keep the others waiting.
// Results finished out of order wait for their turn, and what they hold is
// bounded by a budget of bytes (WaitingOutput): the results of the next
// `threads` jobs always wait in memory (the threads' own share of memory
// holds them); beyond that, a result that would take the waiting ones past
// the budget is spilled (its bytes moved out of memory by the caller's
// spill) or, for a pool without one, no job past that window starts until
// the consumer has caught up below the budget.
//
// A job that throws does not stop the others: its outcome carries the
// exception and the consumer decides. The consumer stops the run by
// returning false, or anyone by setting the cancellation flag: no job
// starts after that, running jobs see the flag and may stop early, and the
// run returns once every thread has ended.
//
// A thread the system does not give ends the run with ThreadStartFailure,
// and anything the consumer or the idle work throws goes on to the caller:
// in both cases only once every thread started has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace lumex {

// No thread could be started for the run (the system's error in code()).
class ThreadStartFailure : public std::system_error {
 public:
  explicit ThreadStartFailure(const std::system_error& e)
      : std::system_error(e.code(), "a thread could not be started") {}
};

// How finished results wait for the consumer: the bytes they may hold in
// memory beyond the window of one result per thread, what a result holds,
// and how its bytes leave memory (null: the pool holds its starts instead).
// spill runs on a worker, outside the pool's lock, on a result that is not
// the next to be delivered; it may leave the result as it was (nowhere to
// put it), which only costs the memory.
template <class Result>
struct WaitingOutput {
  uint64_t budget = UINT64_MAX;
  std::function<uint64_t(const Result&)> size;  // null: 1 per result
  std::function<void(Result&)> spill;
};

template <class Result>
struct JobOutcome {
  std::optional<Result> result;  // empty when the job threw
  std::exception_ptr error;
};

// Runs job(i, cancel) for i = 0 .. count-1 on `threads` threads (at least
// 1) and calls deliver(i, outcome) on the calling thread for i in order.
// Returns how many outcomes were delivered: count unless the consumer or
// the flag stopped the run.
template <class Result>
size_t runInPlanOrder(size_t count, unsigned threads, const WaitingOutput<Result>& waiting,
                      const std::function<Result(size_t, const std::atomic<bool>&)>& job,
                      const std::function<bool(size_t, JobOutcome<Result>&)>& deliver,
                      std::atomic<bool>& cancel, const std::function<void()>* idle = nullptr) {
  if (threads == 0) threads = 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<JobOutcome<Result>>> done(count);
  std::vector<uint64_t> held(count, 0);  // what each waiting result holds in memory
  size_t next = 0;       // the next job to start
  size_t delivered = 0;  // the next outcome to deliver
  uint64_t heldTotal = 0;
  bool stopped = false;

  const auto sizeOf = [&](const JobOutcome<Result>& o) -> uint64_t {
    if (!o.result) return 0;
    return waiting.size ? waiting.size(*o.result) : 1;
  };
  const auto inWindow = [&](size_t i) { return i < delivered + threads; };
  const auto mayStart = [&] {
    return inWindow(next) || waiting.spill || heldTotal < waiting.budget;
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || cancel.load() || next >= count || mayStart(); });
      if (stopped || cancel.load() || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      JobOutcome<Result> outcome;
      try {
        outcome.result.emplace(job(i, cancel));
      } catch (...) {
        outcome.error = std::current_exception();
      }
      uint64_t size = sizeOf(outcome);
      lock.lock();
      if (waiting.spill && outcome.result && !inWindow(i) && heldTotal + size > waiting.budget) {
        lock.unlock();
        try {
          waiting.spill(*outcome.result);
        } catch (...) {
          // Kept in memory: the budget is passed, the result is not lost.
        }
        size = sizeOf(outcome);
        lock.lock();
      }
      held[i] = size;
      heldTotal += size;
      done[i] = std::move(outcome);
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  // However the run ends, the threads stop and end before the state they
  // share goes.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopped;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
      }
      changed.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } joiner{pool, mutex, changed, stopped};
  const unsigned n = static_cast<unsigned>(std::min<size_t>(threads, count ? count : 1));
  pool.reserve(n);
  for (unsigned t = 0; t < n; t++) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      throw ThreadStartFailure(e);
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (delivered < count) {
      changed.wait_for(lock, std::chrono::milliseconds(50),
                       [&] { return cancel.load() || done[delivered].has_value(); });
      if (cancel.load()) break;
      if (!done[delivered]) {
        // While the next result is not ready: the caller's periodic work
        // (drawing the progress of the run), on the caller's thread.
        if (idle && *idle) {
          lock.unlock();
          (*idle)();
          lock.lock();
        }
        continue;
      }
      JobOutcome<Result> outcome = std::move(*done[delivered]);
      done[delivered].reset();
      heldTotal -= held[delivered];
      lock.unlock();
      const bool goOn = deliver(delivered, outcome);
      lock.lock();
      delivered++;
      changed.notify_all();
      if (!goOn) break;
    }
  }
  return delivered;
}

}  // namespace lumex
