/*
 * Turns short views of the recent bytes, the position and two recency measures into contexts for
 * five hash tables, whose predictions go to the mixer. At a byte boundary the contexts are written
 * to one flat array, then handed out table by table; on every bit the tables mix in turn. The
 * last-seen positions carry over between bytes, so the boundary step must run once per byte.
 */
#include "model/contexts/low_order_model.h"

#include "coding/numeric.h"
#include "model/model_state.h"

namespace lumex {

namespace {

// The tables add five inputs per context (no checksum input).
constexpr int kNoChecksum = 0;
// The position context's tag.
constexpr uint32_t kPositionTag = 0x2000;
// The recency of the last byte is counted up to this many bytes.
constexpr int32_t kMaxByteRecency = 255;

}  // namespace

LowOrderModel::LowOrderModel(MemoryMeter& meter)
    : tables_{{meter, kTableBytes[0], kTableContexts[0], kNoChecksum},
              {meter, kTableBytes[1], kTableContexts[1], kNoChecksum},
              {meter, kTableBytes[2], kTableContexts[2], kNoChecksum},
              {meter, kTableBytes[3], kTableContexts[3], kNoChecksum},
              {meter, kTableBytes[4], kTableContexts[4], kNoChecksum}},
      lastSeenByte_(256, 0),
      lastSeenPair_(65536, 0) {}

// Dropping 8 or 16 low bits takes 8 or 16 doublings off the logarithm; at 16 per doubling, adding
// 128 or 256 restores them. For example, 65536 looks up entry 256 and adds 128, so the index stays
// below 65536.
uint32_t LowOrderModel::quantiseDistance(uint32_t d) {
  if (d >= (1u << 24)) return logTable[d >> 16] + 256u;
  if (d >= (1u << 16)) return logTable[d >> 8] + 128u;
  return logTable[d];
}

void LowOrderModel::beginByte(const ModelState& ms) {
  updateContexts(ms);
  const uint32_t* cx = contexts_;
  for (int t = 0; t < kTableCount; t++)
    for (int i = 0; i < kTableContexts[t]; i++) tables_[t].set(*cx++);
}

// The table order fixes each input's slot, and the hub zeroes three of the fourth table's slots by
// number.
void LowOrderModel::addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random) {
  for (int t = 0; t < kTableCount; t++) tables_[t].mix(mixer, ms, random);
}

void LowOrderModel::updateContexts(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t p = static_cast<uint32_t>(ms.byte2) * 256u + c;
  const uint32_t t = ms.recentBytes & 0xFFFFFF;
  const int32_t n = ms.position;

  // A byte not seen before has last position 0, so its distance is the position itself.
  int32_t since = n - lastSeenByte_[c];
  const uint32_t d1 = static_cast<uint32_t>(since < kMaxByteRecency ? since : kMaxByteRecency);
  const uint32_t q =
      quantiseDistance(static_cast<uint32_t>(n) - static_cast<uint32_t>(lastSeenPair_[p]));

  uint32_t* cx = contexts_;
  // lowTable1: recency of the last byte and of the last pair.
  cx[kByteRecency] = (d1 >> 2) | (c << 8);
  cx[kPairRecency] = (q >> 2) | (p << 9);
  // lowTable2
  cx[kLowPair2] = p;
  cx[kLowPairCoarse2] = (p & 0xF0FF) << 8;
  cx[kLowByte2] = c << 16;
  cx[kLowNibbles4] = (ms.nibbleHistory & 0xFFFF) * 8;
  cx[kLowPosition] = (static_cast<uint32_t>(n) & 3) | kPositionTag;
  // lowTable3
  cx[kLowByte3] = c;
  cx[kLowPair3] = p << 8;
  cx[kLowMarkedClasses] = ms.markedClassHistory & 0x3FFFF;
  cx[kLowTriple3] = t * 8;
  // lowTable4
  cx[kLowPairCoarse4] = p & 0xF0FF;
  cx[kLowByte4] = c << 8;
  cx[kLowPair4] = p << 16;
  // lowTable5
  cx[kLowPair5] = p * 8;
  cx[kLowByte5] = c << 19;
  cx[kLowTriple5] = t;

  // Stored only after both distances are read; any earlier and they would be 0.
  lastSeenPair_[p] = n;
  lastSeenByte_[c] = n;
}

}  // namespace lumex
