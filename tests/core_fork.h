// Runs a piece of a test in a forked child, so that it can drive the
// process-wide model (created once, never reset) from a known state without
// leaving anything behind. Assertions inside the child print as usual; the
// child's exit status tells the parent whether any failed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace lumex_test {

inline int runInChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#define EXPECT_IN_CHILD(...) EXPECT_EQ(::lumex_test::runInChild([&] { __VA_ARGS__; }), 0)

}  // namespace lumex_test
