#include "coding/numeric.h"

#include <cstdio>

namespace lumex {

const int logisticPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                 310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                 3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

int16_t logitTable[4096];
uint8_t logTable[65536];
RandomTable randomTable;
MemoryMeter memoryMeter;
HistoryBuffer historyBuffer;

void RandomTable::seed() {
  words[0] = 123456789u;
  words[1] = 987654321u;
  for (int i = 2; i < 64; i++) words[i] = ((words[i - 2] * 23u) >> 4) + words[i - 1] * 11u;
  index = 0;
}

void HistoryBuffer::resize(int level) {
  int64_t n = int64_t{1} << (19 + level);
  bytes.create(n);
  mask = static_cast<uint32_t>(n - 1);
}

void outOfMemory() {
  std::fflush(stdout);
  std::fputs("Out of memory\n", stderr);
  std::exit(1);
}

namespace {

// Built once before the main flow, in the order: meter, random table,
// history buffer (empty), logarithm table, logit table.
struct NumericTablesInit {
  NumericTablesInit() {
    memoryMeter = MemoryMeter{};
    randomTable.seed();
    logTable[0] = 0;
    logTable[1] = 0;
    uint32_t x = 14155776u;
    for (uint32_t i = 2; i < 65536; i++) {
      x += 774541002u / (2 * i - 1);
      logTable[i] = static_cast<uint8_t>(x >> 24);
    }
    int pi = 0;
    for (int d = -2047; d <= 2047; d++) {
      int v = logistic(d);
      if (v >= pi) {
        for (int j = pi; j <= v; j++) logitTable[j] = static_cast<int16_t>(d);
      }
      pi = v + 1;
    }
    logitTable[4095] = 2047;
  }
};
NumericTablesInit numericTablesInit;

}  // namespace

}  // namespace lumex
