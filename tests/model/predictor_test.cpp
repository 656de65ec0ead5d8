// Bit predictor, secondary estimators and the model hub, each test on a
// Model of its own.
#include <gtest/gtest.h>

#include "../test_seed.h"
#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/bit_predictor.h"
#include "model/model.h"
#include "model/secondary_estimator.h"

using namespace lumex;

namespace {

// A model of the level, and the way to feed it whole bytes the way the
// predictor does at a byte end.
struct Fresh {
  explicit Fresh(int level) : model(level), ms(model.mutableState()), history(model.mutableHistory()) {}
  void feedByte(int c) { completeByte(ms, history, c); }
  ModelHub& hub() { return model.predictor().hub; }
  int predict() { return hub().predictNext(ms, history, random); }

  Model model;
  ModelState& ms;
  HistoryBuffer& history;
  RandomTable random;
};

}  // namespace

TEST(SecondaryEstimator, FreshCurveAndTraining) {
  MemoryMeter meter;
  SecondaryEstimator e(meter, 4);
  EXPECT_EQ(meter.current, 4 * 33 * 2);
  // A fresh curve gives back about its input, in every context.
  for (int ctx = 0; ctx < 4; ctx++) EXPECT_EQ(e.refine<7>(0, ctx, 0), 2047);
  for (int s : {-2047, -1000, -1, 1, 999, 2047}) {
    SecondaryEstimator f(meter, 3);
    EXPECT_NEAR(f.refine<7>(s, 2, 0), logistic(s), 1) << s;
  }
  // Bin and weight at the ends of the domain.
  e.refine<7>(-2047, 1, 0);
  EXPECT_EQ(e.index, 33);
  e.refine<7>(2047, 1, 0);
  EXPECT_EQ(e.index, 33 + 31);

  SecondaryEstimator g(meter, 2);
  // The first call trains entries 0 and 1 of row 0 (0 and 32 at start).
  EXPECT_EQ(g.refine<7>(2047, 1, 1), 4094);
  EXPECT_EQ(g.entry(0), 512);       // 0 + (65662 - 0) >> 7
  EXPECT_EQ(g.entry(1), 32 + 512);  // 32 + (65630 >> 7)
  // Entries 31 and 32 of row 1 (logistic(1920) and logistic(2048) times
  // 16), trained after a 1 at rate 7.
  EXPECT_EQ(g.entry(33 + 31), 65488);
  EXPECT_EQ(g.entry(33 + 32), 65520);
  EXPECT_EQ(g.refine<7>(0, 0, 1), 2047);
  EXPECT_EQ(g.entry(33 + 31), 65489);
  EXPECT_EQ(g.entry(33 + 32), 65521);
  EXPECT_EQ(g.entry(16), 32752);
  g.refine<5>(0, 0, 0);
  EXPECT_EQ(g.entry(16), 32752 - 1024);  // e - ceil(e / 2^rate)
  EXPECT_EQ(g.entry(17), 40784 - 1275);
}

TEST(BitPredictor, ByteHistories) {
  Fresh f(1);
  const ModelState& ms = f.ms;
  f.feedByte('a');
  f.feedByte('b');
  EXPECT_EQ(ms.byte2, 'a');
  f.feedByte(kCodedFullStop);
  EXPECT_EQ(ms.lastByte, 46);
  EXPECT_EQ(ms.byte2, 46);  // whatever came before
  EXPECT_EQ(ms.byte3, 'a');
  EXPECT_EQ(ms.byteClassHistory & 0xF, 0xFu);  // 'b' is class 2, 46 class 3, then 0xC ORed in
  EXPECT_EQ(ms.markedByteHistory & 0xFFFFFF, 0x622E2Eu);
  EXPECT_EQ(ms.markedClassHistory & 0x3FF, 0x3FFu);
  EXPECT_EQ(ms.nibbleHistory & 0xFF, 0x22u);  // low nibble cleared, + 2, then 46 >> 4
  EXPECT_EQ(f.history[2], 46);
  EXPECT_EQ(ms.position, 3);

  f.feedByte('x');
  f.feedByte(kCodedExclamation);  // only the double entry, the class mark and the nibble rule
  EXPECT_EQ(ms.byte2, 'x');
  EXPECT_EQ(ms.byteClassHistory & 0xF, 0xBu);
  EXPECT_EQ(ms.markedByteHistory & 0xFFFF, 0x2121u);
  EXPECT_EQ(ms.recentBytes, 0x622E7821u);

  f.feedByte(kCodedEscape);
  f.feedByte(0xE0);  // class 0, but after the escape byte it enters as class 2
  EXPECT_EQ(ms.markedClassHistory & 3, 2u);
  EXPECT_EQ(ms.byteClassHistory & 3, 0u);
  EXPECT_EQ(ms.partialByte, 1);
}

TEST(BitPredictor, RateChanges) {
  Fresh f(1);
  ModelState& ms = f.ms;
  EXPECT_EQ(ms.mapRateShift, 7);
  EXPECT_EQ(ms.hitTarget, 65662);
  ms.position = 524287;
  ms.lastBit = 1;
  f.feedByte(1);
  EXPECT_EQ(ms.mapRateShift, 8);
  EXPECT_EQ(ms.hitTarget, 65790);
  EXPECT_EQ(ms.bitTarget, 65790);  // the completing bit trains with the new target
  ms.position = 1048575;
  ms.lastBit = 0;
  f.feedByte(0);
  EXPECT_EQ(ms.mapRateShift, 9);
  EXPECT_EQ(ms.hitTarget, 66046);
  EXPECT_EQ(ms.bitTarget, 0);
  ms.bitTarget = 12345;
  ms.lastBit = 1;
  f.feedByte(1);  // beyond 1048576 nothing changes
  EXPECT_EQ(ms.bitTarget, 12345);
  EXPECT_EQ(ms.mapRateShift, 9);
}

// The predictor over real bits: the miss counter always matches its flags,
// and the blended probability stays a 12-bit value.
TEST(BitPredictor, SurpriseHistoriesOverARun) {
  LUMEX_TEST_SEED(seed, 12345);
  Model model(1);
  const ModelState& ms = model.state();
  uint64_t s = seed;
  int p = kProbabilityHalf;
  for (int n = 0; n < 3000; n++) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const int byte = n < 1500 ? "the quick brown fox "[n % 20] : static_cast<int>(s >> 56);
    for (int i = 7; i >= 0; i--) {
      const int bit = (byte >> i) & 1;
      const uint32_t oldMiss = ms.missHistory;
      const int before = p;
      p = model.update(bit, p);
      const int e = bit ? before ^ 4095 : before;
      ASSERT_EQ(ms.missHistory & 1, e >= kMissThreshold ? 1u : 0u);
      ASSERT_EQ(ms.nearMissHistory & 1, e >= kNearMissThreshold ? 1u : 0u);
      ASSERT_EQ(ms.missHistory >> 1, oldMiss & 0x7FFFFFFF);
      ASSERT_EQ(ms.missCount, __builtin_popcount(ms.missHistory & 0xFF));
      ASSERT_GE(p, 0);
      ASSERT_LE(p, 4095);
    }
  }
  EXPECT_EQ(ms.position, 3000);
  EXPECT_EQ(ms.bitIndex, 0);
}

TEST(ModelHub, FirstCallsAndInputCounts) {
  Fresh f(1);
  ModelState& ms = f.ms;
  ModelHub& hub = f.hub();
  // The first call comes after the first bit (k = 1): no context is set,
  // so only the bias, the match model and the run maps: 6, padded to 8.
  ms.lastBit = 0;
  ms.partialByte = 2;
  ms.bitIndex = 1;
  f.predict();
  EXPECT_EQ(hub.mixer.inputsUsed, 8);
  EXPECT_EQ(hub.mixer.inputs[mixer_layout::kBias], 64);
  // After a completed byte: 1 + 2 + 42 + 3 = 48 inputs every bit.
  for (int k = 2; k < 8; k++) {
    ms.bitIndex = k;
    ms.partialByte = 1 << k;
    f.predict();
  }
  f.feedByte(0);
  ms.bitIndex = 0;
  f.predict();
  EXPECT_EQ(hub.mixer.inputsUsed, mixer_layout::kSmallModelInputs);
  EXPECT_EQ(hub.orderHash[1], 0u);
  const int set3 = hub.mixer.contexts[3] - weight_sets::baseOf(3);
  EXPECT_GE(set3, 0);
  EXPECT_LT(set3, 256);  // at k = 0 set 3 stays below 256
  EXPECT_GE(hub.contextOrder, 0);
  EXPECT_LE(hub.contextOrder, 6);
  EXPECT_EQ(hub.mixer.contexts[5], 7808);  // the base of set 5, k = 0, nothing coded
}

TEST(ModelHub, SentenceMarks) {
  for (int repeated = 0; repeated < 2; repeated++) {
    Fresh f(1);
    ModelState& ms = f.ms;
    ModelHub& hub = f.hub();
    ms.bitIndex = 1;  // no context set yet
    ms.partialByte = 2;
    f.predict();
    // c3 = 'e', c2 = '.', c1 = ' ' (or '.', '.' when repeated).
    const int c1 = repeated ? 46 : 32;
    f.history.at(0) = 101;
    f.history.at(1) = 46;
    f.history.at(2) = static_cast<uint8_t>(c1);
    ms.position = 3;
    ms.lastByte = c1;
    ms.bitIndex = 0;
    ms.partialByte = 1;
    hub.orderHash[1] = 46;
    hub.orderHash[2] = 101 * 257 + 46;
    hub.sentenceByteHistory = (101 << 8) | 46;
    f.predict();
    EXPECT_EQ(hub.orderHash[1], static_cast<uint32_t>(c1));
    if (repeated) {
      EXPECT_EQ(hub.sentenceByteHistory, 0x652E2Eu);
      EXPECT_EQ(hub.orderHash[2], 11868u);    // 46 * 257 + 46
      EXPECT_EQ(hub.orderHash[3], 6682817u);  // (101 * 257 + 46) * 257 + 46
    } else {
      // The mark enters twice and the hashes see a zero byte after it.
      EXPECT_EQ(hub.sentenceByteHistory, 0x652E2E20u);
      EXPECT_EQ(hub.orderHash[2], 32u);
      EXPECT_EQ(hub.orderHash[3], 3038286u);     // 46 * 257 * 257 + 32
      EXPECT_EQ(hub.orderHash[4], 1717472179u);  // (101 * 257 + 46) * 257 * 257 + 32
    }
  }
}

TEST(ModelHub, WeightSetsAtLastBit) {
  Fresh f(2);
  ModelState& ms = f.ms;
  ModelHub& hub = f.hub();
  ms.bitIndex = 7;
  ms.partialByte = 0xB5;  // 1 0110101: seven bits known
  ms.lastByte = 32;       // counts as 16
  ms.byte2 = 200;
  ms.byteClassHistory = 0x1B;
  f.predict();
  EXPECT_EQ(hub.contextOrder, 0);  // no context set
  const int* cx = hub.mixer.contexts;
  const int expected[6] = {11, 896 + 192, 2688 + 27, 4480 + 1280 + 64 + 48, 6016 + 104 + 7, 7808 + 1792 + 106};
  for (int i = 0; i < 6; i++) EXPECT_EQ(cx[i], expected[i]) << "set " << i;
}
