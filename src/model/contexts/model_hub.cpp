#include "model/contexts/model_hub.h"

#include "coding/model_state.h"
#include "coding/numeric.h"

namespace lumex {

namespace {

bool isSentenceMark(uint32_t c) { return c == 33 || c == 41 || c == 46 || c == 79 || c == 82; }

// Tab, line feed and space look alike to the weight-set selection.
int blankFolded(int c) { return (c == 9 || c == 10 || c == 32) ? 16 : c; }

const int kSetRange[6] = {896, 1792, 1792, 1536, 1792, 2048};
const int kSetBase[6] = {0, 896, 2688, 4480, 6016, 7808};

}  // namespace

ModelHub::ModelHub() = default;
ModelHub::~ModelHub() = default;

ModelHub& modelHub() {
  static ModelHub hub;
  return hub;
}

void ModelHub::create() {
  const int level = modelState.level;
  orderTable.reset(new ContextHashTable(uint64_t{1} << (21 + level), 7, 3));
  runMap7.reset(new RunMap(uint32_t{1} << (12 + level)));
  runMap9.reset(new RunMap(uint32_t{1} << (12 + level)));
  runMap11.reset(new RunMap(uint32_t{1} << (13 + level)));
  mixer.reset(new NeuralMixer(448, 9856, 6, 512));
  if (level >= 4) {
    word.reset(new WordModel());
    sparse.reset(new SparseModel());
    lowOrder.reset(new LowOrderModel());
  }
  created_ = true;
}

// The six weight-set contexts, each below its range, from the context order
// o, ModelState and the word model's letter and space histories.
void ModelHub::weightSetContexts(int o, int cx[6]) const {
  const ModelState& ms = modelState;
  const int k = ms.bitIndex;
  const uint32_t c0 = static_cast<uint32_t>(ms.partialByte);
  const uint32_t L = word ? word->letterHistory : 0;
  const int S = word ? word->spaceCount : 0;
  const uint32_t f = ms.byteClassHistory;
  const uint32_t b1 = static_cast<uint32_t>(blankFolded(ms.lastByte));
  const uint32_t b2 = static_cast<uint32_t>(blankFolded(ms.byte2));
  const uint32_t uo = static_cast<uint32_t>(o);
  const uint32_t spaces = static_cast<uint32_t>((S + 1) >> 2);
  cx[0] = static_cast<int>(uo * 128 + (spaces < 7 ? spaces : 7) * 16 + (f & 15));
  cx[1] = static_cast<int>(((f & 3) + 4 * uo) * 64 + ((L >> 1) & 63));
  cx[2] = static_cast<int>(uo * 256 + (f & 255));
  if (k > 0) {
    uint32_t d = c0 << (8 - k);
    if (k == 1) d += static_cast<uint32_t>(ms.byte3) >> 1;
    cx[3] = static_cast<int>((d & 192) + static_cast<uint32_t>(k < 5 ? k : 5) * 256 + (b2 >> 5) * 8 + (b1 >> 5));
  } else {
    cx[3] = static_cast<int>(((L >> 2) & 3) + (f & 12) + (b1 & 240));
  }
  cx[4] = static_cast<int>(uo * 256 + (((b1 >> k) | (c0 << (8 - k))) & 248) + static_cast<uint32_t>(k));
  cx[5] = static_cast<int>(static_cast<uint32_t>(k) * 256 + (((L << k) & 255) >> k) + ((c0 << (8 - k)) & 255));
}

// One bit through the hub: train layer 1 on the bit just coded, gather the
// inputs (bias, match, order-n table, run maps, then the level-4 models),
// select the six weight sets and mix.
int ModelHub::predictNext() {
  if (!created_) create();
  const ModelState& ms = modelState;
  const int k = ms.bitIndex;
  const int c0 = ms.partialByte;
  const int y = ms.lastBit;
  NeuralMixer& m = *mixer;

  m.update(y);
  m.add(64);
  match.addInputs(m);

  // The weight sets are requested from memory as soon as a guess of their
  // numbers is possible; the selection itself comes at the end.
  const int used = ms.level >= 4 ? 448 : 48;
  int cx[6];
  weightSetContexts(contextOrder, cx);
  m.prefetchSet(kSetBase[3] + cx[3], used);
  m.prefetchSet(kSetBase[5] + cx[5], used);

  if (k == 0) {
    const uint32_t pos = static_cast<uint32_t>(ms.position);
    const uint32_t c1 = static_cast<uint32_t>(ms.lastByte);
    const uint32_t c2 = historyBuffer[pos - 2u];
    const uint32_t c3 = historyBuffer[pos - 3u];
    // An unrepeated sentence mark enters twice, and the order hashes see an
    // extra zero byte after it.
    if (isSentenceMark(c2) && c2 != c1 && c3 != c2) {
      sentenceByteHistory = (sentenceByteHistory << 8) + c2;
      for (int i = 13; i >= 1; i--) orderHash[i] = orderHash[i - 1] * 257u;
    }
    for (int i = 13; i >= 1; i--) orderHash[i] = orderHash[i - 1] * 257u + c1;
    static const int kOrders[6] = {3, 4, 5, 6, 8, 13};
    for (int order : kOrders) orderTable->set(orderHash[order]);
    orderTable->set(0);
    runMap7->advance(orderHash[7], static_cast<int>(c1));
    runMap9->advance(orderHash[9], static_cast<int>(c1));
    runMap11->advance(orderHash[11], static_cast<int>(c1));
    sentenceByteHistory = (sentenceByteHistory << 8) + c1;
    // The level-4 models take their new contexts now too: the bucket
    // requests of every table are then in flight before the first one mixes.
    if (ms.level >= 4) {
      word->beginByte(sentenceByteHistory);
      sparse->beginByte(sentenceByteHistory, *word);
      lowOrder->beginByte();
    }
  }

  const int first = m.inputsUsed;
  const int known = orderTable->mix(m, c0, ms.lastByte, y);
  contextOrder = known - 1 < 0 ? 0 : known - 1;
  weightSetContexts(contextOrder, cx);
  for (int i : {0, 1, 2, 4}) m.prefetchSet(kSetBase[i] + cx[i], used);
  // The order-13 and order-0 contexts weigh half again as much.
  if (m.inputsUsed - first == 42) {
    for (int i = first + 30; i < first + 42; i++) m.inputs[i] = static_cast<int16_t>((m.inputs[i] * 3) / 2);
  }
  runMap7->addInput(m);
  runMap9->addInput(m);
  runMap11->addInput(m);

  if (ms.level >= 4) {
    word->addBitInputs(m);
    sparse->addBitInputs(m);
    lowOrder->addBitInputs(m);
  }
  m.inputs[420] = 0;
  m.inputs[425] = 0;
  m.inputs[430] = 0;

  // cx still holds the contexts computed after the order table: the models
  // since then changed none of what they depend on (the word model's
  // histories moved on at bit index 0, before the order table mixed).
  for (int i = 0; i < 6; i++) m.select(cx[i], kSetRange[i]);

  return m.predict();
}

}  // namespace lumex
