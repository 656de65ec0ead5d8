// Runs the jobs of a plan (one per segment) on a few threads and hands
// their results to one consumer in plan order, so that a single writer can
// append segment after segment as they complete.
//
// A job that throws does not stop the others: its outcome carries the
// exception and the consumer decides. The consumer stops the run by
// returning false, or anyone by setting the cancellation flag: no job
// starts after that, running jobs see the flag and may stop early, and the
// run returns once every thread has ended. At most `ahead` finished results
// wait for the consumer, which bounds the memory they hold.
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
size_t runInPlanOrder(size_t count, unsigned threads, size_t ahead,
                      const std::function<Result(size_t, const std::atomic<bool>&)>& job,
                      const std::function<bool(size_t, JobOutcome<Result>&)>& deliver,
                      std::atomic<bool>& cancel, const std::function<void()>* idle = nullptr) {
  if (threads == 0) threads = 1;
  if (ahead < threads) ahead = threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<JobOutcome<Result>>> done(count);
  size_t next = 0;       // the next job to start
  size_t delivered = 0;  // the next outcome to deliver
  bool stopped = false;

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || cancel.load() || next >= count || next < delivered + ahead; });
      if (stopped || cancel.load() || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      JobOutcome<Result> outcome;
      try {
        outcome.result.emplace(job(i, cancel));
      } catch (...) {
        outcome.error = std::current_exception();
      }
      lock.lock();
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
