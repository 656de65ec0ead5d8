// The sizes of the model's tables. Most tables double with every level: a
// table of "bits" b holds 2^(b + level) bytes or entries. The others have one
// size at every level. The constructors take their sizes from here, and so
// do the usage text and the tests.
#pragma once

#include <cstdint>

namespace lumex {
namespace model_sizes {

// The levels that run the model; levels 4 and above add the word, sparse and
// low-order models.
constexpr int kFirstModelLevel = 1;
constexpr int kFirstFullModelLevel = 4;
constexpr int kLastLevel = 9;

// ---- tables that double per level ----

constexpr int kHistoryBits = 19;     // history buffer, bytes
constexpr int kOrderTableBits = 21;  // order-n hashed table, bytes
constexpr int kRunMap7Bits = 12;     // run map of order 7, entries of 4 bytes
constexpr int kRunMap9Bits = 12;     // run map of order 9, entries
constexpr int kRunMap11Bits = 13;    // run map of order 11, entries
constexpr int kMatchTableBits = 16;  // match model's last positions, entries of 4 bytes
constexpr int kWordTableBits = 22;   // word model's hashed table, bytes
constexpr int kSparseTableBits = 17;  // sparse model's hashed table, bytes

constexpr int64_t sized(int bits, int level) { return int64_t{1} << (bits + level); }

constexpr int64_t historyBytes(int level) { return sized(kHistoryBits, level); }
constexpr int64_t orderTableBytes(int level) { return sized(kOrderTableBits, level); }
constexpr int64_t matchTableEntries(int level) { return sized(kMatchTableBits, level); }
constexpr int64_t wordTableBytes(int level) { return sized(kWordTableBits, level); }
constexpr int64_t sparseTableBytes(int level) { return sized(kSparseTableBits, level); }
constexpr uint32_t runMapEntries(int bits, int level) { return static_cast<uint32_t>(sized(bits, level)); }

// Bytes of the tables that grow with the level (a run map counts 64 bytes
// beyond its entries): what doubles from one level to the next.
constexpr int64_t kRunEntryBytes = 4;
constexpr int64_t kMatchEntryBytes = 4;
constexpr int64_t levelTableBytes(int level) {
  const int64_t runMaps = kRunEntryBytes * (sized(kRunMap7Bits, level) + sized(kRunMap9Bits, level) +
                                            sized(kRunMap11Bits, level)) +
                          3 * 64;
  int64_t bytes = historyBytes(level) + orderTableBytes(level) + runMaps + kMatchEntryBytes * matchTableEntries(level);
  if (level >= kFirstFullModelLevel) bytes += wordTableBytes(level) + sparseTableBytes(level);
  return bytes;
}

// ---- tables of one size at every level ----

// Rows of the secondary estimators E1 to E6.
constexpr int kEstimatorRows[6] = {256, 32768, 32768, 131072, 65536, 65536};
// Bytes of each of the low-order model's five tables.
constexpr int kLowOrderTableBytes[5] = {8192, 16384, 32768, 65536, 131072};
// Entries of the sparse model's nine direct maps, in the order they add
// their inputs.
constexpr int kDirectMapEntries[9] = {65536, 65536, 65536, 65536, 32768, 65536, 4096, 16384, 2048};

// ---- the usage text ----

// The memory the usage text gives for levels 1 to 8, in MB. These are the
// figures the program has always printed, not sums of the tables above:
// every level's figure covers its level-dependent tables (in MiB), while the
// fixed tables (the mixer's weight sets and the estimators, about 30 MiB) and
// the meter's exact peak are left to the statistics printed after a run.
constexpr int kUsageMegabytes[9] = {0, 21, 28, 42, 120, 225, 450, 900, 1800};

constexpr bool usageFiguresCoverTables() {
  for (int level = kFirstModelLevel; level <= 8; level++) {
    if (levelTableBytes(level) > int64_t{kUsageMegabytes[level]} << 20) return false;
  }
  return true;
}
static_assert(usageFiguresCoverTables(), "each usage figure covers its level's tables");
// From level 5 on the figures double as the tables do; below level 4 the
// growth from one level to the next doubles.
static_assert(kUsageMegabytes[6] == 2 * kUsageMegabytes[5] && kUsageMegabytes[7] == 2 * kUsageMegabytes[6] &&
                  kUsageMegabytes[8] == 2 * kUsageMegabytes[7],
              "the figures of levels 5 to 8 double");
static_assert(kUsageMegabytes[3] - kUsageMegabytes[2] == 2 * (kUsageMegabytes[2] - kUsageMegabytes[1]),
              "the growth of levels 1 to 3 doubles");

}  // namespace model_sizes
}  // namespace lumex
