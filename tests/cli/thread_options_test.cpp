// The command line's thread, segment and memory options, each word into
// the setting of ArchiveOptions it gives (the others left not given).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/thread_options.h"

using namespace lumex;

namespace {

TEST(ThreadOptions, Table) {
  struct Case {
    std::vector<std::string> words;
    int taken;
    std::optional<unsigned> threads;
    std::optional<uint64_t> segmentSize;
    std::optional<uint64_t> memory;
  };
  const std::vector<Case> cases = {
      {{"-T", "8"}, 2, 8u, {}, {}},
      {{"-T0"}, 1, 0u, {}, {}},
      {{"--threads=15"}, 1, 15u, {}, {}},
      {{"--segment-size=32M"}, 1, {}, 32u << 20, {}},
      {{"--segment-size=4096"}, 1, {}, 4096u, {}},
      {{"--memory=2G"}, 1, {}, {}, uint64_t{2} << 30},
      {{"-4"}, 0, {}, {}, {}},
      {{"-T"}, -1, {}, {}, {}},
      {{"-T", "x"}, -1, {}, {}, {}},
      {{"-T4097"}, -1, {}, {}, {}},
      {{"--threads="}, -1, {}, {}, {}},
      {{"--segment-size=2G"}, -1, {}, {}, {}},  // a segment stays below 2 GiB
      {{"--segment-size=100"}, -1, {}, {}, {}},
      {{"--segment-size=8Q"}, -1, {}, {}, {}},
      {{"--memory=0"}, -1, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    ArchiveOptions o;
    std::string error;
    EXPECT_EQ(parseThreadOption(c.words, 0, o, error), c.taken);
    EXPECT_EQ(error.empty(), c.taken >= 0);
    EXPECT_EQ(o.threads, c.threads);
    EXPECT_EQ(o.segmentSize, c.segmentSize);
    EXPECT_EQ(o.memoryLimit, c.memory);
  }
}

}  // namespace
