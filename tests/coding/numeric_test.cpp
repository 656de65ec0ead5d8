// Golden values of the numeric primitives.
#include <gtest/gtest.h>

#include <utility>

#include "coding/numeric.h"

using namespace lumex;

TEST(Numeric, LogisticGolden) {
  // Inputs beyond 2047 either way saturate: -2048 and below give 0, 2048 and above give 4095,
  // while 2047 itself still gives 4094.
  struct {
    int d, p;
  } cases[] = {{-5000, 0}, {-2048, 0}, {-2047, 1}, {-1920, 2}, {0, 2047}, {128, 2549}, {64, 2298},
               {2047, 4094}, {2048, 4095}, {9999, 4095}};
  for (auto c : cases) EXPECT_EQ(logistic(c.d), c.p) << c.d;
}

TEST(Numeric, LogitInvertsLogistic) {
  EXPECT_EQ(logit(0), -2047);
  EXPECT_EQ(logit(1), -2047);
  EXPECT_EQ(logit(2047), 0);
  EXPECT_EQ(logit(2048), 1);
  EXPECT_EQ(logit(4095), 2047);
  // 4095 is left out because logit(4095) is 2047 and logistic(2047) is only 4094.
  for (int p = 0; p < 4095; p++) {
    EXPECT_GE(logistic(logit(p)), p) << p;
    // At the lower bound -2047 the result is clamped, so a smaller d may also reach p:
    // logistic(-2048) is 0, enough for p = 0.
    if (logit(p) > -2047) {
      EXPECT_LT(logistic(logit(p) - 1), p) << p;  // the smallest such d
    }
  }
}

TEST(Numeric, LogTableGolden) {
  struct {
    // Each doubling of i adds 16, and fractions are dropped: 65535 lies just under 16 * 16 = 256,
    // so it gives 255.
    int i, v;
  } cases[] = {{0, 0}, {1, 0}, {2, 16}, {3, 25}, {4, 32}, {8, 48}, {256, 128}, {65535, 255}};
  for (auto c : cases) EXPECT_EQ(logTable[c.i], c.v) << c.i;
}

TEST(Numeric, RandomTableFirstValue) {
  RandomTable t;  // seeded at construction
  const uint32_t w41 = t.words[41], w10 = t.words[10];
  EXPECT_EQ(t.words[0], 123456789u);
  // The products wrap modulo 2^32, the first one before its shift.
  EXPECT_EQ(t.words[2], ((123456789u * 23u) >> 4) + 987654321u * 11u);
  EXPECT_EQ(t.next(), w41 ^ w10);
  EXPECT_EQ(t.words[1], w41 ^ w10);
  EXPECT_EQ(t.index, 1);
}

TEST(Numeric, CountedArrayAccounting) {
  MemoryMeter meter;
  {
    CountedArray<uint8_t> none(meter, 0, 64);
    EXPECT_EQ(meter.current, 0);
    EXPECT_EQ(none.data(), nullptr);
    CountedArray<uint8_t> aligned(meter, 1000, 64);
    // The meter counts the alignment as well as the elements: 1000 + 64.
    EXPECT_EQ(meter.current, 1064);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.data()) % 64, 0u);
    CountedArray<uint16_t> plain(meter, 10);
    EXPECT_EQ(meter.current, 1064 + 20);
    CountedArray<uint16_t> vector16(meter, 8, 16);
    // 8 elements of 2 bytes plus 16 for alignment make 32.
    EXPECT_EQ(meter.current, 1064 + 20 + 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vector16.data()) % 16, 0u);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(aligned[i], 0);

    // A move takes the block and its count along; the meter is unchanged.
    CountedArray<uint8_t> moved(std::move(aligned));
    EXPECT_EQ(aligned.data(), nullptr);
    EXPECT_EQ(moved.size(), 1000);
    EXPECT_EQ(meter.current, 1064 + 20 + 32);
    plain = std::move(vector16);  // the plain array is released
    EXPECT_EQ(meter.current, 1064 + 32);
  }
  EXPECT_EQ(meter.current, 0);
  // The peak is 1064 + 20 + 32, reached before the move assignment released 20 bytes.
  EXPECT_EQ(meter.peak, 1116);
}

TEST(Numeric, HistoryBufferMasksPositions) {
  MemoryMeter meter;
  HistoryBuffer h;
  h.create(meter, int64_t{1} << 19);
  EXPECT_EQ(meter.current, 1 << 19);
  EXPECT_EQ(h.size(), 1u << 19);
  h.at(5) = 7;
  // Positions wrap at the buffer size, so 5 + 2^19 is slot 5 and -1 is the last slot.
  EXPECT_EQ(h[5 + (1 << 19)], 7);
  h.at(-1) = 9;
  EXPECT_EQ(h[(1 << 19) - 1], 9);
}
