// Seeds of the generated-data tests: each test has a fixed default, the
// environment variable LUMEX_TEST_SEED replaces it (to replay or explore),
// and a failure reports the seed it ran with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace lumex_test {

inline uint64_t testSeed(uint64_t fallback) {
  const char* s = std::getenv("LUMEX_TEST_SEED");
  return s && *s ? std::strtoull(s, nullptr, 0) : fallback;
}

}  // namespace lumex_test

// Declares the seed `name` (fallback unless LUMEX_TEST_SEED is set) and
// adds it to the message of every failure in the scope.
#define LUMEX_TEST_SEED(name, fallback)                  \
  const uint64_t name = ::lumex_test::testSeed(fallback); \
  SCOPED_TRACE(::testing::Message() << "seed " << name << " (LUMEX_TEST_SEED replays it)")
