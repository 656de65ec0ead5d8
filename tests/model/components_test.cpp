// Model components: bit-history table and map, hashed context table, neural
// mixer and its kernels, run maps and direct maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "../test_seed.h"
#include "coding/numeric.h"
#include "model/components/bit_history.h"
#include "model/components/context_hash_table.h"
#include "model/components/direct_map.h"
#include "model/components/mixer_kernels.h"
#include "model/components/neural_mixer.h"
#include "model/components/run_map.h"
#include "model/model_state.h"

using namespace lumex;

namespace {

// What a component is given by its caller: a fresh state, random table and
// meter per test.
class ComponentTest : public ::testing::Test {
 protected:
  // Sets the bit just coded as the coder does.
  void codeBit(int bit) {
    ms.lastBit = bit;
    ms.bitTarget = bit ? ms.hitTarget : 0;
  }

  MemoryMeter meter;
  ModelState ms;
  RandomTable random;
};

}  // namespace

// ---- bit-history table and map ----

TEST(BitHistory, TableShape) {
  for (int s = 253; s < 256; s++) {
    const BitHistoryEntry& e = bitHistoryTable[s];
    EXPECT_EQ(e.nextIfZero | e.nextIfOne | e.zeroCount | e.oneCount, 0) << s;
  }
  for (int s = 0; s < 253; s++) {
    const BitHistoryEntry& e = bitHistoryTable[s];
    EXPECT_LT(e.nextIfZero, 253) << s;
    EXPECT_LT(e.nextIfOne, 253) << s;
    if (s > 0) {
      const BitHistoryEntry& p = bitHistoryTable[s - 1];
      EXPECT_GE(e.zeroCount + e.oneCount, p.zeroCount + p.oneCount) << s;
    }
  }
  // Examples from the table: a long run of zeros cut back by a one, the last group.
  EXPECT_EQ(bitHistoryTable[41].nextIfOne, 43);
  EXPECT_EQ(bitHistoryTable[249].nextIfZero, 249);
  EXPECT_EQ(bitHistoryTable[252].nextIfOne, 252);
  EXPECT_EQ(bitHistoryTable[0].nextIfZero, 1);
  EXPECT_EQ(bitHistoryTable[0].nextIfOne, 2);
}

TEST(BitHistory, InitialMapValues) {
  const struct {
    int state;
    int value;
  } cases[] = {{0, 32768}, {1, 504},  {2, 65031},  {3, 254},   {4, 32768},
               {6, 65281}, {7, 169},  {41, 85},    {252, 65523}, {253, 32768}};
  BitHistoryMap map;
  EXPECT_EQ(map.lastState, 0);
  for (const auto& c : cases) EXPECT_EQ(map.probabilities[c.state], c.value) << "state " << c.state;
}

// ---- hashed context table ----

namespace {

// Drives a one-context table through whole bytes the way the hub does: set
// at bitIndex 0, then one mix per bit with its ModelState advanced in
// between.
class HashTableDriver {
 public:
  explicit HashTableDriver(int checksumShift = 3)
      : table(meter, 64 * 64, 1, checksumShift), mixer(meter, 64, 1, 1, 0) {}

  // Codes byte c in context cx; before each bit, check(k) may look around.
  void code(uint32_t cx, int c, const std::function<void(int)>& check = nullptr) {
    int c0 = 1;
    for (int k = 0; k < 8; k++) {
      ms.bitIndex = k;
      ms.partialByte = c0;
      if (k == 0) table.set(cx);
      if (check) check(k);
      mixer.inputsUsed = 0;
      known[k] = table.mix(mixer, ms, random);
      inputs[k].assign(mixer.inputs, mixer.inputs + mixer.inputsUsed);
      const int bit = (c >> (7 - k)) & 1;
      ms.lastBit = bit;
      ms.bitTarget = bit ? ms.hitTarget : 0;
      c0 = 2 * c0 + bit;
    }
    ms.lastByte = c;
  }

  MemoryMeter meter;
  ModelState ms;
  RandomTable random;
  ContextHashTable table;
  NeuralMixer mixer;
  int known[8] = {};
  std::vector<int16_t> inputs[8];
};

}  // namespace

TEST_F(ComponentTest, HashOfSetContexts) {
  ContextHashTable t(meter, 1 << 12, 2, 3);
  t.set(0);
  t.set(0);
  EXPECT_EQ(t.contextHash(0), 0u);  // h = 0, rotated 0, times the multiplier, plus 0
  // h = 0 * 123456791 + 1, rotated by 16 (0x10000), times 987654323, plus 1.
  EXPECT_EQ(t.contextHash(1), 0x68B30001u);
  EXPECT_EQ(t.contextsSet, 2);
  EXPECT_EQ(t.bucketMask, 63);
}

TEST_F(ComponentTest, RunCountSequence) {
  // One context followed by a, a, a, b, b: its run is closed at the start of
  // each next visit, so bit 1 of visits 2..6 sees 2, 4, 6, 1, 3.
  HashTableDriver d;
  std::vector<int> counts;
  for (int c : {'a', 'a', 'a', 'b', 'b', 'x'}) {
    d.code(777, c, [&](int k) {
      if (k == 1) counts.push_back(d.table.runPairOf(0)[0]);
    });
  }
  EXPECT_EQ(counts, (std::vector<int>{0, 2, 4, 6, 1, 3}));
  EXPECT_EQ(d.table.runPairOf(0)[1], 'b');
}

TEST_F(ComponentTest, RunCountSaturates) {
  for (int odd = 0; odd < 2; odd++) {
    HashTableDriver d;
    if (odd) {
      d.code(5, 'x');
      d.code(5, 'y');  // the next visit makes runCount 1
    }
    for (int i = 0; i < 140; i++) d.code(5, 'q');
    int last = 0;
    d.code(5, 'q', [&](int k) {
      if (k == 1) last = d.table.runPairOf(0)[0];
    });
    EXPECT_EQ(last, odd ? 255 : 254);
    // The run input reads logTable at n + 1: 'q' = 0x71, bit 6 is 1.
    // (7 * 128) >> 1 for 255, 12 * 127 for 254.
    EXPECT_EQ(d.inputs[1][0], odd ? 448 : 1524);
  }
}

TEST_F(ComponentTest, SecondVisitPrefillsLaterSlots) {
  // Seen once with 0x41, then another context, then back: the second visit
  // finds runCount 2 and fills in the bit-2 and bit-5 slots from 0x41.
  HashTableDriver d;
  const uint32_t cx = 4242;
  d.code(cx, 0x41);
  d.code(cx + 1, 'z');
  bool seen3 = false, seen6 = false;
  d.code(cx, 0x41, [&](int k) {
    const uint8_t* slot = d.table.slotOf(0);
    if (k == 3) {  // the bit-2 slot, found at bitIndex 2, not yet advanced
      seen3 = true;
      EXPECT_EQ(slot[0], 1);  // bit 5 of 0x41 is 0
      EXPECT_EQ(slot[1], 1);  // bit 4 is 0, after a 0
      EXPECT_EQ(slot[3], 1);  // bit 3 is 0, byte 3 + ((0x41 >> 4) & 3) = 3
    }
    if (k == 6) {  // the bit-5 slot
      seen6 = true;
      EXPECT_EQ(slot[0], 1);  // bit 2 is 0
      EXPECT_EQ(slot[1], 1);  // bit 1 is 0
      EXPECT_EQ(slot[3], 2);  // bit 0 is 1, byte 3 + ((0x41 >> 1) & 3) = 3
    }
  });
  EXPECT_TRUE(seen3 && seen6);
  EXPECT_GT(d.known[2], 0);
}

TEST_F(ComponentTest, FirstVisitHasNoStatesBeyondBitOne) {
  HashTableDriver d;
  const uint8_t* bit0Slot = nullptr;
  d.code(31337, 0xFF, [&](int k) {
    if (k == 1) bit0Slot = d.table.slotOf(0);
    if (k >= 2) {
      EXPECT_EQ(d.table.slotOf(0), bit0Slot) << "no lookup at " << k;
    }
  });
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(d.known[k], 0) << k;
    const std::vector<int16_t>& in = d.inputs[k];
    ASSERT_EQ(in.size(), 6u);
    if (k >= 2) {
      // Run input 0, then state 0 counts as both deterministic kinds:
      // st/4, 2*p8 - 255, 0, 2*p8 - 255, 255 - 2*p8.
      EXPECT_EQ(in[0], 0);
      EXPECT_EQ(in[3], 0);
      EXPECT_EQ(in[4], in[2]);
      EXPECT_EQ(in[5], -in[2]);
    }
  }
  // The same context next time knows bits 0 and 1.
  d.code(31337, 0xFF);
  EXPECT_GT(d.known[0], 0);
  EXPECT_GT(d.known[1], 0);
  EXPECT_EQ(d.known[2], 0);

  HashTableDriver five(0);
  five.code(1, 'a');
  EXPECT_EQ(five.inputs[3].size(), 5u);
}

TEST_F(ComponentTest, ReplacementSparesTheTwoRecentSlots) {
  // A 64-byte table has one bucket: every context shares it.
  ContextHashTable t(meter, 64, 9, 3);
  NeuralMixer m(meter, 64, 1, 1, 0);
  for (uint32_t cx = 0; cx < 9; cx++) t.set(cx * 1000 + 1);
  m.inputsUsed = 0;
  t.mix(m, ms, random);
  const HashBucket& b = t.bucket(0);
  // Nine contexts fill seven slots; after the last replacement the most
  // recent slot is in the low nibble and 15 (none) in the high one.
  EXPECT_EQ(b.recency >> 4, 15);
  EXPECT_LT(b.recency & 15, 7);
  EXPECT_EQ(t.slotOf(8), reinterpret_cast<const uint8_t*>(&b) + 15 + 7 * (b.recency & 15));
}

// A plain, branchy transcription of the table's rules, kept here to check
// the table against: per bit and context, in order, the state step with its
// random draw, the state byte's choice (lookups at bit indices 0, 2, 5, with
// the pre-fill and the run close at 0), the run input and the map inputs.
class ReferenceTable {
 public:
  ReferenceTable(int bucketCount, int count, int shift)
      : mem_(64 * bucketCount, 0), mask_(static_cast<uint32_t>(bucketCount - 1)), shift_(shift),
        hashes_(count), current_(count, 15), bases_(count, 15), runs_(count, 18), maps_(count) {}

  void set(uint32_t cx) {
    const uint32_t i = static_cast<uint32_t>(set_++);
    const uint32_t h = cx * 123456791u + i;
    hashes_[i] = ((h >> 16) | (h << 16)) * 987654323u + i;
  }

  int mix(std::vector<int16_t>& out, const ModelState& ms, RandomTable& random) {
    const int k = ms.bitIndex, c0 = ms.partialByte, lastByte = ms.lastByte, y = ms.lastBit;
    int known = 0;
    for (int i = 0; i < set_; i++) {
      if (current_[i] != kNone) {
        const BitHistoryEntry& e = bitHistoryTable[mem_[current_[i]]];
        int ns = y ? e.nextIfOne : e.nextIfZero;
        if (ns >= 204 && (random.next() << ((452 - ns) >> 3)) != 0) ns -= 4;
        mem_[current_[i]] = static_cast<uint8_t>(ns);
      }
      uint32_t at;
      if (k >= 2 && mem_[runs_[i]] == 0) {
        at = kNone;
      } else if (k == 1 || k == 3 || k == 6) {
        at = bases_[i] + 1 + (c0 & 1);
      } else if (k == 4 || k == 7) {
        at = bases_[i] + 3 + (c0 & 3);
      } else {
        uint32_t chk = (hashes_[i] >> 16) >> shift_ << shift_;
        if (shift_ != 0) chk += static_cast<uint32_t>(i);
        const uint16_t c = static_cast<uint16_t>(chk);
        at = bases_[i] = find((hashes_[i] + static_cast<uint32_t>(c0)) & mask_, c);
        if (k == 0) {
          if (mem_[at + 3] == 2) {
            const uint32_t b = mem_[at + 4];
            auto bit = [b](int n) { return static_cast<uint8_t>(((b >> n) & 1) + 1); };
            const uint32_t q = find((hashes_[i] + ((b + 256) >> 6)) & mask_, c);
            mem_[q] = bit(5);
            mem_[q + 1 + ((b >> 5) & 1)] = bit(4);
            mem_[q + 3 + ((b >> 4) & 3)] = bit(3);
            const uint32_t r = find((hashes_[i] + ((b + 256) >> 3)) & mask_, c);
            mem_[r] = bit(2);
            mem_[r + 1 + ((b >> 2) & 1)] = bit(1);
            mem_[r + 3 + ((b >> 1) & 3)] = bit(0);
            mem_[at + 6] = 0;
          }
          uint8_t* run = &mem_[runs_[i]];
          if (run[0] == 0) {
            run[1] = static_cast<uint8_t>(lastByte);
            run[0] = 2;
          } else if (run[1] == lastByte) {
            if (run[0] < 254) run[0] += 2;
          } else {
            run[1] = static_cast<uint8_t>(lastByte);
            run[0] = 1;
          }
          runs_[i] = at + 3;
        }
      }
      const int n = mem_[runs_[i]], rb = mem_[runs_[i] + 1];
      int runInput = 0;
      if (((rb + 256) >> (8 - k)) == c0) {
        const int v = logTable[n + 1];
        const int magnitude = (n & 1) ? (7 * v) >> 1 : 12 * v;
        runInput = ((rb >> (7 - k)) & 1) ? magnitude : -magnitude;
      }
      const int s = at == kNone ? 0 : mem_[at];
      // The map trains its previous state's entry, then reads this one's.
      BitHistoryMap& map = maps_[i];
      uint16_t& trained = map.probabilities[map.lastState];
      trained = static_cast<uint16_t>(trained + ((ms.bitTarget - trained) >> ms.mapRateShift));
      map.lastState = s;
      const int p = map.probabilities[s];
      const int st = logit(p >> 4), p8 = p >> 8;
      const int z = bitHistoryTable[s].zeroCount == 0, o = bitHistoryTable[s].oneCount == 0;
      out.push_back(static_cast<int16_t>(runInput));
      out.push_back(static_cast<int16_t>(st >> 2));
      if (shift_ != 0) out.push_back(static_cast<int16_t>(2 * p8 - 255));
      out.push_back(static_cast<int16_t>((z - o) * (st >> 2)));
      out.push_back(static_cast<int16_t>((z ? p8 : 0) - (o ? 255 - p8 : 0)));
      out.push_back(static_cast<int16_t>((z ? 255 - p8 : 0) - (o ? p8 : 0)));
      current_[i] = at;
      if (s > 0) known++;
    }
    if (k == 7) set_ = 0;
    return known;
  }

  const uint8_t* bucketBytes() const { return mem_.data(); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t find(uint32_t b, uint16_t h) {
    uint8_t* bucket = &mem_[64 * b];
    auto checksum = [bucket](int j) { return static_cast<uint16_t>(bucket[2 * j] | bucket[2 * j + 1] << 8); };
    const int r = bucket[14], m = r & 15;
    const uint32_t base = 64 * b + 15;
    if (checksum(m) == h) return base + 7 * m;
    int victim = -1, lowest = 256;
    for (int j = 0; j < 7; j++) {
      if (checksum(j) == h) {
        bucket[14] = static_cast<uint8_t>((r << 4) | j);
        return base + 7 * j;
      }
      if (j != m && j != (r >> 4) && bucket[15 + 7 * j] < lowest) {
        lowest = bucket[15 + 7 * j];
        victim = j;
      }
    }
    bucket[14] = static_cast<uint8_t>(0xF0 | victim);
    bucket[2 * victim] = static_cast<uint8_t>(h);
    bucket[2 * victim + 1] = static_cast<uint8_t>(h >> 8);
    for (int j = 0; j < 7; j++) bucket[15 + 7 * victim + j] = 0;
    return base + 7 * victim;
  }

  std::vector<uint8_t> mem_;
  uint32_t mask_;
  int shift_;
  int set_ = 0;
  std::vector<uint32_t> hashes_, current_, bases_, runs_;
  std::vector<BitHistoryMap> maps_;
};

TEST_F(ComponentTest, TableMatchesPlainRules) {
  // Small tables force shared buckets, evictions of live slots and runs
  // overwritten mid-byte; skewed bytes drive states into the random range.
  // Every input, count, bucket byte and random draw must agree.
  LUMEX_TEST_SEED(seed, 77031);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  struct Case {
    int buckets, contexts, shift;
  };
  // Small tables share slots between contexts and evict live slots; large
  // ones with many contexts keep them mostly apart.
  const Case cases[] = {{1, 9, 3},  {4, 45, 3},  {2, 5, 0},      {64, 7, 3},    {16, 3, 0},   {8, 17, 0},
                        {2, 64, 3}, {4096, 45, 3}, {256, 5, 0}, {65536, 64, 3}, {1024, 17, 0}};
  for (const Case& c : cases) {
    ContextHashTable table(meter, 64 * static_cast<uint64_t>(c.buckets), c.contexts, c.shift);
    ReferenceTable reference(c.buckets, c.contexts, c.shift);
    NeuralMixer mixer(meter, 6 * c.contexts, 1, 1, 0);
    RandomTable tableRandom, referenceRandom;
    int lastByte = 0, y = 0;
    for (int byte = 0; byte < 3000; byte++) {
      const int value = (rng() % 4 == 0) ? static_cast<int>(rng() & 255) : (byte % 3 == 0 ? 'e' : 0x20);
      std::vector<uint32_t> contexts(c.contexts);
      for (uint32_t& cx : contexts) cx = rng() % 6;  // few distinct contexts: many repeats
      int c0 = 1;
      for (int k = 0; k < 8; k++) {
        ms.bitIndex = k;
        ms.partialByte = c0;
        ms.lastByte = lastByte;
        codeBit(y);
        if (k == 0) {
          for (uint32_t cx : contexts) table.set(cx);
          for (uint32_t cx : contexts) reference.set(cx);
        }
        mixer.inputsUsed = 0;
        const int known = table.mix(mixer, ms, tableRandom);
        std::vector<int16_t> expected;
        const int expectedKnown = reference.mix(expected, ms, referenceRandom);
        ASSERT_EQ(known, expectedKnown) << c.buckets << " " << byte << " " << k;
        ASSERT_EQ(std::vector<int16_t>(mixer.inputs, mixer.inputs + mixer.inputsUsed), expected)
            << c.buckets << " " << byte << " " << k;
        ASSERT_EQ(tableRandom.index, referenceRandom.index);
        y = (value >> (7 - k)) & 1;
        c0 = 2 * c0 + y;
      }
      lastByte = value;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&table.bucket(0));
      ASSERT_TRUE(std::equal(bytes, bytes + 64 * c.buckets, reference.bucketBytes())) << byte;
    }
    // Draws happened, and the generator goes on with the same numbers.
    EXPECT_GT(tableRandom.index, RandomTable().index);
    EXPECT_EQ(tableRandom.next(), referenceRandom.next());
  }
}

// ---- mixer kernels and mixer ----

namespace {

// Every kernel form this CPU runs, scalar first.
std::vector<const MixerKernels*> runnableKernels() {
  std::vector<const MixerKernels*> all;
  for (KernelSet set : {KernelSet::kScalar, KernelSet::kSse2, KernelSet::kAvx2, KernelSet::kAvx512}) {
    if (const MixerKernels* k = kernelsOf(set)) all.push_back(k);
  }
  return all;
}

}  // namespace

TEST(MixerKernels, Golden) {
  alignas(32) int16_t t[16] = {1, 1};
  alignas(32) int16_t w[16] = {128, 128};
  for (const MixerKernels* kernels : runnableKernels()) {
    const auto train = kernels->train;
    EXPECT_EQ(kernels->dotProduct(t, w, 8), 1);  // the pair sum is shifted, not each product
    alignas(32) int16_t in[8] = {1000, 0, 0, 100, -32768, 32767, 1000, -1000};
    alignas(32) int16_t wt[8] = {0, 5, -5, 32767, -32768, 32760, 0, 0};
    train(in, wt, 8, 28672);
    EXPECT_EQ(wt[0], 438);     // a = 2000, b = 875, c = 876, d = 438
    EXPECT_EQ(wt[1], 5);       // input 0: b = 0, c = 1, d = 0
    EXPECT_EQ(wt[2], -5);
    EXPECT_EQ(wt[3], 32767);   // saturates high
    EXPECT_EQ(wt[4], -32768);  // saturates low
    EXPECT_EQ(wt[5], 32767);
    alignas(32) int16_t zero[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    train(in, zero, 0, 28672);  // a count of 0 changes nothing
    EXPECT_EQ(zero[0], 7);
    // Error taken as 16 bits: 65536 + 100 acts as 100.
    alignas(32) int16_t w1[8] = {}, w2[8] = {};
    train(in, w1, 8, 65536 + 100);
    train(in, w2, 8, 100);
    EXPECT_EQ(std::vector<int16_t>(w1, w1 + 8), std::vector<int16_t>(w2, w2 + 8));
  }
}

TEST(MixerKernels, VectorKernelsAreTheFastestFormTheCpuRuns) {
  const std::vector<const MixerKernels*> all = runnableKernels();
  ASSERT_EQ(all.front(), &scalarKernels());
  EXPECT_EQ(vectorKernels().trainThenDot6, all.back()->trainThenDot6);
  EXPECT_EQ(vectorKernels().dotProduct, all.back()->dotProduct);
}

TEST(MixerKernels, VectorMatchesScalar) {
  LUMEX_TEST_SEED(seed, 20240611);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  alignas(32) int16_t t[448], w[448], ws[448], wv[448];
  const int16_t extremes[] = {-32768, -32767, 32767, 32766, 0, 1, -1};
  for (int round = 0; round < 300; round++) {
    const int n = 8 * static_cast<int>(rng() % 57);  // 0..448
    for (int i = 0; i < 448; i++) {
      const uint32_t r = rng();
      t[i] = (r & 7) == 0 ? extremes[(r >> 3) % 7] : static_cast<int16_t>(r >> 16);
      w[i] = (r & 0x70) == 0 ? extremes[(r >> 8) % 7] : static_cast<int16_t>(rng());
    }
    const int e = static_cast<int>(rng() % 65536) - 32768;
    for (int i = 0; i < 448; i++) ws[i] = w[i];
    trainScalar(t, ws, n, e);
    // Every form the CPU runs; the weights past n stay as they are.
    for (const MixerKernels* kernels : runnableKernels()) {
      EXPECT_EQ(dotProductScalar(t, w, n), kernels->dotProduct(t, w, n)) << n;
      for (int i = 0; i < 448; i++) wv[i] = w[i];
      kernels->train(t, wv, n, e);
      EXPECT_EQ(std::vector<int16_t>(ws, ws + 448), std::vector<int16_t>(wv, wv + 448)) << n;
    }
    // The second layer's inline block of 8, on the first 8 of the same data.
    EXPECT_EQ(dotProduct8(t, w), dotProductScalar(t, w, 8));
    alignas(16) int16_t w8[8];
    for (int i = 0; i < 8; i++) w8[i] = ws[i] = w[i];
    trainScalar(t, ws, 8, e);
    train8(t, w8, e);
    EXPECT_EQ(std::vector<int16_t>(ws, ws + 8), std::vector<int16_t>(w8, w8 + 8));
  }
  // Four products of -32768 wrap their pair sum as the packed multiply-add does.
  for (int i = 0; i < 8; i++) t[i] = w[i] = -32768;
  for (const MixerKernels* kernels : runnableKernels()) {
    for (int n : {8, 32, 40}) {
      for (int i = 0; i < n; i++) t[i] = w[i] = -32768;
      EXPECT_EQ(dotProductScalar(t, w, n), kernels->dotProduct(t, w, n)) << n;
    }
  }
}

TEST(MixerKernels, SixSetsMatchOneAtATime) {
  // The six-set kernels against six single-set scalar calls, including two
  // equal pointers (the same set trained twice in a row); and the largest
  // magnitude of the inputs the dot products return.
  LUMEX_TEST_SEED(seed, 20250101);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  alignas(32) int16_t t[448];
  alignas(32) int16_t w[6][448], expected[6][448];
  for (int round = 0; round < 100; round++) {
    const int n = 8 * static_cast<int>(rng() % 57);
    for (int i = 0; i < 448; i++) {
      t[i] = static_cast<int16_t>(rng());
      for (int j = 0; j < 6; j++) w[j][i] = expected[j][i] = static_cast<int16_t>(rng());
    }
    const bool twice = round % 4 == 0;
    int16_t* sets[6];
    int16_t* expectedSets[6];
    int errors[6];
    for (int j = 0; j < 6; j++) {
      sets[j] = w[twice && j == 5 ? 4 : j];
      expectedSets[j] = expected[twice && j == 5 ? 4 : j];
      errors[j] = static_cast<int>(rng() % 65536) - 32768;
    }
    if (round % 5 == 1) t[rng() % 448] = -32768;
    int32_t sums[6];
    for (const MixerKernels* kernels : runnableKernels()) {
      kernels->dotProduct6(t, sets, n, sums);
      for (int j = 0; j < 6; j++) EXPECT_EQ(sums[j], dotProductScalar(t, sets[j], n)) << n << " " << j;
      for (int j = 0; j < 6; j++) sums[j] = 0;
      EXPECT_EQ(kernels->dotProduct6Largest(t, sets, n, sums), largestMagnitudeScalar(t, n)) << n;
      for (int j = 0; j < 6; j++) EXPECT_EQ(sums[j], dotProductScalar(t, sets[j], n)) << n << " " << j;
    }
    // Any number of the six sets, the rest left as they are, by each form
    // from the same weights.
    const int count = round % 7;
    for (int j = 0; j < count; j++) trainScalar(t, expectedSets[j], n, errors[j]);
    alignas(32) int16_t start[6][448];
    std::copy(&w[0][0], &w[0][0] + 6 * 448, &start[0][0]);
    for (const MixerKernels* kernels : runnableKernels()) {
      std::copy(&start[0][0], &start[0][0] + 6 * 448, &w[0][0]);
      kernels->trainSets(t, sets, count, n, errors);
      for (int j = 0; j < 6; j++) {
        EXPECT_EQ(std::vector<int16_t>(w[j], w[j] + 448), std::vector<int16_t>(expected[j], expected[j] + 448))
            << n << " " << j;
      }
    }
  }
}

TEST(MixerKernels, TrainThenDotMatchesTwoPasses) {
  // The previous bit's training and the next dot products in one pass
  // against training first and then taking the products, with sets in both
  // lists (read trained) and previous inputs of another count.
  LUMEX_TEST_SEED(seed, 20261225);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  alignas(32) int16_t old[448], t[448];
  alignas(32) int16_t w[8][448], expected[8][448];
  for (int round = 0; round < 200; round++) {
    const int n = 8 * static_cast<int>(rng() % 57);
    const int oldN = round % 5 == 0 ? 8 * static_cast<int>(rng() % 57) : n;
    for (int i = 0; i < 448; i++) {
      old[i] = static_cast<int16_t>(rng());
      t[i] = round % 7 == 3 ? static_cast<int16_t>(static_cast<int>(rng() % 64) - 32) : static_cast<int16_t>(rng());
      for (int j = 0; j < 8; j++) w[j][i] = expected[j][i] = static_cast<int16_t>(rng());
    }
    PendingTraining p;
    p.inputs = old;
    p.n = oldN;
    p.count = round % 7;
    PendingTraining q = p;
    for (int j = 0; j < p.count; j++) {
      const int k = static_cast<int>(rng() % 8);
      p.sets[j] = w[k];
      q.sets[j] = expected[k];
      p.errors[j] = q.errors[j] = static_cast<int>(rng() % 65536) - 32768;
    }
    const int16_t* sets[6];
    const int16_t* expectedSets[6];
    for (int j = 0; j < 6; j++) {
      const int k = static_cast<int>(rng() % 8);
      sets[j] = w[k];
      expectedSets[j] = expected[k];
    }
    const bool largest = round % 2 == 0;
    int32_t sums[6], expectedSums[6];
    const int32_t m = trainThenDot6Scalar(q, t, expectedSets, n, expectedSums, largest);
    EXPECT_EQ(m, largest ? largestMagnitudeScalar(t, n) : 0);
    // Each vector form from the same weights.
    alignas(32) int16_t start[8][448];
    std::copy(&w[0][0], &w[0][0] + 8 * 448, &start[0][0]);
    for (const MixerKernels* kernels : runnableKernels()) {
      std::copy(&start[0][0], &start[0][0] + 8 * 448, &w[0][0]);
      EXPECT_EQ(kernels->trainThenDot6(p, t, sets, n, sums, largest), m) << n;
      for (int j = 0; j < 6; j++) EXPECT_EQ(sums[j], expectedSums[j]) << n << " " << j;
      for (int j = 0; j < 8; j++) {
        EXPECT_EQ(std::vector<int16_t>(w[j], w[j] + 448), std::vector<int16_t>(expected[j], expected[j] + 448))
            << n << " " << j;
      }
    }
  }
}

TEST(MixerKernels, FirstLayerResultsMatchScalar) {
  // The vector form against the scalar one, over sums reaching past the
  // squash limits and wrapping in 32 bits.
  LUMEX_TEST_SEED(seed, 20261224);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, 0, -1, 1, 104857, -104858, 419430, -419431, 3355443};
  for (int round = 0; round < 2000; round++) {
    alignas(16) int32_t sums[8] = {};
    for (int j = 0; j < 6; j++) {
      const uint32_t r = rng();
      sums[j] = (r & 3) == 0 ? extremes[(r >> 2) % 10] : static_cast<int32_t>(rng()) >> (r % 24);
    }
    int32_t outputs[6], expectedOutputs[6];
    alignas(16) int16_t next[8], expectedNext[8];
    firstLayerResults(sums, outputs, next);
    firstLayerResultsScalar(sums, expectedOutputs, expectedNext);
    for (int j = 0; j < 6; j++) {
      EXPECT_EQ(outputs[j], expectedOutputs[j]) << sums[j];
      EXPECT_EQ(outputs[j], logistic(firstLayerStretch(sums[j]))) << sums[j];
    }
    for (int j = 0; j < 8; j++) EXPECT_EQ(next[j], expectedNext[j]) << j;
    EXPECT_EQ(next[6], 0);
    EXPECT_EQ(next[7], 0);
  }
}

TEST(NeuralMixer, ConstructionAndAccounting) {
  MemoryMeter meter;
  {
    NeuralMixer m(meter, 6, 3, 1, 100);
    EXPECT_EQ(m.inputCount, 8);
    EXPECT_EQ(m.nextLayer, nullptr);
    EXPECT_EQ(m.weights[23], 100);
    EXPECT_EQ(meter.current, (2 * 8 * 3 + 16) + 4 + 4 + (2 * 8 + 16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.inputs) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.weights) % 16, 0u);
  }
  EXPECT_EQ(meter.current, 0);
  NeuralMixer big(meter, 448, 10, 6, 512);
  EXPECT_EQ(big.inputCount, 448);
  ASSERT_NE(big.nextLayer, nullptr);
  EXPECT_EQ(big.nextLayer->inputCount, 8);
  EXPECT_EQ(big.nextLayer->weights[0], 32767);
  EXPECT_EQ(big.outputs[5], 2048);
}

TEST(NeuralMixer, SixSetsGoOnFromCopiedState) {
  // A six-set mixer's public state (what a saved model keeps) copied into a
  // fresh one: both go on with the same probabilities and weights, at an
  // input count that puts the training off and at one that does not.
  LUMEX_TEST_SEED(seed, 20261226);
  for (const int n : {48, 448}) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    MemoryMeter meter;
    NeuralMixer a(meter, n, 60, 6, 512);
    const auto step = [&rng, n](NeuralMixer& m, int y, uint32_t draw) {
      m.update(y);
      std::mt19937 local(draw);
      for (int i = 0; i < n; i++) m.add(static_cast<int>(local() % 4001) - 2000);
      int sets[6];
      for (int j = 0; j < 6; j++) sets[j] = 10 * j + static_cast<int>(local() % 10);
      int16_t* w[6];
      for (int j = 0; j < 6; j++) w[j] = m.setWeights(sets[j]);
      m.selectSix(sets, w);
      return m.predict(y);
    };
    int y = 0;
    for (int k = 0; k < 200; k++) y = step(a, y > 2048, rng()) > 2048;
    NeuralMixer b(meter, n, 60, 6, 512);
    const auto copy = [](const NeuralMixer& from, NeuralMixer& to) {
      to.inputsUsed = from.inputsUsed;
      std::copy(from.inputs, from.inputs + from.inputCount, to.inputs);
      std::copy(from.weights, from.weights + int64_t{from.inputCount} * from.setCount, to.weights);
      to.contextsUsed = from.contextsUsed;
      std::copy(from.contexts, from.contexts + from.selectCount, to.contexts);
      std::copy(from.outputs, from.outputs + from.selectCount, to.outputs);
      to.trainingProbability = from.trainingProbability;
    };
    copy(a, b);
    copy(*a.nextLayer, *b.nextLayer);
    for (int k = 0; k < 50; k++) {
      const uint32_t draw = rng();
      const int pa = step(a, y, draw);
      ASSERT_EQ(step(b, y, draw), pa) << n << " " << k;
      y = (pa + k) % 3 == 0;
    }
    EXPECT_TRUE(std::equal(a.weights, a.weights + int64_t{n} * 60, b.weights)) << n;
  }
}

// ---- run maps ----

namespace {

// Hashes that fall into the group starting at entry 0 of a map of 64 entries.
uint32_t groupHash(int t) { return static_cast<uint32_t>(t) * 64u * 37u; }
uint16_t checksumOf(uint32_t h) { return static_cast<uint16_t>((h >> 16) ^ h); }

// Fills the group at entry 0 with seven used contexts, front to back t = 7..1.
void fillGroup(RunMap& m) {
  for (int t = 1; t <= 7; t++) {
    m.find(groupHash(t));
    m.entries()[0].count = 1;
  }
}

}  // namespace

TEST_F(ComponentTest, RunMapFindAndAdvance) {
  RunMap m(meter, 64);
  EXPECT_EQ(m.currentIndex(), 0u);  // construction finds hash 0
  const uint32_t h = 0x12345678u;
  const uint32_t i = (h * 7u) & 63u;
  EXPECT_EQ(m.find(h), i);
  EXPECT_EQ(m.entries()[i].count, 0);
  EXPECT_EQ(m.entries()[i].checksum, checksumOf(h));
  m.advance(h, 'a');  // records 'a' in the entry of hash 0
  EXPECT_EQ(m.entries()[0].count, 1);
  for (int n = 0; n < 300; n++) m.advance(h, 'b');
  EXPECT_EQ(m.entries()[i].count, 255);
  EXPECT_EQ(m.entries()[i].runByte, 'b');

  NeuralMixer mixer(meter, 8, 1, 1, 0);
  m.addInput(mixer, 1, 2 | ('b' >> 7));  // 'b' = 0x62: bit 6 is 1
  EXPECT_EQ(mixer.inputs[0], 2048);  // 16 * log of 256
  m.addInput(mixer, 1, 3);  // disagrees with 'b'
  
  EXPECT_EQ(mixer.inputs[1], 0);
}

TEST_F(ComponentTest, RunMapGroupReplacement) {
  for (int variant = 0; variant < 2; variant++) {
    RunMap m(meter, 64);
    RunEntry* e = m.entries();
    fillGroup(m);
    const int counts[2][7] = {{9, 8, 7, 6, 5, 2, 3}, {9, 8, 7, 6, 5, 3, 2}};
    for (int j = 0; j < 7; j++) e[j].count = static_cast<uint8_t>(counts[variant][j]);
    const uint16_t kept = e[variant == 0 ? 6 : 5].checksum;
    EXPECT_EQ(m.find(groupHash(8)), 0u);
    EXPECT_EQ(e[0].checksum, checksumOf(groupHash(8)));
    EXPECT_EQ(e[0].count, 0);
    EXPECT_EQ(e[6].checksum, kept);  // 5 dropped when 6 counts more, else 6
    EXPECT_EQ(e[1].count, 9);
  }
  // Found at position 4: positions 0..3 move up one, it goes in front.
  RunMap m(meter, 64);
  RunEntry* e = m.entries();
  fillGroup(m);
  for (int j = 0; j < 7; j++) e[j].count = static_cast<uint8_t>(10 + j);
  EXPECT_EQ(e[4].checksum, checksumOf(groupHash(3)));
  const uint16_t c4 = e[4].checksum;
  const RunEntry before[4] = {e[0], e[1], e[2], e[3]};
  m.find(groupHash(3));
  EXPECT_EQ(e[0].checksum, c4);
  EXPECT_EQ(e[0].count, 14);
  for (int j = 0; j < 4; j++) EXPECT_EQ(e[j + 1].checksum, before[j].checksum);
  EXPECT_EQ(e[5].count, 15);
}

TEST_F(ComponentTest, RunMapAccounting) {
  {
    RunMap m(meter, 1024);
    EXPECT_EQ(meter.current, 4 * 1024 + 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.entries()) % 64, 0u);
    m.entries()[1024 + 5].count = 1;  // the six spares exist
    RunMap moved(std::move(m));  // the table goes along, counted once
    EXPECT_EQ(moved.entries()[1024 + 5].count, 1);
    EXPECT_EQ(meter.current, 4 * 1024 + 64);
  }
  EXPECT_EQ(meter.current, 0);
}

// ---- direct maps ----

TEST_F(ComponentTest, DirectMap) {
  DirectMap m(meter, 2048);
  m.setContext(300);
  EXPECT_EQ(m.contextBase(), 1024);
  m.setContext(0);
  EXPECT_EQ(m.next(1, 1), 0);  // trains entry 0 (the initial current) with a 1; reads entry 1
  EXPECT_EQ(m.entry(0), 32832);
  EXPECT_EQ(m.next(0, 2), 0);  // trains entry 1 with a 0
  EXPECT_EQ(m.entry(1), 32704);
  // Bounds: a long run of ones or zeros stops at 65281 and 256.
  for (int bit = 1; bit >= 0; bit--) {
    DirectMap d(meter, 256);
    for (int n = 0; n < 20000; n++) d.next(bit, 0);
    EXPECT_EQ(d.entry(0), bit ? 65281 : 256);
  }
}
