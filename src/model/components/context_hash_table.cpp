#include "model/components/context_hash_table.h"

#include <cstring>

#include "coding/model_state.h"
#include "model/components/neural_mixer.h"

namespace lumex {

namespace {

constexpr uint32_t kSlotStart = 15;  // slot j of a bucket begins at byte 15 + 7j

}  // namespace

ContextHashTable::ContextHashTable(uint64_t sizeBytes, int count, int shift)
    : contextCount(count),
      bucketMask(static_cast<int32_t>(sizeBytes / 64 - 1)),
      contextsSet(0),
      checksumShift(shift) {
  buckets_.create(static_cast<int64_t>(sizeBytes / 64), 64);
  currentStates_.create(count);
  slotBases_.create(count);
  contextHashes_.create(count);
  runInfo_.create(count);
  // Every pointer starts at byte 0 of slot 0 of bucket 0 (the run pair at byte 3).
  for (int i = 0; i < count; i++) {
    currentStates_[i] = kSlotStart;
    slotBases_[i] = kSlotStart;
    runInfo_[i] = kSlotStart + 3;
  }
  maps_ = new BitHistoryMap[count];
}

ContextHashTable::~ContextHashTable() { delete[] maps_; }

void ContextHashTable::set(uint32_t cx) {
  const uint32_t i = static_cast<uint32_t>(contextsSet++);
  const uint32_t h = cx * 123456791u + i;
  const uint32_t hash = ((h >> 16) | (h << 16)) * 987654323u + i;
  contextHashes_[i] = hash;
  __builtin_prefetch(&buckets_[(hash + 1u) & static_cast<uint32_t>(bucketMask)]);
}

uint16_t ContextHashTable::checksumOf(int i) const {
  uint32_t c = (contextHashes_[i] >> 16) >> checksumShift << checksumShift;
  if (checksumShift != 0) c += static_cast<uint32_t>(i);
  return static_cast<uint16_t>(c);
}

// Looks for the checksum in the bucket, most recent slot first; on a miss
// claims the lowest-priority slot that is neither of the two most recent.
uint32_t ContextHashTable::findSlot(uint32_t b, uint16_t checksum) {
  HashBucket& bucket = buckets_[b];
  const uint32_t base = b * 64u + kSlotStart;
  const int r = bucket.recency;
  const int m = r & 15;
  if (bucket.checksums[m] == checksum) return base + 7u * m;
  int victim = -1;
  int lowest = 256;
  for (int j = 0; j < 7; j++) {
    if (bucket.checksums[j] == checksum) {
      bucket.recency = static_cast<uint8_t>((r << 4) | j);
      return base + 7u * j;
    }
    if (j != m && j != (r >> 4) && bucket.slots[j][0] < lowest) {
      lowest = bucket.slots[j][0];
      victim = j;
    }
  }
  bucket.recency = static_cast<uint8_t>(0xF0 | victim);
  bucket.checksums[victim] = checksum;
  std::memset(bucket.slots[victim], 0, 7);
  return base + 7u * victim;
}

// Per bit, for every context set this byte: step its state with the coded
// bit, locate the state byte for the bit now predicted (a bucket lookup at
// bit indices 0, 2 and 5, an offset into the found slot otherwise), and turn
// the run pair and the state into mixer inputs. Inputs are written through a
// local pointer and the table arrays are held in locals, so that the byte
// stores into the buckets do not force them to be reloaded.
int ContextHashTable::mix(NeuralMixer& mixer, int c0, int lastByte, int y) {
  const int k = modelState.bitIndex;
  const int32_t target = modelState.bitTarget;
  const int rateShift = modelState.mapRateShift;
  const bool withChecksumInput = checksumShift != 0;
  uint8_t* const mem = bytes();
  uint32_t* const current = currentStates_.data();
  uint32_t* const bases = slotBases_.data();
  uint32_t* const runs = runInfo_.data();
  const uint32_t* const hashes = contextHashes_.data();
  BitHistoryMap* const maps = maps_;
  int16_t* out = mixer.inputs + mixer.inputsUsed;
  const int count = contextsSet;
  int known = 0;
  for (int i = 0; i < count; i++) {
    if (current[i] != kNone) {
      uint8_t& s = mem[current[i]];
      int ns = nextState(s, y);
      if (ns >= 204) {
        const uint32_t r = randomTable.next();
        if ((r << ((452 - ns) >> 3)) != 0) ns -= 4;
      }
      s = static_cast<uint8_t>(ns);
    }

    uint32_t stateAt;
    if (k >= 2 && mem[runs[i]] == 0) {
      stateAt = kNone;
    } else if (k == 1 || k == 3 || k == 6) {
      stateAt = bases[i] + 1 + (c0 & 1);
    } else if (k == 4 || k == 7) {
      stateAt = bases[i] + 3 + (c0 & 3);
    } else {
      const uint32_t hash = hashes[i];
      const uint16_t chk = checksumOf(i);
      const uint32_t slot = findSlot((hash + static_cast<uint32_t>(c0)) & bucketMask, chk);
      bases[i] = slot;
      stateAt = slot;
      if (k == 0) {
        // Second visit: fill in the bit-2 and bit-5 slots as if the one byte
        // seen after this context had been coded once.
        if (mem[slot + 3] == 2) {
          const uint32_t b = mem[slot + 4];
          auto stateFor = [b](int bit) { return static_cast<uint8_t>(((b >> bit) & 1) + 1); };
          const uint32_t q = findSlot((hash + ((b + 256) >> 6)) & bucketMask, chk);
          mem[q] = stateFor(5);
          mem[q + 1 + ((b >> 5) & 1)] = stateFor(4);
          mem[q + 3 + ((b >> 4) & 3)] = stateFor(3);
          const uint32_t r = findSlot((hash + ((b + 256) >> 3)) & bucketMask, chk);
          mem[r] = stateFor(2);
          mem[r + 1 + ((b >> 2) & 1)] = stateFor(1);
          mem[r + 3 + ((b >> 1) & 3)] = stateFor(0);
          mem[slot + 6] = 0;
        }
        // Close the previous byte's run of this context.
        uint8_t* run = mem + runs[i];
        if (run[0] == 0) {
          run[1] = static_cast<uint8_t>(lastByte);
          run[0] = 2;
        } else if (run[1] == lastByte) {
          if (run[0] < 254) run[0] += 2;
        } else {
          run[1] = static_cast<uint8_t>(lastByte);
          run[0] = 1;
        }
        runs[i] = slot + 3;
      }
    }

    // Run input: the byte that followed this context, if it still agrees.
    const int n = mem[runs[i]];
    const int rb = mem[runs[i] + 1];
    int runInput = 0;
    if (((rb + 256) >> (8 - k)) == c0) {
      const int v = logTable[n + 1];
      const int magnitude = (n & 1) ? (7 * v) >> 1 : 12 * v;
      runInput = ((rb >> (7 - k)) & 1) ? magnitude : -magnitude;
    }

    // State inputs through this context's map: train the entry of the
    // previous state, then read the entry of the new one (the trained value
    // when it is the same state).
    const int s = stateAt == kNone ? 0 : mem[stateAt];
    BitHistoryMap& map = maps[i];
    const int32_t old = map.probabilities[map.lastState];
    const uint16_t trained = static_cast<uint16_t>(old + ((target - old) >> rateShift));
    const int p = s == map.lastState ? trained : map.probabilities[s];
    map.probabilities[map.lastState] = trained;
    map.lastState = s;

    const int st = logit(p >> 4);
    const int p8 = p >> 8;
    const int z = bitHistoryTable[s].zeroCount == 0;
    const int o = bitHistoryTable[s].oneCount == 0;
    *out++ = static_cast<int16_t>(runInput);
    *out++ = static_cast<int16_t>(st >> 2);
    if (withChecksumInput) *out++ = static_cast<int16_t>(2 * p8 - 255);
    *out++ = static_cast<int16_t>((z - o) * (st >> 2));
    *out++ = static_cast<int16_t>((z ? p8 : 0) - (o ? 255 - p8 : 0));
    *out++ = static_cast<int16_t>((z ? 255 - p8 : 0) - (o ? p8 : 0));

    current[i] = stateAt;
    if (s > 0) known++;
  }
  mixer.inputsUsed = static_cast<int32_t>(out - mixer.inputs);

  // The next bit looks up a bucket (at bit indices 2 and 5): whichever bit
  // comes, it is one of two neighbours, so both are requested now.
  if (k == 1 || k == 4) {
    const uint32_t mask = static_cast<uint32_t>(bucketMask);
    for (int i = 0; i < count; i++) {
      const uint32_t next = hashes[i] + 2u * static_cast<uint32_t>(c0);
      __builtin_prefetch(&buckets_[next & mask]);
      __builtin_prefetch(&buckets_[(next + 1u) & mask]);
    }
  }
  if (k == 7) contextsSet = 0;
  return known;
}

}  // namespace lumex
