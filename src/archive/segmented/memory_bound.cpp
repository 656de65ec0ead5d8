/*
 * Turns the free memory the system reports into a thread count and an allowance for finished
 * segments that wait. The text of /proc/meminfo is parsed to bytes, which a caller passes to
 * chooseThreads and then, with the count chosen, to waitingBudget. Both build on the same
 * per-thread and margin figures, so a change to either figure moves both results. Nothing is kept
 * between calls.
 */
#include "archive/segmented/memory_bound.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace lumex {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The model's peak memory at each level, MiB, as the program measures it
// (level 0 holds no model), and what a run holds beside it: its buffers,
// the transform's, a dictionary. Peak resident sizes measured over 105 MB of
// text: 15 MiB at level 0, 162 at level 4, 490 at level 6.
constexpr uint64_t kModelMiB[10] = {0, 35, 40, 52, 141, 252, 474, 918, 1806, 3582};
constexpr uint64_t kBesideModelMiB = 24;

}  // namespace

bool parseMemAvailable(const std::string& meminfo, uint64_t* bytes) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 13, "MemAvailable:") != 0) continue;
    size_t i = 13;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    uint64_t kb = 0;
    const size_t start = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++) {
      // Checked before each digit, so that kb * 10 + 9 stays within UINT64_MAX / 1024 and the
      // final kb * 1024 cannot wrap.
      if (kb > (UINT64_MAX / 1024 - 9) / 10) return false;
      kb = kb * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (i == start) return false;
    while (i < line.size() && line[i] == ' ') i++;
    if (line.compare(i, std::string::npos, "kB") != 0) return false;
    *bytes = kb * 1024;
    return true;
  }
  return false;
}

bool readMemAvailable(uint64_t* bytes) {
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return parseMemAvailable(text.str(), bytes);
}

uint64_t memoryPerThread(int level) {
  if (level < 0 || level > 9) level = 4;
  return (kModelMiB[level] + kBesideModelMiB) * kMiB;
}

// At level 4: 141 + 24 = 165 MiB per thread, and a margin of 165 + 64 = 229 MiB.
uint64_t memoryMargin(int level) { return memoryPerThread(level) + 64 * kMiB; }

ThreadChoice chooseThreads(unsigned requested, unsigned hardware, bool memoryKnown, uint64_t available,
                           int level, uint64_t segments, uint64_t segmentWork) {
  ThreadChoice choice;
  const uint64_t wanted = requested ? requested : std::max(hardware, 1u);
  uint64_t n = wanted;
  if (memoryKnown) {
    const uint64_t perThread = memoryPerThread(level) + segmentWork;
    const uint64_t margin = memoryMargin(level) + segmentWork;
    // The comparison keeps the unsigned subtraction from wrapping. With 1000 MiB available, level
    // 4 and 32 MiB of segmentWork, (1000 - 261) / 197 gives 3 threads.
    const uint64_t fit = available > margin ? (available - margin) / perThread : 0;
    const uint64_t bound = std::max<uint64_t>(fit, 1);
    // The note only when memory takes threads the segments would have used.
    const uint64_t useful = std::min(wanted, std::max<uint64_t>(segments, 1));
    if (bound < useful) {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "%llu threads instead of %llu: %llu MiB available, %llu MiB per thread at level %d",
                    static_cast<unsigned long long>(bound), static_cast<unsigned long long>(useful),
                    static_cast<unsigned long long>(available / kMiB),
                    static_cast<unsigned long long>(perThread / kMiB), level < 0 || level > 9 ? 4 : level);
      choice.note = text;
    }
    n = std::min(n, bound);
  }
  // No segments count as one, so the result never falls to 0.
  n = std::min<uint64_t>(n, std::max<uint64_t>(segments, 1));
  choice.threads = static_cast<unsigned>(std::max<uint64_t>(n, 1));
  return choice;
}

uint64_t waitingBudget(bool memoryKnown, uint64_t available, int level, unsigned threads, uint64_t segmentWork) {
  if (!memoryKnown) return static_cast<uint64_t>(threads) * segmentWork;
  // Must count the same shares as chooseThreads. In its example 3 threads take 261 + 3 * 197 = 852
  // of 1000 MiB, which leaves 148. A single thread forced despite too little memory can exceed
  // what is available, hence the 0.
  const uint64_t taken = memoryMargin(level) + segmentWork + threads * (memoryPerThread(level) + segmentWork);
  return available > taken ? available - taken : 0;
}

}  // namespace lumex
