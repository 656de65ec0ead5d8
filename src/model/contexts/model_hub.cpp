#include "model/contexts/model_hub.h"

#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/model_hashes.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

// Tab, line feed and space look alike to the weight-set selection.
int blankFolded(int c) { return (c == '\t' || c == '\n' || c == ' ') ? 16 : c; }

// The orders of the order-n table's contexts before the order-0 one.
constexpr int kOrders[mixer_layout::kOrderContexts - 1] = {3, 4, 5, 6, 8, ModelHub::kMaxOrder};
// The run maps' orders.
constexpr int kRunOrders[mixer_layout::kRunMaps] = {7, 9, 11};

}  // namespace

ModelHub::ModelHub(MemoryMeter& meter, int level, const MixerKernels& kernels)
    : orderTable(meter, model_sizes::orderTableBytes(level), mixer_layout::kOrderContexts,
                 ContextHashTable::kChecksumShift),
      runMap7(meter, model_sizes::runMapEntries(model_sizes::kRunMap7Bits, level)),
      runMap9(meter, model_sizes::runMapEntries(model_sizes::kRunMap9Bits, level)),
      runMap11(meter, model_sizes::runMapEntries(model_sizes::kRunMap11Bits, level)),
      mixer(meter, mixer_layout::kFullModelInputs, weight_sets::kTotal, weight_sets::kSelected, kInitialWeight,
            kernels),
      match(meter, level),
      fullModel_(level >= model_sizes::kFirstFullModelLevel) {
  if (fullModel_) {
    word.emplace(meter, level);
    sparse.emplace(meter, level);
    lowOrder.emplace(meter);
  }
}

// The parts of the six weight-set contexts that stay for a whole byte: they
// come from ms's byte histories and the word model's letter and space
// histories, which move on only at bit index 0.
void ModelHub::byteSetContexts(const ModelState& ms) {
  const uint32_t L = word ? word->letterHistory : 0;
  const int S = word ? word->spaceCount : 0;
  const uint32_t f = ms.byteClassHistory;
  const uint32_t b1 = static_cast<uint32_t>(blankFolded(ms.lastByte));
  const uint32_t b2 = static_cast<uint32_t>(blankFolded(ms.byte2));
  const uint32_t spaces = static_cast<uint32_t>((S + 1) >> 2);
  ByteSetContexts& b = byteSets_;
  b.position = ms.position;
  b.set0 = (spaces < 7 ? spaces : 7) * 16 + (f & 15);
  b.set1 = (f & 3) * 64 + ((L >> 1) & 63);
  b.set2 = f & 255;
  b.set3 = (b2 >> 5) * 8 + (b1 >> 5);
  b.set3First = ((L >> 2) & 3) + (f & 12) + (b1 & 240);
  b.set3Second = static_cast<uint32_t>(ms.byte3) >> 1;
  b.lastByte = b1;
  b.letters = L;
}

// The contexts of sets 3 and 5, which do not depend on the context order
// (from the bit index k and the partial byte c0), as set numbers.
void ModelHub::bitSetContexts(int k, uint32_t c0, int sets[weight_sets::kSelected]) const {
  const ByteSetContexts& b = byteSets_;
  const uint32_t uk = static_cast<uint32_t>(k);
  const uint32_t high = c0 << (8 - k);
  uint32_t cx3 = b.set3First;
  if (k > 0) {
    const uint32_t d = k == 1 ? high + b.set3Second : high;
    cx3 = (d & 192) + (uk < 5 ? uk : 5) * 256 + b.set3;
  }
  sets[3] = weight_sets::kBases[3] + static_cast<int>(cx3);
  sets[5] = weight_sets::kBases[5] + static_cast<int>(uk * 256 + (((b.letters << k) & 255) >> k) + (high & 255));
}

// The contexts of sets 0, 1, 2 and 4 for the context order o.
void ModelHub::orderSetContexts(int k, uint32_t c0, int o, int sets[weight_sets::kSelected]) const {
  const ByteSetContexts& b = byteSets_;
  const uint32_t uo = static_cast<uint32_t>(o);
  const uint32_t uk = static_cast<uint32_t>(k);
  sets[0] = weight_sets::kBases[0] + static_cast<int>(uo * 128 + b.set0);
  sets[1] = weight_sets::kBases[1] + static_cast<int>(uo * 256 + b.set1);
  sets[2] = weight_sets::kBases[2] + static_cast<int>(uo * 256 + b.set2);
  sets[4] = weight_sets::kBases[4] + static_cast<int>(uo * 256 + (((b.lastByte >> k) | (c0 << (8 - k))) & 248) + uk);
}

// At bit index 0: the order hashes move on by the byte just completed, the
// run maps' groups are requested, the order-n table and the level-4 models
// take their contexts.
void ModelHub::beginByte(const ModelState& ms, const HistoryBuffer& history) {
  const uint32_t pos = static_cast<uint32_t>(ms.position);
  const uint32_t c1 = static_cast<uint32_t>(ms.lastByte);
  const uint32_t c2 = history[pos - 2u];
  const uint32_t c3 = history[pos - 3u];
  // An unrepeated sentence mark enters twice, and the order hashes see an
  // extra zero byte after it.
  if (isCodedSentenceMark(static_cast<int>(c2)) && c2 != c1 && c3 != c2) {
    sentenceByteHistory = (sentenceByteHistory << 8) + c2;
    for (int i = kMaxOrder; i >= 1; i--) orderHash[i] = orderHash[i - 1] * hashes::kOrder;
  }
  for (int i = kMaxOrder; i >= 1; i--) orderHash[i] = orderHash[i - 1] * hashes::kOrder + c1;
  // The run maps' groups are requested now and searched after the order
  // table has mixed (predictNext), when they have arrived.
  runMap7.prefetch(orderHash[kRunOrders[0]]);
  runMap9.prefetch(orderHash[kRunOrders[1]]);
  runMap11.prefetch(orderHash[kRunOrders[2]]);
  for (int order : kOrders) orderTable.set(orderHash[order]);
  orderTable.set(0);
  sentenceByteHistory = (sentenceByteHistory << 8) + c1;
  // The level-4 models take their new contexts now too: the bucket
  // requests of every table are then in flight before the first one mixes.
  if (fullModel_) {
    word->beginByte(ms, history, sentenceByteHistory);
    sparse->beginByte(ms, sentenceByteHistory, *word);
    lowOrder->beginByte(ms);
  }
}

// One bit through the hub: train layer 1 on the bit just coded, gather the
// inputs (bias, match, order-n table, run maps, then the level-4 models),
// select the six weight sets and mix.
int ModelHub::predictNext(const ModelState& ms, const HistoryBuffer& history, RandomTable& random) {
  using namespace mixer_layout;
  const int y = ms.lastBit;
  NeuralMixer& m = mixer;

  // The byte's contexts come first: their bucket requests are then in
  // flight while the mixer and the match model work.
  const int k = ms.bitIndex;
  if (k == 0) beginByte(ms, history);
  m.update(y);
  m.add(kBiasValue);
  match.addInputs(m, ms, history);

  // The weight sets are requested from memory as soon as their numbers are
  // known (sets 3 and 5 here, the byte's parts being set by now; the others
  // after the order table); the selection itself comes at the end.
  int16_t* weights[weight_sets::kSelected];
  const auto prefetch = [&m, &weights, this](int set, int i) __attribute__((always_inline)) {
    weights[i] = m.setWeights(set);
    if (fullModel_) {
      NeuralMixer::prefetchSet<kFullModelInputs>(weights[i]);
    } else {
      NeuralMixer::prefetchSet<kSmallModelInputs>(weights[i]);
    }
  };
  const uint32_t c0 = static_cast<uint32_t>(ms.partialByte);
  int sets[weight_sets::kSelected];
  if (ms.position != byteSets_.position) byteSetContexts(ms);
  bitSetContexts(k, c0, sets);
  prefetch(sets[3], 3);
  prefetch(sets[5], 5);

  const int first = m.inputsUsed;
  const int known = orderTable.mix(m, ms, random);
  contextOrder = known - 1 < 0 ? 0 : known - 1;
  orderSetContexts(k, c0, contextOrder, sets);
  for (int i : {0, 1, 2, 4}) prefetch(sets[i], i);
  // The boosted contexts are the last ones; before the first byte is
  // complete no context is set and the table adds nothing.
  if (m.inputsUsed - first == kOrderInputs) {
    constexpr int kBoosted = (kOrderContexts - kBoostedOrderContexts) * ContextHashTable::kInputsWithChecksum;
    // x * 3 / 2 is x + x / 2 (both round towards zero), in a form that
    // compiles to vector code.
    int16_t* const boosted = m.inputs + first + kBoosted;
    for (int i = 0; i < kOrderInputs - kBoosted; i++) boosted[i] = static_cast<int16_t>(boosted[i] + boosted[i] / 2);
  }
  if (k == 0) {
    // The run maps move on by the byte just completed (beginByte asked for
    // their groups; nothing else reads them in between).
    const int c1 = ms.lastByte;
    runMap7.advance(orderHash[kRunOrders[0]], c1);
    runMap9.advance(orderHash[kRunOrders[1]], c1);
    runMap11.advance(orderHash[kRunOrders[2]], c1);
  }
  runMap7.addInput(m, ms.bitIndex, ms.partialByte);
  runMap9.addInput(m, ms.bitIndex, ms.partialByte);
  runMap11.addInput(m, ms.bitIndex, ms.partialByte);

  if (fullModel_) {
    word->addBitInputs(m, ms, random);
    sparse->addBitInputs(m, ms, random);
    lowOrder->addBitInputs(m, ms, random);
  }
  static_assert(kUnusedInputCount == 3, "three stores");
  m.inputs[kUnusedInputs[0]] = 0;
  m.inputs[kUnusedInputs[1]] = 0;
  m.inputs[kUnusedInputs[2]] = 0;

  // The models since the order table changed none of what the sets depend
  // on (the word model's histories moved on at bit index 0, before it).
  m.selectSix(sets, weights);

  return m.predict(y);
}

}  // namespace lumex
