// The program's signal handlers: the library keeps the registry of its
// temporary files and removes them on request (removeTemporaryFiles); the
// program asks on the signals that end it and at exit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/program.h"
#include "lumex.h"

namespace lumex {

namespace {

// The signals whose default action ends the process and that can be
// caught, but SIGPIPE and SIGXFSZ, which are ignored (a write to a closed
// pipe or past the file size limit then fails with EPIPE or EFBIG, and the
// run reports it and cleans up as after any failed write), and the
// profilers' timers SIGPROF and SIGVTALRM.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// Said when the CPU time limit (ulimit -t) is reached: that run ends as a
// failed one, with exit status 1, not as killed.
constexpr char kCpuLimitMessage[] = "lumex: the CPU time limit was reached; the run is stopped\n";

// Set by the first handler to run; a second signal (as timeout sends one to
// the process and one to its group) must not cut the cleanup short.
std::atomic<int> cleaningUp{0};

// The handled signals are blocked while this runs (the action's mask), so a
// second one waits on this thread; on another thread it finds cleaningUp
// set and waits for the first handler to end the process. After the
// cleanup, the default action is restored and the signal raised again, so
// the process ends as the signal would have ended it. Only async-signal-safe
// calls are made.
void onSignal(int sig) {
  if (cleaningUp.exchange(1) != 0) {
    for (;;) pause();
  }
  removeTemporaryFiles();
  if (sig == SIGXCPU) {
    const ssize_t written = write(STDERR_FILENO, kCpuLimitMessage, sizeof kCpuLimitMessage - 1);
    (void)written;
    _exit(1);
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  raise(sig);  // pending until unblocked just below
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(128 + sig);
}

void removeAtExit() { removeTemporaryFiles(); }

}  // namespace

void installSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::atexit(removeAtExit);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kHandledSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = 0;
  for (int sig : kHandledSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // e.g. under nohup
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace lumex
