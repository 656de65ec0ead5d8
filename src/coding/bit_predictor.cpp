/*
 * Turns each coded bit into the probability, in 4096ths, that the next bit is 1. The caller stores
 * the bit in modelState.lastBit; update() appends it to the partial byte, and a finished byte goes
 * into the histories. Contexts hashed from those histories then select how the hub's prediction is
 * refined, and the refined values are blended. The result depends on earlier bits, so both coding
 * directions must make the same calls.
 */
#include "coding/bit_predictor.h"

#include <memory>

#include "coding/model_state.h"
#include "coding/numeric.h"
#include "coding/secondary_estimator.h"
#include "model/contexts/model_hub.h"

namespace lumex {

namespace {

const int kByteClass[16] = {3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0};

// Tests bytes as coded, after permuteByte: 79 is what '?' (63) becomes and 82 what '}' (125)
// becomes, while 33, 41 and 46 are unchanged.
bool isSentenceMark(int c) { return c == 33 || c == 41 || c == 46 || c == 79 || c == 82; }

// The six estimators behind the mixer, created on the first coded bit.
struct EstimatorChain {
  // The sizes match the masks in update(): ctx4 stays below 131072, ctx5 and ctx6 below 65536,
  // ctx2 and ctx3 below 32768. Change a size and its mask together.
  SecondaryEstimator e1{256};
  SecondaryEstimator e2{32768};
  SecondaryEstimator e3{32768};
  SecondaryEstimator e4{131072};
  SecondaryEstimator e5{65536};
  SecondaryEstimator e6{65536};
};

std::unique_ptr<EstimatorChain> estimators;

}  // namespace

// Advances ModelState at the end of a byte: history buffer, rate changes and
// the byte, class and nibble histories.
void completeByte(ModelState& ms, int c) {
  historyBuffer.at(ms.position) = static_cast<uint8_t>(c);
  ms.position += 1;
  if (ms.position <= 1048576) {
    if (ms.position == 1048576) {
      ms.mapRateShift = 9;
      ms.hitTarget = 66046;
    } else if (ms.position == 524288) {
      ms.mapRateShift = 8;
      ms.hitTarget = 65790;
    }
    // The coder took bitTarget from the old hitTarget before this update, so it is taken again in
    // case the target has just changed.
    ms.bitTarget = ms.lastBit ? ms.hitTarget : 0;
  }
  const uint32_t k0 = static_cast<uint32_t>(kByteClass[c >> 4]);
  ms.byteClassHistory = 4 * ms.byteClassHistory + k0;
  // lastByte is still the byte before c here, so this must precede the shifts below.
  const uint32_t k = ms.lastByte == 12 ? 2u : k0;
  ms.byte8 = ms.byte7;
  ms.byte7 = ms.byte6;
  ms.byte6 = ms.byte5;
  ms.byte5 = ms.byte4;
  ms.byte4 = ms.byte3;
  ms.byte3 = ms.byte2;
  ms.byte2 = ms.lastByte;
  ms.lastByte = c;
  ms.markedClassHistory = 4 * ms.markedClassHistory + k;
  uint32_t m = ms.markedByteHistory;
  uint32_t n = ms.nibbleHistory;
  const uint32_t uc = static_cast<uint32_t>(c);
  // A mark fills the newest five class slots with 3 and enters markedByteHistory twice: after 46
  // its low two bytes are both 46.
  if (isSentenceMark(c)) {
    ms.markedClassHistory = (ms.markedClassHistory << 8) | 0x3FF;
    m = (ms.markedByteHistory << 8) + uc;
    n = (ms.nibbleHistory & ~0xFu) + 2;
    if (c != 33) {
      ms.byte2 = 46;
      if (c != 79) ms.byteClassHistory |= 0xC;
    }
  }
  ms.markedByteHistory = (m << 8) + uc;
  ms.nibbleHistory = (n << 4) + (uc >> 4);
  ms.recentBytes = (ms.recentBytes << 8) + uc;
  ms.partialByte = 1;
}

// One coded bit through the model: advance ModelState, record how surprising
// the bit was, let the hub train and predict, then refine the hub's
// probability through the six estimators and blend them.
void BitPredictor::update() {
  if (!estimators) estimators.reset(new EstimatorChain());
  EstimatorChain& es = *estimators;
  ModelState& ms = modelState;

  ms.partialByte = 2 * ms.partialByte + ms.lastBit;
  // The leading 1 in partialByte counts the bits: 01000001 brings it to 321, and 321 - 256 = 65.
  if (ms.partialByte >= 256) completeByte(ms, ms.partialByte - 256);
  ms.bitIndex = (ms.bitIndex + 1) & 7;

  // missCount follows the ones in the low eight bits of missHistory, so a miss about to leave them
  // is subtracted before the shift.
  if (ms.missHistory & 0x80) ms.missCount -= 1;
  ms.missHistory <<= 1;
  ms.nearMissHistory <<= 1;
  // probability is still the forecast for the bit just coded. At 3000, a 1 gives e = 1095, a near
  // miss only; a 0 gives 3000, which sets both histories.
  const int e = ms.lastBit ? (probability ^ 4095) : probability;
  if (e >= 1820) {
    ms.missHistory |= 1;
    ms.missCount += 1;
  }
  if (e >= 848) ms.nearMissHistory |= 1;

  // The estimators' contexts depend only on ModelState, so their rows are
  // requested before the hub runs and arrive while it works.
  const uint32_t c0 = static_cast<uint32_t>(ms.partialByte);
  const uint32_t c1 = static_cast<uint32_t>(ms.lastByte);
  const uint32_t mbh = ms.markedByteHistory;

  static const int kA[4] = {0, 4, 3, 7};
  static const int kB[4] = {0, 6, 6, 12};
  const uint32_t h = ms.missHistory;
  // Weighs recent misses by their place: none gives 0, and a single miss on the latest bit gives
  // (1 + 1 + 8) / 2 = 5. ctx6 caps the value at 9.
  const int w = (kB[(h >> 1) & 3] + kA[(h >> 5) & 3] + kB[(h >> 3) & 3] + ms.missCount + 1 + ((h & 1) ? 8 : 0)) / 2;

  const uint32_t b1 = (mbh >> 8) & 0xFF;
  // The third newest byte whole, plus only the top bit of the fourth.
  const uint32_t b2 = (mbh >> 16) & 0x80FF;
  const uint32_t u = c1 * 110002499u + b1 * 30005491u + b2 * 50004239u;
  const int ctx4 = static_cast<int>(
      ((((((u >> 5) & 0x1FFFF0u) ^ ((mbh >> 16) & 0x80F0u)) >> 1) ^ ((c1 ^ b1) & 0xFFFF8u)) >> 3) ^ (c0 << 1) ^
      (u & 0x1FFFFu));

  const uint32_t C = ms.nearMissHistory & 0x7FF;
  const uint32_t D = C * 30005491u - 1154899064u;
  const int ctx2 =
      static_cast<int>(((((D >> 6) & 0x3FFF8u) ^ ((C ^ 0xFFFFFFE7u) & 0x3FFF8u)) >> 3) ^ (c0 << 3) ^ (D & 0x7FFFu));

  const uint32_t I = ms.markedClassHistory & 0xFFFFF;
  const uint32_t L = I * 30005491u + c0 * 110002499u - 50004239u;
  const int ctx5 = static_cast<int>(((((c0 ^ I) & 0x7FFF8u) ^ (((~L) >> 6) & 0x7FFF8u)) >> 3) ^ (L & 0xFFFFu));

  const uint32_t V = mbh & 0x80FFFF;
  const uint32_t W = V * 30005491u + 2040043242u;
  const int ctx3 =
      static_cast<int>(((((W >> 6) & 0x3FFF8u) ^ ((V ^ 0xFFFFFFEFu) & 0x3FFF8u)) >> 3) ^ (W & 0x7FFFu) ^ (c0 << 5));

  const uint32_t w9 = static_cast<uint32_t>(w < 9 ? w : 9);
  const uint32_t H = mbh & 0x80FF;
  const uint32_t Z = H * 30005491u + w9 * 110002499u - 50004239u;
  const int ctx6 =
      static_cast<int>((((((~Z) >> 6) & 0x7FFF8u) ^ ((w9 ^ H) & 0x7FFF8u)) >> 3) ^ (Z & 0xFFFFu) ^ (c0 << 2));

  es.e4.prefetch(ctx4);
  es.e2.prefetch(ctx2);
  es.e5.prefetch(ctx5);
  es.e3.prefetch(ctx3);
  es.e6.prefetch(ctx6);

  const int pr = modelHub().predictNext();
  probability = pr;
  const int r = 6 + (ms.position > 3670016) + (ms.position > 14680064);

  // The order matters, as p4 feeds p6 and p2 feeds p5. pA moves an eighth of the way to p1: pr =
  // 2000 and p1 = 2400 give 2050.
  const int p1 = es.e1.refine(logit(pr), ms.partialByte, 3);
  const int pA = (7 * pr + p1 + 4) >> 3;
  const int p4 = es.e4.refine(logit(pA), ctx4, r);
  const int p2 = es.e2.refine(logit(pr), ctx2, r + 1);
  const int p5 = es.e5.refine(logit(p2), ctx5, r);
  const int p3 = es.e3.refine(logit(pr), ctx3, r);
  const int p6 = es.e6.refine(logit(p4), ctx6, r);

  // Each set of weights adds up to 32, so the blend stays within the range of its inputs, and 16
  // rounds it. A miss in the last eight bits cuts p4's share from 5 to 1.
  if (ms.missHistory & 0xFF) {
    probability = (p4 + 11 * p5 + 6 * p3 + 14 * p6 + 16) >> 5;
  } else {
    probability = (5 * p4 + 12 * p5 + 4 * p3 + 11 * p6 + 16) >> 5;
  }
}

}  // namespace lumex
