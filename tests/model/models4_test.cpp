// The level-4 models: word, sparse and low-order contexts on fresh instances,
// fed byte by byte through a small stand-in for the predictor's byte step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/bit_predictor.h"
#include "model/components/direct_map.h"
#include "model/components/neural_mixer.h"
#include "model/contexts/low_order_model.h"
#include "model/contexts/sparse_model.h"
#include "model/contexts/word_model.h"
#include "model/model_hashes.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

using namespace lumex;

namespace {

// Feeds whole bytes into a fresh state and history buffer the way the bit
// predictor does at a byte end, and keeps the hub's sentenceByteHistory.
class ByteFeeder {
 public:
  ByteFeeder() { history.create(meter, model_sizes::historyBytes(0)); }

  void push(int c) {
    completeByte(ms, history, c);
    ms.partialByte = 1;
    ms.bitIndex = 0;

    // The hub's sentence-mark rule: an unrepeated mark stands twice.
    int c2 = history[ms.position - 2], c3 = history[ms.position - 3];
    if (ms.position >= 2 && isCodedSentenceMark(c2) && c2 != c && c3 != c2) sentence = (sentence << 8) + c2;
    sentence = (sentence << 8) + c;
  }

  MemoryMeter meter;
  ModelState ms;
  HistoryBuffer history;
  RandomTable random;
  uint32_t sentence = 0;
};

// Feeds each byte and lets the word model take its byte step.
void feedWords(ByteFeeder& in, WordModel& word, const std::string& text) {
  for (unsigned char ch : text) {
    in.push(ch);
    word.updateContexts(in.ms, in.history, in.sentence);
  }
}

}  // namespace

TEST(WordModel, HighBytesAreLettersExceptAfter12) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  feedWords(in, word, "a\xC8");  // 200 after a letter extends the word
  EXPECT_EQ(word.currentWord(), 97u * hashes::kWordLetter + 200u);
  EXPECT_EQ(word.letterHistory & 3, 3u);
  feedWords(in, word, "\x0C\xC8");  // 12 ends it; 200 after 12 is no letter
  EXPECT_EQ(word.currentWord(), 0u);
  EXPECT_EQ(word.letterHistory & 3, 0u);
  EXPECT_EQ(word.letterCount(), 2);
  EXPECT_EQ(word.wordsInSentence, 1);
}

TEST(WordModel, SpaceAndLetterFlagsAgeOut) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  feedWords(in, word, std::string(40, ' '));
  EXPECT_EQ(word.spaceHistory(), 0xFFFFFFFFu);
  EXPECT_EQ(word.spaceCount, 32);
  EXPECT_EQ(word.contexts()[kSpaces15], 0x7FFFu);
  EXPECT_EQ(word.contexts()[kCounts], 32u);
  feedWords(in, word, "x");
  EXPECT_EQ(word.spaceCount, 31);
  EXPECT_EQ(word.letterCount(), 1);
  EXPECT_EQ(word.contexts()[kCountsAndByte], 31u + 64u * 1u + 8192u * 'x');
  EXPECT_EQ(word.contexts()[kLetterCountAndByte], 0u + 32u * 'x');
}

TEST(WordModel, ColumnAndPreviousLine) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  // Before the first newline the column counts from the start of the run,
  // and context 13 reads the byte at position - 3 + column.
  feedWords(in, word, "q");
  EXPECT_EQ(word.column, 3);
  EXPECT_EQ(word.contexts()[kColumnAbove], uint32_t{'q'} | 'q' << 8 | 3 << 16);  // buffer[0 + 0]

  feedWords(in, word, "\nabcdef\nxyz");
  // Newlines at 1 and 8; the column is that of the byte to come, so at 'z'
  // (index 11) it is 4 and the byte above the next one is index 1 + 4.
  EXPECT_EQ(word.lineStart(), 8);
  EXPECT_EQ(word.prevLineStart(), 1);
  EXPECT_EQ(word.column, 4);
  EXPECT_EQ(word.contexts()[kColumnAbove], uint32_t{'d'} | 'z' << 8 | 4 << 16);
  EXPECT_EQ(word.contexts()[kByteAndColumn], uint32_t{'z'} | 4 << 8);
  EXPECT_EQ(word.contexts()[kSpaceColumn], 0u);
  feedWords(in, word, " ");
  EXPECT_EQ(word.contexts()[kSpaceColumn], 5u);

  feedWords(in, word, std::string(40, 'k'));
  EXPECT_EQ(word.column, 31);
  EXPECT_EQ(word.contexts()[kByteAndColumn], uint32_t{'k'} | 31 << 8);
}

TEST(WordModel, FollowerTables) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  feedWords(in, word, "the tha the ");
  // Pair 't','h' was followed by 'e', 'a', 'e': two bytes are kept.
  EXPECT_EQ(word.followersOfPair(116 * 256 + 104), 97 * 256 + 101);
  // 'h' was followed by 'e', 'a', 'e'; ' ' by 't', 't'.
  EXPECT_EQ(word.followersOfByte('h'), 0x00656165u);
  EXPECT_EQ(word.followersOfByte(' '), 0x00007474u);
}

TEST(WordModel, ByteShapeContexts) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  feedWords(in, word, "Hi, x.");
  const ModelState& ms = in.ms;
  const uint32_t* cx = word.contexts();
  // At a mark byte2 reads 46, whatever came before it.
  EXPECT_EQ(ms.byte2, 46);
  EXPECT_EQ(cx[kGap2And4And6], 0x482C2Eu);  // byte2 | byte4 << 8 | byte6 << 16
  feedWords(in, word, "y");
  // The mark stands twice in the sentence history.
  EXPECT_EQ(in.sentence, 0x782E2E79u);
  EXPECT_EQ(ms.byte3, 46);
  EXPECT_EQ(cx[kGap3And4], 0x202Eu);   // byte3 | byte4 << 8
  EXPECT_EQ(cx[kByteClasses12], 0xAFF79u);  // the byte over its class history
  EXPECT_EQ(cx[kTripleClasses4], 0xAF782E79u);  // three bytes and the class before them
  EXPECT_EQ(cx[kSentence02], 0x2E0079u);  // sentence history bytes 0 and 2
  EXPECT_EQ(cx[kSentence03], 0x78000079u);  // bytes 0 and 3
  EXPECT_EQ(cx[kSentence013], 0x78002E79u);  // bytes 0, 1 and 3
  EXPECT_EQ(cx[kGap4And8], 0x80020u);  // byte4 | byte8 << 8, tagged
  EXPECT_EQ(cx[kNibbles], 0x4622227u);  // the nibble history
  EXPECT_EQ(cx[kClasses3], 0xA1F00u);  // three classes, tagged
}

TEST(SparseModel, Contexts) {
  ByteFeeder in;
  WordModel word(in.meter, 0);
  SparseModel sparse(in.meter, 0);
  std::string text = "abcdefghijklmnopq" + std::string(1, ' ');  // 17 letters, then a space
  for (unsigned char ch : "Z" + text) {
    in.push(ch);
    word.updateContexts(in.ms, in.history, in.sentence);
    sparse.updateContexts(in.ms, in.sentence, word);
  }
  // The 17 flags before the space are letters; the 'Z' 18 places back is not
  // a letter anyway and would not count.
  EXPECT_EQ(sparse.contexts()[kSparseLetters], 0x1FFFEu);
  EXPECT_EQ(sparse.contexts()[kSparseNibbles4], 0x60707021u);  // high nibbles of the last four bytes
  EXPECT_EQ(sparse.contexts()[kSparseSentence4], 0x68707023u);  // the sentence history, coarse
  EXPECT_EQ(sparse.contexts()[kSparseByteNibbles2], 0x707026u);  // the last byte, high nibbles of two more
  EXPECT_EQ(sparse.mapContexts()[kByteMap1], 32u);
  EXPECT_EQ(sparse.mapContexts()[kByteMap2], uint32_t{'q'});
  EXPECT_EQ(sparse.mapContexts()[kLetterMap], 126u);
  // At the space the column is 19 + 2: a block of the 8 is chosen by the map.
  EXPECT_EQ(sparse.mapContexts()[kSpaceColumnMap], 21u);
  EXPECT_EQ(sparse.mapContexts()[kSentenceMap], 0u);  // class of ' ' is 3, not 1

  // With 17 letters in a row, the letter 18 places back drops out.
  for (unsigned char ch : std::string("rstuvwxyzabcdefghi")) {
    in.push(ch);
    word.updateContexts(in.ms, in.history, in.sentence);
    sparse.updateContexts(in.ms, in.sentence, word);
  }
  EXPECT_EQ(sparse.contexts()[kSparseLetters], 0x1FFFFu);
  EXPECT_EQ(sparse.mapContexts()[kShapeMap], 0xE6u);  // 'i' >> 4, two classes, two letter flags
}

TEST(SparseModel, SpaceColumnMapUsesLowThreeBits) {
  // With c = 32 and column 11 the map of 8 blocks uses block 3.
  MemoryMeter meter;
  DirectMap map(meter, 2048);
  map.setContext(11);
  EXPECT_EQ(map.contextBase(), 3 * 256);
}

TEST(LowOrderModel, DistanceQuantisation) {
  const struct {
    uint32_t d, q;
  } cases[] = {
      {0, 0},
      {1, 0},
      {2, 16},
      {65535, 255},
      {65536, uint32_t(logTable[256]) + 128},
      {70000, uint32_t(logTable[273]) + 128},
      {(1u << 24) - 1, uint32_t(logTable[65535]) + 128},
      {1u << 24, uint32_t(logTable[256]) + 256},
      {0xFFFFFFFFu, uint32_t(logTable[65535]) + 256},
  };
  for (const auto& t : cases) EXPECT_EQ(LowOrderModel::quantiseDistance(t.d), t.q) << t.d;
}

TEST(LowOrderModel, ContextsAndDistances) {
  ByteFeeder in;
  LowOrderModel low(in.meter);
  auto feed = [&](const std::string& text) {
    for (unsigned char ch : text) {
      in.push(ch);
      low.updateContexts(in.ms);
    }
  };
  feed("x");
  const uint32_t* cx = low.contexts();
  // First occurrences are measured from position 0.
  EXPECT_EQ(cx[kByteRecency], 0x7800u);  // distance 1 >> 2, 'x' << 8
  EXPECT_EQ(cx[kPairRecency], 0xF000u);  // log distance 0 >> 2, pair (0, 'x') << 9
  EXPECT_EQ(cx[kLowPosition], 0x2001u);

  feed(std::string(300, 'a') + "bx");
  // 'x' last seen 302 bytes ago: capped at 255. Pair ('b','x') never seen:
  // its distance is the position, 303.
  EXPECT_EQ(cx[kByteRecency], 0x783Fu);
  EXPECT_EQ(cx[kPairRecency], 0xC4F020u);
  EXPECT_EQ(cx[kLowPair2], 0x6278u);  // the pair
  EXPECT_EQ(cx[kLowPairCoarse2], 0x607800u);
  EXPECT_EQ(cx[kLowByte2], 0x780000u);
  EXPECT_EQ(cx[kLowNibbles4], 0x33338u);
  EXPECT_EQ(cx[kLowPosition], 0x2003u);  // position & 3
  EXPECT_EQ(cx[kLowByte3], 0x78u);
  EXPECT_EQ(cx[kLowPair3], 0x627800u);
  EXPECT_EQ(cx[kLowMarkedClasses], 0x2AAAAu);
  EXPECT_EQ(cx[kLowTriple3], 0x30B13C0u);
  EXPECT_EQ(cx[kLowPairCoarse4], 0x6078u);
  EXPECT_EQ(cx[kLowByte4], 0x7800u);
  EXPECT_EQ(cx[kLowPair4], 0x62780000u);
  EXPECT_EQ(cx[kLowPair5], 0x313C0u);
  EXPECT_EQ(cx[kLowByte5], 0x3C00000u);
  EXPECT_EQ(cx[kLowTriple5], 0x616278u);

  feed("abx");
  // 'x' again after 3 bytes; pair ('b','x') after 3 bytes.
  EXPECT_EQ(cx[kByteRecency], 0x7800u);
  EXPECT_EQ(cx[kPairRecency], 0xC4F006u);

  // At a sentence mark byte2 reads 46 for the pair.
  feed("xO");
  EXPECT_EQ(cx[kLowPair2], 0x2E4Fu);
}

// Every bit adds a fixed number of inputs once the contexts are set.
TEST(Models4, InputCountsPerBit) {
  ByteFeeder in;
  NeuralMixer mixer(in.meter, 448, 1, 1, 512);
  WordModel word(in.meter, 1);  // small tables: the sizes follow the level
  SparseModel sparse(in.meter, 1);
  LowOrderModel low(in.meter);

  const std::string text = "Some text, with words.\nAnd lines.";
  for (unsigned char ch : text) {
    in.push(ch);
    for (int k = 0; k < 8; k++) {
      in.ms.bitIndex = k;
      in.ms.partialByte = (ch | 256) >> (8 - k);
      in.ms.lastBit = k == 0 ? 0 : (ch >> (8 - k)) & 1;
      mixer.inputsUsed = 0;
      if (k == 0) {
        word.beginByte(in.ms, in.history, in.sentence);
        sparse.beginByte(in.ms, in.sentence, word);
        low.beginByte(in.ms);
      }
      word.addBitInputs(mixer, in.ms, in.random);
      ASSERT_EQ(mixer.inputsUsed, WordModel::kInputs);
      sparse.addBitInputs(mixer, in.ms, in.random);
      ASSERT_EQ(mixer.inputsUsed, 270 + 45);
      low.addBitInputs(mixer, in.ms, in.random);
      ASSERT_EQ(mixer.inputsUsed, 270 + 45 + 85);
    }
  }
}

// The meter counts each hashed table as its buckets plus 64 alignment bytes
// plus four 4-byte arrays per context, and each direct map as 2 bytes per
// entry; the follower and position tables are not counted.
TEST(Models4, MemoryCountedPerTable) {
  const int level = 2;
  auto hashed = [](int64_t bytes, int contexts) { return bytes + 64 + 16 * contexts; };
  MemoryMeter meter;
  {
    WordModel word(meter, level);
    EXPECT_EQ(meter.current, hashed(model_sizes::wordTableBytes(level), kWordContextCount));
  }
  EXPECT_EQ(meter.current, 0);
  {
    SparseModel sparse(meter, level);
    EXPECT_EQ(meter.current,
              hashed(model_sizes::sparseTableBytes(level), kSparseContextCount) + 2 * (4 * 65536 + 32768 + 65536 + 4096 + 16384 + 2048));
  }
  {
    LowOrderModel low(meter);
    EXPECT_EQ(meter.current, hashed(8192, 2) + hashed(16384, 5) + hashed(32768, 4) + hashed(65536, 3) +
                                 hashed(131072, 3));
  }
  EXPECT_EQ(meter.current, 0);
}
