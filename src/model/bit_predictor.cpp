#include "model/bit_predictor.h"

#include <array>

#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/model_hashes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

// The class of a byte by its high nibble: 3 for controls, blanks and
// punctuation below '0', 2 for ASCII letters and digits, 1 and 0 above.
constexpr int kByteClass[16] = {3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0};

// The estimators adapt more slowly as the stream grows: their rate shift is
// kEstimatorRate, plus one beyond each of these positions.
constexpr int kEstimatorRate = 6;
constexpr int32_t kEstimatorSlowerFrom[2] = {3670016, 14680064};
// E1 keeps a fast rate of its own.
constexpr int kFirstEstimatorRate = 3;

// The confidence in the recent predictions, 0..24, from the miss flags: the
// flags' part read from a table of the low seven flags.
constexpr std::array<uint8_t, 128> buildConfidenceParts() {
  constexpr int kA[4] = {0, 4, 3, 7};
  constexpr int kB[4] = {0, 6, 6, 12};
  std::array<uint8_t, 128> t{};
  for (uint32_t h = 0; h < 128; h++) {
    t[h] = static_cast<uint8_t>(kB[(h >> 1) & 3] + kA[(h >> 5) & 3] + kB[(h >> 3) & 3] + ((h & 1) ? 8 : 0));
  }
  return t;
}
constexpr std::array<uint8_t, 128> kConfidenceParts = buildConfidenceParts();

int confidence(const ModelState& ms) { return (kConfidenceParts[ms.missHistory & 127] + ms.missCount + 1) / 2; }
// E6 reads the confidence up to this value.
constexpr int kConfidenceCap = 9;

// The estimator contexts' hashes: offsets added to the products, and the
// bits flipped in the value folded into E2's and E3's rows.
constexpr uint32_t kE2Offset = 0u - 1154899064u;
constexpr uint32_t kE3Offset = 2040043242u;
constexpr uint32_t kE2Flip = 0x18;
constexpr uint32_t kE3Flip = 0x10;
// Row numbers of E2 and E3 are 15-bit, those of E5 and E6 16-bit, before
// the partial byte goes in.
constexpr int kSmallRowBits = 15;
constexpr int kRowBits = 16;

}  // namespace

// The parts of the contexts of E2 to E6 that stay for a byte: from ms's
// byte histories.
void EstimatorContexts::takeByte(const ModelState& ms) {
  position = ms.position;
  const uint32_t c1 = static_cast<uint32_t>(ms.lastByte);
  const uint32_t mbh = ms.markedByteHistory;

  const uint32_t b1 = (mbh >> 8) & 0xFF;
  const uint32_t b2 = (mbh >> 16) & 0x80FF;
  const uint32_t u = c1 * hashes::kEstimatorA + b1 * hashes::kEstimatorB + b2 * hashes::kEstimatorC;
  byte4 = ((((((u >> 5) & 0x1FFFF0u) ^ ((mbh >> 16) & 0x80F0u)) >> 1) ^ ((c1 ^ b1) & 0xFFFF8u)) >> 3) ^ (u & 0x1FFFFu);

  byte5 = ms.markedClassHistory & 0xFFFFF;
  byte5Hash = byte5 * hashes::kEstimatorB - hashes::kEstimatorC;

  const uint32_t V = mbh & 0x80FFFF;
  const uint32_t W = V * hashes::kEstimatorB + kE3Offset;
  byte3 = hashes::foldHash(W, V ^ kE3Flip, kSmallRowBits);

  byte6 = mbh & 0x80FF;
  byte6Hash = byte6 * hashes::kEstimatorB - hashes::kEstimatorC;
}

// The contexts of E2 to E6 for the bit to come; they depend only on
// ModelState (E1's is partialByte).
void EstimatorContexts::takeBit(const ModelState& ms) {
  if (ms.position != position) takeByte(ms);
  const uint32_t c0 = static_cast<uint32_t>(ms.partialByte);

  ctx4 = static_cast<int>(byte4 ^ (c0 << 1));

  const uint32_t C = ms.nearMissHistory & 0x7FF;
  const uint32_t D = C * hashes::kEstimatorB + kE2Offset;
  ctx2 = static_cast<int>(hashes::foldHash(D, C ^ kE2Flip, kSmallRowBits) ^ (c0 << 3));

  const uint32_t I = byte5;
  const uint32_t L = byte5Hash + c0 * hashes::kEstimatorA;
  ctx5 = static_cast<int>(hashes::foldHash(L, c0 ^ I, kRowBits));

  ctx3 = static_cast<int>(byte3 ^ (c0 << 5));

  const int w = confidence(ms);
  const uint32_t w9 = static_cast<uint32_t>(w < kConfidenceCap ? w : kConfidenceCap);
  const uint32_t H = byte6;
  const uint32_t Z = byte6Hash + w9 * hashes::kEstimatorA;
  ctx6 = static_cast<int>(hashes::foldHash(Z, w9 ^ H, kRowBits) ^ (c0 << 2));
}

namespace {

// Shifts the surprise histories by the bit just coded, which had been given
// probability p of being 1.
void recordSurprise(ModelState& ms, int p) {
  if (ms.missHistory & 0x80) ms.missCount -= 1;
  ms.missHistory <<= 1;
  ms.nearMissHistory <<= 1;
  const int e = ms.lastBit ? (p ^ (kProbabilityOne - 1)) : p;  // what the other value was given
  if (e >= kMissThreshold) {
    ms.missHistory |= 1;
    ms.missCount += 1;
  }
  if (e >= kNearMissThreshold) ms.nearMissHistory |= 1;
}

// The hub's probability pr through the chain, and the final blend; R is the
// rate of E3 to E6.
template <int R>
int refine(EstimatorChain& es, const ModelState& ms, const EstimatorContexts& cx, int pr) {
  const int y = ms.lastBit;
  const int p1 = es.e1.refine<kFirstEstimatorRate>(logit(pr), ms.partialByte, y);
  const int pA = (7 * pr + p1 + 4) >> 3;
  const int p4 = es.e4.refine<R>(logit(pA), cx.ctx4, y);
  const int p2 = es.e2.refine<R + 1>(logit(pr), cx.ctx2, y);
  const int p5 = es.e5.refine<R>(logit(p2), cx.ctx5, y);
  const int p3 = es.e3.refine<R>(logit(pr), cx.ctx3, y);
  const int p6 = es.e6.refine<R>(logit(p4), cx.ctx6, y);
  // Two weightings of the last four estimators, each summing to 32: one
  // after a recent miss, one otherwise.
  if (ms.missHistory & 0xFF) return (p4 + 11 * p5 + 6 * p3 + 14 * p6 + 16) >> 5;
  return (5 * p4 + 12 * p5 + 4 * p3 + 11 * p6 + 16) >> 5;
}

int refine(EstimatorChain& es, const ModelState& ms, const EstimatorContexts& cx, int pr) {
  if (ms.position > kEstimatorSlowerFrom[1]) return refine<kEstimatorRate + 2>(es, ms, cx, pr);
  if (ms.position > kEstimatorSlowerFrom[0]) return refine<kEstimatorRate + 1>(es, ms, cx, pr);
  return refine<kEstimatorRate>(es, ms, cx, pr);
}

}  // namespace

// Advances ModelState at the end of a byte: history buffer, rate changes and
// the byte, class and nibble histories.
void completeByte(ModelState& ms, HistoryBuffer& history, int c) {
  history.at(ms.position) = static_cast<uint8_t>(c);
  ms.position += 1;
  if (ms.position <= kMapRateLate.fromPosition) {
    if (ms.position == kMapRateLate.fromPosition) {
      ms.mapRateShift = kMapRateLate.rateShift;
      ms.hitTarget = kMapRateLate.hitTarget;
    } else if (ms.position == kMapRateMiddle.fromPosition) {
      ms.mapRateShift = kMapRateMiddle.rateShift;
      ms.hitTarget = kMapRateMiddle.hitTarget;
    }
    ms.bitTarget = ms.lastBit ? ms.hitTarget : 0;
  }
  const uint32_t k0 = static_cast<uint32_t>(kByteClass[c >> 4]);
  ms.byteClassHistory = 4 * ms.byteClassHistory + k0;
  const uint32_t k = ms.lastByte == kCodedEscape ? 2u : k0;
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
  if (isCodedSentenceMark(c)) {
    ms.markedClassHistory = (ms.markedClassHistory << 8) | 0x3FF;
    m = (ms.markedByteHistory << 8) + uc;
    n = (ms.nibbleHistory & ~0xFu) + 2;
    if (c != kCodedExclamation) {
      ms.byte2 = kCodedFullStop;
      if (c != kCodedQuestion) ms.byteClassHistory |= 0xC;
    }
  }
  ms.markedByteHistory = (m << 8) + uc;
  ms.nibbleHistory = (n << 4) + (uc >> 4);
  ms.recentBytes = (ms.recentBytes << 8) + uc;
  ms.partialByte = 1;
}

BitPredictor::BitPredictor(MemoryMeter& meter, int level, const MixerKernels& kernels)
    : estimators(meter), hub(meter, level, kernels) {}

// One coded bit through the model: advance ModelState, record how surprising
// the bit was, let the hub train and predict, then refine the hub's
// probability through the six estimators and blend them.
int BitPredictor::update(ModelState& ms, HistoryBuffer& history, RandomTable& random, int probability) {
  ms.partialByte = 2 * ms.partialByte + ms.lastBit;
  if (ms.partialByte >= 256) completeByte(ms, history, ms.partialByte - 256);
  ms.bitIndex = (ms.bitIndex + 1) & 7;
  recordSurprise(ms, probability);

  // The estimators' contexts depend only on ModelState, so their rows are
  // requested before the hub runs and arrive while it works.
  EstimatorContexts& cx = estimatorContexts_;
  cx.takeBit(ms);
  estimators.e4.prefetch(cx.ctx4);
  estimators.e2.prefetch(cx.ctx2);
  estimators.e5.prefetch(cx.ctx5);
  estimators.e3.prefetch(cx.ctx3);
  estimators.e6.prefetch(cx.ctx6);

  const int pr = hub.predictNext(ms, history, random);
  return refine(estimators, ms, cx, pr);
}

}  // namespace lumex
