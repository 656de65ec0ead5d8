#include "model/components/context_hash_table.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/components/neural_mixer.h"
#include "model/model_hashes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

constexpr uint32_t kSlotStart = 15;  // slot j of a bucket begins at byte 15 + 7j

// Bit 2j is set when slot j's checksum equals h (j = 0..6), other bits clear.
inline uint32_t checksumMatches(const HashBucket& bucket, uint16_t h) {
#if defined(__SSE2__)
  // Bytes 0..13 hold the checksums; a 16-bit match sets two mask bits, of
  // which the even one is kept. Bytes 14 and 15 (recency, the first byte of
  // slot 0) are masked off.
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(&bucket));
  const __m128i equal = _mm_cmpeq_epi16(head, _mm_set1_epi16(static_cast<short>(h)));
  return static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0x1555u;
#else
  uint32_t matches = 0;
  for (int j = 0; j < 7; j++) matches |= static_cast<uint32_t>(bucket.checksums[j] == h) << (2 * j);
  return matches;
#endif
}

struct InputPair {
  int16_t first;
  int16_t second;
};

struct StateKind {
  int16_t sign;
  uint16_t row;
};

// A next state of kRandomStepFrom or more takes a random draw, which lowers
// it by 4 unless the draw shifted left by (kDrawShiftBase - state) >> 3 is 0.
constexpr uint32_t kRandomStepFrom = 204;
constexpr uint32_t kDrawShiftBase = 452;

// Constant tables of the inner loop, built by the compiler from the
// logarithm table and the bit-history table.
struct LoopTables {
  // Run input magnitude by runCount n: (7 * v) >> 1 for odd n, 12 * v for
  // even n, with v = logTable[n + 1].
  int16_t runMagnitudes[256];
  // The last two inputs of a context speak only for deterministic states.
  // By kind (bit 0: the state has seen only ones, its zeroCount is 0; bit 1:
  // only zeros, its oneCount is 0; state 0 is both) and p8 they are
  // (z ? p8 : 0) - (o ? 255 - p8 : 0) and (z ? 255 - p8 : 0) - (o ? p8 : 0).
  InputPair deterministicPairs[4 * 256];
  // Per state: z - o, the factor of st in the input before those two, and
  // the row of its kind in deterministicPairs.
  StateKind stateKinds[256];
  // Per next state: 0 below 204 (no random draw); else the bits of a draw r
  // that survive the shift left by (452 - ns) >> 3, so that r & mask != 0
  // exactly when r << ((452 - ns) >> 3) != 0.
  uint32_t keepMasks[256];
  // By q = p >> 4 of a map's probability p: st = logit(q) >> 2, the first
  // state input, and 2 * p8 - 255 with p8 = p >> 8, the checksum input,
  // read as one pair.
  InputPair stretchPairs[4096];
};

constexpr LoopTables buildLoopTables() {
  LoopTables t{};
  constexpr std::array<uint8_t, 257> log = buildLogTable<257>();
  for (int n = 0; n < 256; n++) {
    const int v = log[static_cast<size_t>(n + 1)];
    t.runMagnitudes[n] = static_cast<int16_t>((n & 1) ? (7 * v) >> 1 : 12 * v);
    const int z = bitHistoryTable[n].zeroCount == 0;
    const int o = bitHistoryTable[n].oneCount == 0;
    t.stateKinds[n].sign = static_cast<int16_t>(z - o);
    t.stateKinds[n].row = static_cast<uint16_t>(256 * (z + 2 * o));
    t.keepMasks[n] = n < static_cast<int>(kRandomStepFrom) ? 0u : 0xFFFFFFFFu >> ((kDrawShiftBase - n) >> 3);
  }
  constexpr std::array<int16_t, 4096> logits = buildLogitTable();
  for (int q = 0; q < 4096; q++) {
    t.stretchPairs[q].first = static_cast<int16_t>(logits[static_cast<size_t>(q)] >> 2);
    t.stretchPairs[q].second = static_cast<int16_t>(2 * (q >> 4) - 255);
  }
  for (int kind = 0; kind < 4; kind++) {
    const int z = kind & 1, o = kind >> 1;
    for (int p8 = 0; p8 < 256; p8++) {
      InputPair& pair = t.deterministicPairs[256 * kind + p8];
      pair.first = static_cast<int16_t>((z ? p8 : 0) - (o ? 255 - p8 : 0));
      pair.second = static_cast<int16_t>((z ? 255 - p8 : 0) - (o ? p8 : 0));
    }
  }
  return t;
}

constexpr LoopTables kLoop = buildLoopTables();
constexpr const int16_t* runMagnitudes = kLoop.runMagnitudes;
constexpr const InputPair* deterministicPairs = kLoop.deterministicPairs;
constexpr const StateKind* stateKinds = kLoop.stateKinds;
constexpr const uint32_t* keepMasks = kLoop.keepMasks;
constexpr const InputPair* stretchPairs = kLoop.stretchPairs;

// The bit-history table read as bytes: the next state of s after bit y is
// byte 4s + y (the rows are nextIfZero, nextIfOne, zeroCount, oneCount).
const uint8_t* const nextStates = &bitHistoryTable[0].nextIfZero;

// A slot holds the states of three bits: its first byte for the bit at
// which it is looked up (bit indices 0, 2 and 5), bytes 1-2 for the next
// bit, bytes 3-6 for the one after (none after bit 7).
enum class SlotStep { kLookup, kSecondBit, kThirdBit };
constexpr SlotStep slotStep(int k) {
  return (k == 0 || k == 2 || k == 5) ? SlotStep::kLookup
                                      : ((k == 1 || k == 3 || k == 6) ? SlotStep::kSecondBit : SlotStep::kThirdBit);
}

// All ones when the condition holds, else zero.
inline uint32_t maskIf(bool condition) { return 0u - static_cast<uint32_t>(condition); }

}  // namespace

ContextHashTable::ContextHashTable(MemoryMeter& meter, uint64_t sizeBytes, int count, int shift)
    : bucketMask(static_cast<int32_t>(sizeBytes / 64 - 1)),
      contextsSet(0),
      checksumShift(shift) {
  if (count < 1 || count > kMaxContexts) std::abort();  // a fault of the caller
  buckets_.create(meter, static_cast<int64_t>(sizeBytes / 64), 64);
  cursors_.create(meter, count);
  // Every pointer starts at byte 0 of slot 0 of bucket 0 (the run pair at byte 3).
  for (int i = 0; i < count; i++) {
    cursors_[i].state = kSlotStart;
    cursors_[i].slot = kSlotStart;
    cursors_[i].run = kSlotStart + 3;
  }
  maps_.reset(new BitHistoryMap[count]);
}

void ContextHashTable::set(uint32_t cx) {
  const uint32_t i = static_cast<uint32_t>(contextsSet++);
  const uint32_t hash = hashes::contextHash(cx, i);
  cursors_[i].hash = hash;
  checksums_[i] = checksumOf(static_cast<int>(i));
  __builtin_prefetch(&buckets_[(hash + 1u) & static_cast<uint32_t>(bucketMask)]);
}

uint16_t ContextHashTable::checksumOf(int i) const {
  uint32_t c = (cursors_[i].hash >> 16) >> checksumShift << checksumShift;
  if (checksumShift != 0) c += static_cast<uint32_t>(i);
  return static_cast<uint16_t>(c);
}

// Looks for the checksum in the bucket, most recent slot first; on a miss
// claims the lowest-priority slot that is neither of the two most recent.
// The seven checksums are compared at once, so the usual outcomes (the most
// recent slot, another slot, a miss) cost one well-predicted branch.
inline __attribute__((always_inline)) uint32_t ContextHashTable::findSlot(uint32_t b, uint16_t checksum) {
  HashBucket& bucket = buckets_[b];
  const uint32_t base = b * 64u + kSlotStart;
  const uint32_t r = bucket.recency;
  const uint32_t m = r & 15;
  const uint32_t matches = checksumMatches(bucket, checksum);
  if (matches != 0) {
    // The most recent slot wins; else the first match becomes the most recent.
    const uint32_t recent = maskIf((matches >> (2 * m)) & 1);
    const uint32_t first = static_cast<uint32_t>(__builtin_ctz(matches)) >> 1;
    const uint32_t j = (m & recent) | (first & ~recent);
    bucket.recency = static_cast<uint8_t>((r & recent) | (((r << 4) | first) & ~recent));
    return base + 7u * j;
  }
  // The victim: the lowest (priority, slot) pair, the two recent slots
  // lifted above every priority.
  const uint32_t before = r >> 4;
  uint32_t best = ~0u;
  for (uint32_t j = 0; j < 7; j++) {
    const uint32_t lifted = static_cast<uint32_t>((j == m) | (j == before)) << 8;
    const uint32_t key = ((bucket.slots[j][0] | lifted) << 3) | j;
    best = key < best ? key : best;
  }
  const uint32_t victim = best & 7;
  bucket.recency = static_cast<uint8_t>(0xF0 | victim);
  bucket.checksums[victim] = checksum;
  std::memset(bucket.slots[victim], 0, 7);
  return base + 7u * victim;
}


// Per bit, for every context set this byte, in order: step its state with
// the coded bit, locate the state byte for the bit now predicted (a bucket
// lookup at bit indices 0, 2 and 5, an offset into the found slot otherwise),
// and turn the run pair and the state into mixer inputs. There is one
// instance per bit index, so the choice of the state byte is fixed for the
// whole loop; the rest is written with masks instead of branches, as the
// states, runs and random draws vary from context to context and would be
// mispredicted. A context without a state (kNone, -1 as a signed offset)
// uses the byte just before the first bucket, which lies in the allocation's
// alignment padding and is reset to 0 after every step, so it reads as
// state 0 and takes the step harmlessly.
template <int K, bool WithChecksum>
int ContextHashTable::mixAt(int16_t* out, const ModelState& ms, RandomTable& random) {
  const int c0 = ms.partialByte;
  const int lastByte = ms.lastByte;
  const int y = ms.lastBit;
  const int32_t target = ms.bitTarget;
  const int rateShift = ms.mapRateShift;
  uint8_t* const mem = bytes();
  uint8_t* const noState = mem - 1;
  auto at = [mem](uint32_t offset) { return mem + static_cast<int32_t>(offset); };
  ContextCursor* const cursors = cursors_.data();
  BitHistoryMap* const maps = maps_.get();
  const uint32_t mask = static_cast<uint32_t>(bucketMask);
  uint32_t* const words = random.words;
  uint32_t draws = static_cast<uint32_t>(random.index);
  const uint32_t codedSoFar = static_cast<uint32_t>(c0) << 1;
  // The state table's column for the coded bit.
  const uint8_t* const nextAfterBit = nextStates + y;
  const int count = contextsSet;
  constexpr int kStride = WithChecksum ? kInputsWithChecksum : kInputsWithoutChecksum;
  constexpr SlotStep kStep = slotStep(K);
  const uint16_t* const checksums = checksums_;
  if (K == 0) {
    // A read-only look at each context's bucket: where the slot it will
    // find is on its second visit, the two buckets the visit fills in are
    // requested now, while the loop below works on the contexts before it.
    for (int i = 0; i < count; i++) {
      const uint32_t hash = cursors[i].hash;
      const HashBucket& bucket = buckets_[(hash + 1u) & mask];
      const uint32_t matches = checksumMatches(bucket, checksums[i]);
      if (matches == 0) continue;
      const uint32_t m = bucket.recency & 15u;
      const uint32_t j = ((matches >> (2 * m)) & 1) ? m : static_cast<uint32_t>(__builtin_ctz(matches)) >> 1;
      const uint8_t* const slot = bucket.slots[j];
      if (slot[3] != 2) continue;
      const uint32_t b = slot[4] + 256u;
      __builtin_prefetch(&buckets_[(hash + (b >> 6)) & mask]);
      __builtin_prefetch(&buckets_[(hash + (b >> 3)) & mask]);
    }
  }
  uint8_t states[kMaxContexts];
  uint32_t drawsBeforeLast = ~draws;
  for (int i = 0; i < count; i++) {
    ContextCursor& cursor = cursors[i];
    // Advance the state of the previous bit. A next state of 204 or more
    // draws the next random number, which may lower it by 4.
    const uint32_t drawsBefore = draws;
    uint8_t* const previous = at(cursor.state);
    uint32_t ns = nextAfterBit[*previous * 4u];
    if (ns >= kRandomStepFrom) {
      draws++;
      const uint32_t v = words[(draws - RandomTable::kShortLag) & 63] ^ words[(draws - RandomTable::kLongLag) & 63];
      words[draws & 63] = v;
      ns -= 4 * ((v & keepMasks[ns]) != 0);
    }
    *previous = static_cast<uint8_t>(ns);
    *noState = 0;

    // The state byte for bit K.
    uint32_t stateAt;
    if (K == 0) {
      const uint32_t hash = cursor.hash;
      const uint16_t chk = checksums[i];
      const uint32_t slot = findSlot((hash + static_cast<uint32_t>(c0)) & mask, chk);
      cursor.slot = slot;
      stateAt = slot;
      // Second visit: fill in the bit-2 and bit-5 slots as if the one byte
      // seen after this context had been coded once.
      if (mem[slot + 3] == 2) {
        const uint32_t b = mem[slot + 4];
        auto stateFor = [b](int bit) { return static_cast<uint8_t>(((b >> bit) & 1) + 1); };
        const uint32_t q = findSlot((hash + ((b + 256) >> 6)) & mask, chk);
        mem[q] = stateFor(5);
        mem[q + 1 + ((b >> 5) & 1)] = stateFor(4);
        mem[q + 3 + ((b >> 4) & 3)] = stateFor(3);
        const uint32_t r = findSlot((hash + ((b + 256) >> 3)) & mask, chk);
        mem[r] = stateFor(2);
        mem[r + 1 + ((b >> 2) & 1)] = stateFor(1);
        mem[r + 3 + ((b >> 1) & 3)] = stateFor(0);
        mem[slot + 6] = 0;
      }
      // Close the previous byte's run of this context: a first byte counts
      // 2, the same byte again 2 more (up to 254 or 255), another byte 1.
      // The byte is stored in every case (unchanged when it repeats).
      uint8_t* run = mem + cursor.run;
      const uint32_t n = run[0];
      const uint32_t grown = n + (n < 254 ? 2u : 0u);
      uint32_t closed = run[1] == lastByte ? grown : 1u;
      closed = n == 0 ? 2u : closed;
      run[0] = static_cast<uint8_t>(closed);
      run[1] = static_cast<uint8_t>(lastByte);
      cursor.run = slot + 3;
    } else if (K == 1) {
      stateAt = cursor.slot + 1 + (c0 & 1);
    } else {
      // A context that has not completed a byte keeps no state beyond bit 1.
      const bool none = mem[cursor.run] == 0;
      if (kStep == SlotStep::kLookup) {
        if (none) {
          stateAt = kNone;
        } else {
          const uint32_t hash = cursor.hash;
          const uint32_t slot = findSlot((hash + static_cast<uint32_t>(c0)) & mask, checksums[i]);
          cursor.slot = slot;
          stateAt = slot;
        }
      } else if (kStep == SlotStep::kSecondBit) {
        stateAt = (cursor.slot + 1 + (c0 & 1)) | maskIf(none);
      } else {
        stateAt = (cursor.slot + 3 + (c0 & 3)) | maskIf(none);
      }
    }

    // Run input: the byte that followed this context, if it still agrees
    // with the bits coded so far; signed by its next bit.
    // d is 0 or 1 (the run byte's next bit) exactly when it agrees.
    const uint8_t* const run = mem + cursor.run;
    // For d = 0 or 1 the sign is 2d - 1; any other d is masked off.
    const uint32_t d = ((run[1] + 256u) >> (7 - K)) ^ codedSoFar;
    const int sign = 2 * static_cast<int>(d) - 1;
    const int agrees = static_cast<int>(maskIf(d <= 1));
    out[i * kStride] = static_cast<int16_t>((runMagnitudes[run[0]] * sign) & agrees);

    drawsBeforeLast = drawsBefore;
    // The next bit looks up a bucket (at bit indices 2 and 5): whichever bit
    // comes, it is one of two neighbours, so both are requested now.
    if (slotStep(K + 1) == SlotStep::kLookup) {
      const uint32_t next = cursor.hash + 2u * static_cast<uint32_t>(c0);
      __builtin_prefetch(&buckets_[next & mask]);
      __builtin_prefetch(&buckets_[(next + 1u) & mask]);
    }
    // The state is read here, in order, as a later context may step the
    // same byte.
    cursor.state = stateAt;
    states[i] = *at(stateAt);
  }
  // The words past the index are left as the loop without branches left
  // them, which stored the number the next draw will give after each
  // context (its slot is not read before that draw stores the same value).
  if (count > 0 && draws == drawsBeforeLast) {
    const uint32_t n = draws + 1;
    words[n & 63] = words[(n - RandomTable::kShortLag) & 63] ^ words[(n - RandomTable::kLongLag) & 63];
  }
  random.index = static_cast<int32_t>(draws);

  // State inputs through each context's own map: train the entry of the
  // previous state, then read the entry of the new one (which is the value
  // just trained when the state is the same). The maps are apart from the
  // buckets, so this second pass gives the same values as doing it within
  // the first, and its contexts do not wait for each other.
  int known = 0;
  for (int i = 0; i < count; i++) {
    // Unsigned indices: they need no sign extension.
    const uint32_t s = states[i];
    BitHistoryMap& map = maps[i];
    uint16_t* const probabilities = map.probabilities;
    const uint32_t last = static_cast<uint32_t>(map.lastState);
    const int old = probabilities[last];
    const uint32_t read = probabilities[s];
    const uint32_t trained = static_cast<uint16_t>(old + ((target - old) >> rateShift));
    map.lastState = static_cast<int32_t>(s);
    const uint32_t p = s == last ? trained : read;

    const InputPair stretch = stretchPairs[p >> 4];
    const int st = stretch.first;
    const uint32_t p8 = p >> 8;
    const StateKind kind = stateKinds[s];
    int16_t* const in = out + i * kStride;
    if (WithChecksum) {
      std::memcpy(in + 1, &stretch, sizeof(InputPair));
    } else {
      in[1] = static_cast<int16_t>(st);
    }
    // Stored between the inputs, this keeps the compiler from merging them
    // into one wide store assembled with shifts.
    probabilities[last] = static_cast<uint16_t>(trained);
    int16_t* const deterministic = in + signedStretchInput(WithChecksum);
    deterministic[0] = static_cast<int16_t>(kind.sign * st);
    std::memcpy(deterministic + 1, &deterministicPairs[kind.row + p8], sizeof(InputPair));
    known += s > 0;
  }

  if (K == 7) contextsSet = 0;
  return known;
}

int ContextHashTable::mix(NeuralMixer& mixer, const ModelState& ms, RandomTable& random) {
  int16_t* const out = mixer.inputs + mixer.inputsUsed;
  const bool withChecksum = checksumShift != 0;
  const int count = contextsSet;
  int known = 0;
  switch (ms.bitIndex) {
#define LUMEX_MIX_AT(K)                                                                            \
  case K:                                                                                          \
    known = withChecksum ? mixAt<K, true>(out, ms, random) : mixAt<K, false>(out, ms, random); \
    break;
    LUMEX_MIX_AT(0)
    LUMEX_MIX_AT(1)
    LUMEX_MIX_AT(2)
    LUMEX_MIX_AT(3)
    LUMEX_MIX_AT(4)
    LUMEX_MIX_AT(5)
    LUMEX_MIX_AT(6)
    LUMEX_MIX_AT(7)
#undef LUMEX_MIX_AT
  }
  mixer.inputsUsed += count * (withChecksum ? kInputsWithChecksum : kInputsWithoutChecksum);
  return known;
}

}  // namespace lumex
