// Bit predictor, secondary estimators and the model hub. Whatever touches
// the process-wide model runs in a forked child (see core_fork.h).
#include <gtest/gtest.h>

#include "coding/bit_predictor.h"
#include "coding/model_state.h"
#include "coding/numeric.h"
#include "coding/secondary_estimator.h"
#include "core_fork.h"
#include "model/contexts/model_hub.h"

using namespace lumex;
using lumex_test::runInChild;

namespace {

// A child's starting point: a fresh ModelState at the given level and a
// history buffer of the size the driver would give it.
void freshModel(int level) {
  modelState = ModelState();
  modelState.level = level;
  historyBuffer.resize(level);
}

void feedByte(int c) { completeByte(modelState, c); }

}  // namespace

TEST(SecondaryEstimator, FreshCurveAndTraining) {
  EXPECT_IN_CHILD({
    freshModel(1);
    SecondaryEstimator e(4);
    // A fresh curve gives back about its input, in every context.
    for (int ctx = 0; ctx < 4; ctx++) EXPECT_EQ(e.refine(0, ctx, 7), 2047);
    for (int s : {-2047, -1000, -1, 1, 999, 2047}) {
      SecondaryEstimator f(3);
      EXPECT_NEAR(f.refine(s, 2, 7), logistic(s), 1) << s;
    }
    // Bin and weight at the ends of the domain.
    e.refine(-2047, 1, 7);
    EXPECT_EQ(e.index, 33);
    e.refine(2047, 1, 7);
    EXPECT_EQ(e.index, 33 + 31);
  });
  EXPECT_IN_CHILD({
    freshModel(1);
    SecondaryEstimator e(2);
    // The first call trains entries 0 and 1 of row 0 (0 and 32 at start).
    modelState.lastBit = 1;
    e.refine(2047, 1, 7);
    EXPECT_EQ(e.entry(0), 512);       // 0 + (65662 - 0) >> 7
    EXPECT_EQ(e.entry(1), 32 + 512);  // 32 + (65630 >> 7)
    // Entry 32 of row 1 (65520) and entry 31 after a 1 and after a 0.
    const int e31 = e.entry(33 + 31), e32 = e.entry(33 + 32);
    e.refine(0, 0, 7);
    EXPECT_EQ(e.entry(33 + 32), e32 + ((65662 - e32) >> 7));
    EXPECT_EQ(e.entry(33 + 31), e31 + ((65662 - e31) >> 7));
    modelState.lastBit = 0;
    const int e16 = e.entry(16);
    e.refine(0, 0, 5);
    EXPECT_EQ(e.entry(16), e16 - (e16 + 31) / 32);  // e - ceil(e / 2^rate)
  });
}

TEST(BitPredictor, ByteHistories) {
  EXPECT_IN_CHILD({
    freshModel(1);
    feedByte('a');
    feedByte('b');
    EXPECT_EQ(modelState.byte2, 'a');
    feedByte(46);
    EXPECT_EQ(modelState.lastByte, 46);
    EXPECT_EQ(modelState.byte2, 46);  // whatever came before
    EXPECT_EQ(modelState.byte3, 'a');
    EXPECT_EQ(modelState.byteClassHistory & 0xF, 0xFu);  // 'b' is class 2, 46 class 3, then 0xC ORed in
    EXPECT_EQ(modelState.markedByteHistory & 0xFFFFFF, ('b' << 16) | (46 << 8) | 46u);
    EXPECT_EQ(modelState.markedClassHistory & 0x3FF, 0x3FFu);
    EXPECT_EQ(modelState.nibbleHistory & 0xFF, 0x22u);  // low nibble cleared, + 2, then 46 >> 4
    EXPECT_EQ(historyBuffer[2], 46);
    EXPECT_EQ(modelState.position, 3);

    feedByte('x');
    feedByte(33);  // only the double entry, the class mark and the nibble rule
    EXPECT_EQ(modelState.byte2, 'x');
    EXPECT_EQ(modelState.byteClassHistory & 0xF, (2u << 2) | 3u);
    EXPECT_EQ(modelState.markedByteHistory & 0xFFFF, (33u << 8) | 33u);
    EXPECT_EQ(modelState.recentBytes, ('b' << 24) | (46u << 16) | ('x' << 8) | 33u);

    feedByte(12);
    feedByte(0xE0);  // class 0, but after a 12 it enters as class 2
    EXPECT_EQ(modelState.markedClassHistory & 3, 2u);
    EXPECT_EQ(modelState.byteClassHistory & 3, 0u);
    EXPECT_EQ(modelState.partialByte, 1);
  });
}

TEST(BitPredictor, RateChanges) {
  EXPECT_IN_CHILD({
    freshModel(1);
    modelState.position = 524287;
    modelState.lastBit = 1;
    feedByte(1);
    EXPECT_EQ(modelState.mapRateShift, 8);
    EXPECT_EQ(modelState.hitTarget, 65790);
    EXPECT_EQ(modelState.bitTarget, 65790);  // the completing bit trains with the new target
    modelState.position = 1048575;
    modelState.lastBit = 0;
    feedByte(0);
    EXPECT_EQ(modelState.mapRateShift, 9);
    EXPECT_EQ(modelState.hitTarget, 66046);
    EXPECT_EQ(modelState.bitTarget, 0);
    modelState.bitTarget = 12345;
    modelState.lastBit = 1;
    feedByte(1);  // beyond 1048576 nothing changes
    EXPECT_EQ(modelState.bitTarget, 12345);
    EXPECT_EQ(modelState.mapRateShift, 9);
  });
}

// The predictor over real bits: the miss counter always matches its flags,
// and the blended probability stays a 12-bit value.
TEST(BitPredictor, SurpriseHistoriesOverARun) {
  EXPECT_IN_CHILD({
    freshModel(1);
    BitPredictor p;
    uint64_t seed = 12345;
    for (int n = 0; n < 3000; n++) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int byte = n < 1500 ? "the quick brown fox "[n % 20] : static_cast<int>(seed >> 56);
      for (int i = 7; i >= 0; i--) {
        const int bit = (byte >> i) & 1;
        modelState.lastBit = bit;
        modelState.bitTarget = bit ? modelState.hitTarget : 0;
        const int before = p.probability;
        const uint32_t oldMiss = modelState.missHistory;
        p.update();
        const int e = bit ? before ^ 4095 : before;
        ASSERT_EQ(modelState.missHistory & 1, e >= 1820 ? 1u : 0u);
        ASSERT_EQ(modelState.missHistory >> 1, oldMiss & 0x7FFFFFFF);
        ASSERT_EQ(modelState.missCount, __builtin_popcount(modelState.missHistory & 0xFF));
        ASSERT_GE(p.probability, 0);
        ASSERT_LE(p.probability, 4095);
      }
    }
    EXPECT_EQ(modelState.position, 3000);
    // Repetitive text is predicted well: the last repeated bytes were no surprise.
    EXPECT_EQ(modelState.bitIndex, 0);
  });
}

TEST(ModelHub, FirstCallsAndInputCounts) {
  EXPECT_IN_CHILD({
    freshModel(1);
    ModelHub& hub = modelHub();
    // The first call comes after the first bit (k = 1): no context is set,
    // so only the bias, the match model and the run maps: 6, padded to 8.
    modelState.lastBit = 0;
    modelState.partialByte = 2;
    modelState.bitIndex = 1;
    hub.predictNext();
    EXPECT_EQ(hub.mixer->inputsUsed, 8);
    EXPECT_EQ(hub.mixer->inputs[0], 64);
    // After a completed byte: 1 + 2 + 42 + 3 = 48 inputs every bit.
    for (int k = 2; k < 8; k++) {
      modelState.bitIndex = k;
      modelState.partialByte = 1 << k;
      hub.predictNext();
    }
    feedByte(0);
    modelState.bitIndex = 0;
    hub.predictNext();
    EXPECT_EQ(hub.mixer->inputsUsed, 48);
    EXPECT_EQ(hub.orderHash[1], 0u);
    const int set3 = hub.mixer->contexts[3] - (896 + 1792 + 1792);
    EXPECT_GE(set3, 0);
    EXPECT_LT(set3, 256);  // at k = 0 set 3 stays below 256
    EXPECT_GE(hub.contextOrder, 0);
    EXPECT_LE(hub.contextOrder, 6);
    EXPECT_EQ(hub.mixer->contexts[5], 896 + 1792 + 1792 + 1536 + 1792 + 0 * 256 + 0 + 0);
  });
}

TEST(ModelHub, SentenceMarks) {
  for (int repeated = 0; repeated < 2; repeated++) {
    EXPECT_IN_CHILD({
      freshModel(1);
      ModelHub& hub = modelHub();
      modelState.bitIndex = 1;  // create the structures, no context set yet
      modelState.partialByte = 2;
      hub.predictNext();
      // c3 = 'e', c2 = '.', c1 = ' ' (or '.', '.' when repeated).
      const int c1 = repeated ? 46 : 32;
      historyBuffer.at(0) = 101;
      historyBuffer.at(1) = 46;
      historyBuffer.at(2) = static_cast<uint8_t>(c1);
      modelState.position = 3;
      modelState.lastByte = c1;
      modelState.bitIndex = 0;
      modelState.partialByte = 1;
      hub.orderHash[1] = 46;
      hub.orderHash[2] = 101 * 257 + 46;
      hub.sentenceByteHistory = (101 << 8) | 46;
      hub.predictNext();
      EXPECT_EQ(hub.orderHash[1], static_cast<uint32_t>(c1));
      if (repeated) {
        EXPECT_EQ(hub.sentenceByteHistory, (101u << 16) | (46 << 8) | 46u);
        EXPECT_EQ(hub.orderHash[2], 46u * 257 + 46);
        EXPECT_EQ(hub.orderHash[3], (101u * 257 + 46) * 257 + 46);
      } else {
        // The mark enters twice and the hashes see a zero byte after it.
        EXPECT_EQ(hub.sentenceByteHistory, (101u << 24) | (46 << 16) | (46 << 8) | 32u);
        EXPECT_EQ(hub.orderHash[2], 32u);
        EXPECT_EQ(hub.orderHash[3], 46u * 257 * 257 + 32);
        EXPECT_EQ(hub.orderHash[4], (101u * 257 + 46) * 257 * 257 + 32);
      }
    });
  }
}

TEST(ModelHub, WeightSetsAtLastBit) {
  EXPECT_IN_CHILD({
    freshModel(2);
    ModelHub& hub = modelHub();
    modelState.bitIndex = 7;
    modelState.partialByte = 0xB5;  // 1 0110101: seven bits known
    modelState.lastByte = 32;       // counts as 16
    modelState.byte2 = 200;
    modelState.byteClassHistory = 0x1B;
    hub.predictNext();
    const int* cx = hub.mixer->contexts;
    const int o = hub.contextOrder;
    EXPECT_EQ(cx[0], o * 128 + 0 * 16 + 0xB);
    EXPECT_EQ(cx[1] - 896, ((0x1B & 3) + 4 * o) * 64);
    EXPECT_EQ(cx[2] - 2688, o * 256 + 0x1B);
    const int d = (0xB5 << 1) & 192;
    EXPECT_EQ(cx[3] - 4480, d + 5 * 256 + (200 >> 5) * 8 + (16 >> 5));
    EXPECT_EQ(cx[4] - 6016, o * 256 + (((16 >> 7) | (0xB5 << 1)) & 248) + 7);
    EXPECT_EQ(cx[5] - 7808, 7 * 256 + ((0xB5 << 1) & 255));
  });
}
