// The word encoder's body bytes for small texts and a small dictionary made
// here, and each case decoded back.
#include <gtest/gtest.h>

#include "word_codec_support.h"

namespace lumex_test {
namespace {

using lumex::kDefaultOptions;
using lumex::kFoldUtf8;
using lumex::kCodeCapitals;
using lumex::kPadPunctuation;

// Indexes 1..6, so with ASCII pair 0 their codewords are 0x80..0x85.
const std::vector<std::string> kWords = {"word", "abc", "def", "st", "question", "ground"};
constexpr int kWord = 0x80, kAbc = 0x81, kDef = 0x82, kSt = 0x83, kQuestion = 0x84, kGround = 0x85;

std::string repeat(char c, size_t n) { return std::string(n, c); }

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint32_t below(uint32_t n) {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s_ >> 33) % n;
  }

 private:
  uint64_t s_;
};

struct BodyCase {
  const char* name;
  int32_t options;
  std::string input;
  std::string body;
  bool roundTrips;
};

class WordEncoderTest : public WordCodecTest {};

TEST_F(WordEncoderTest, BodiesOfSmallTexts) {
  const int32_t noFold = kDefaultOptions & ~kFoldUtf8;
  const BodyCase cases[] = {
      {"capitalised", kDefaultOptions, "Word", bytes({64, kWord}), true},
      {"upper-case", kDefaultOptions, "WORD", bytes({7, kWord}), true},
      {"single capital", kDefaultOptions, "A", bytes({64, 'a'}), true},
      {"ABCdef", kDefaultOptions, "ABCdef", bytes({7, kAbc, 6, kDef}), true},
      {"abcDef", kDefaultOptions, "abcDef", bytes({kAbc, 64, kDef}), true},
      {"word, more", kDefaultOptions, "word, more", bytes({kWord, 32, 8, ',', 32, 'm', 'o', 'r', 'e'}), true},
      {"word. at the end", kDefaultOptions, "word.", bytes({kWord, '.'}), true},
      {"(word", kDefaultOptions, "(word", bytes({'(', 6, 32, kWord}), true},
      {"1st", kDefaultOptions, "1st", bytes({'1', 6, 32, kSt}), true},
      {"a,b", kDefaultOptions, "a,b", bytes({'a', 32, 8, ',', 'b'}), true},
      {"a b", kDefaultOptions, "a b", "a b", true},
      {"a LF b", kDefaultOptions, "a\nb", "a\nb", true},
      {"CR LF", kDefaultOptions, "word\r\nWord\r\n", bytes({kWord, 13, 10, 64, kWord, 13, 10}), true},
      {"empty", kDefaultOptions, "", "", true},
      {"at sign", kDefaultOptions, "@", bytes({12, 64}), true},
      {"control codes", kDefaultOptions, "\x0c\x08\x0e\x06\x07", bytes({12, 12, 12, 8, 12, 14, 12, 6, 12, 7}), true},
      {"high byte", noFold, "\xb5", bytes({12, 0xB5}), true},
      {"prefix match", kDefaultOptions, "questioned", bytes({kQuestion, 'e', 'd'}), true},
      {"capitalised prefix match", kDefaultOptions, "Questioned", bytes({64, kQuestion, 'e', 'd'}), true},
      {"suffix match", kDefaultOptions, "subground", bytes({'s', 'u', 'b', kGround}), true},
      {"too short for a prefix", kDefaultOptions, "grounds", "grounds", true},
      {"folded pair", kDefaultOptions, "\xc3\xa9", bytes({12, 0xE9}), true},
      {"folded pair, then word. at the end", kDefaultOptions, "\xc3\xa9 word.",
       bytes({12, 0xE9, 32, kWord, 32, 8, '.'}), true},
      {"1500 upper-case letters", kDefaultOptions, repeat('X', 1500),
       "\x07" + repeat('x', 1023) + "\x07" + repeat('x', 477), true},
      // The 1023rd letter ends the word; the decoder, still in upper-case
      // mode, returns 'B' for the 'b' that follows.
      {"1023 upper-case letters and b", kDefaultOptions, repeat('X', 1023) + "b", "\x07" + repeat('x', 1023) + "b",
       false},
      {"without codeCapitals", kDefaultOptions & ~kCodeCapitals, "Word ABCdef", bytes({'W', 'o', 'r', 'd', 32, 'A', 'B', 'C', kDef}),
       true},
      {"without padPunctuation", kDefaultOptions & ~kPadPunctuation, "word,\x08(st", bytes({kWord, ',', 8, '(', kSt}),
       true},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.options, dictionaryFile(kWords));
    EXPECT_EQ(encodeBody(c.input), c.body);
    EXPECT_FALSE(restarted_);
    const std::string decoded = decodeBody(c.body);
    if (c.roundTrips) {
      EXPECT_EQ(decoded, c.input);
    } else {
      EXPECT_EQ(decoded, repeat('X', 1023) + "B");
    }
  }
}

TEST_F(WordEncoderTest, LoneHighByteAsksForRestart) {
  load(kDefaultOptions, dictionaryFile(kWords));
  encodeBody("word \xe9 word");
  EXPECT_TRUE(restarted_);
  EXPECT_EQ(options_ & kFoldUtf8, 0);
  // The second run handles 0xE9 as one byte.
  EXPECT_EQ(encodeBody("word \xe9 word"), bytes({kWord, 32, 12, 0xE9, 32, kWord}));
  EXPECT_FALSE(restarted_);
}

TEST_F(WordEncoderTest, StopsAtOnceAfterATransformError) {
  load(kDefaultOptions, dictionaryFile(kWords));
  transform_.transformError = true;
  EXPECT_EQ(encodeBody("word word"), "");
  EXPECT_FALSE(restarted_);
}

// Code numbers 0, 79, 80, 3919, 3920 and 44879 need one, one, two, two,
// three and three code symbols; the table filled to its limit makes index
// 44880 (code number 44879) a word.
TEST_F(WordEncoderTest, CodewordFormsOfAFullTable) {
  std::vector<std::string> words;
  const uint64_t seed = testSeed(46000);
  SCOPED_TRACE(seedNote(seed));
  Rng rng(seed);
  for (int i = 0; i < 46000; i++) {
    std::string w(6 + rng.below(5), 'a');
    for (char& ch : w) ch = static_cast<char>('a' + rng.below(26));
    words.push_back(w);
  }
  load(kDefaultOptions, dictionaryFile(words));
  ASSERT_EQ(transform_.words.wordCount(), 44880);
  ASSERT_TRUE(transform_.words.lastIndexFilled());

  struct Form {
    int32_t index;
    std::vector<int> ranks;
  };
  const Form forms[] = {{1, {0}},           {80, {79}},           {81, {80, 0}},
                        {3920, {127, 79}},  {3921, {112, 80, 0}}, {44880, {127, 111, 79}}};
  std::string text, body;
  for (const Form& f : forms) {
    if (!text.empty()) {
      text += ' ';
      body += ' ';
    }
    const uint8_t* w = transform_.words.word(f.index);
    text.append(reinterpret_cast<const char*>(w), transform_.words.length(f.index));
    for (int r : f.ranks) body.push_back(static_cast<char>(0x80 + r));
  }
  EXPECT_EQ(encodeBody(text), body);
  EXPECT_EQ(decodeBody(body), text);
}

// Latin-1 letters in pair 0: with codeCapitals an upper-case letter in
// 0x80..0xFF stays a code symbol and is escaped; the lower-case one is a
// letter of the word.
TEST_F(WordEncoderTest, LatinOneUpperCaseLetterIsEscaped) {
  const auto pairs = std::vector<std::pair<std::string, std::string>>{
      {std::string(kAsciiUpper) + "\xc9", std::string(kAsciiLower) + "\xe9"}};
  load(kDefaultOptions & ~kFoldUtf8, dictionaryFile({"cole", "\xe9"
                                                              "cole"},
                                                             pairs));
  EXPECT_EQ(encodeBody("\xc9"
                       "cole \xe9"
                       "cole"),
            bytes({12, 0xC9, 0x80, 32, 0x81}));
  // The decoder upper-cases dictionary letters through pair 0.
  EXPECT_EQ(decodeBody(bytes({64, 0x81})), "\xc9"
                                           "cole");
  EXPECT_EQ(decodeBody(bytes({7, 0x81})), "\xc9"
                                          "COLE");
}

// A text in pair 1: its letters are looked up as the letters at the same
// positions of pair 0, and literals are written back in pair 1.
TEST_F(WordEncoderTest, TextInAnotherCharsetPair) {
  std::string upper1, lower1;
  for (int i = 0; i < 26; i++) {
    upper1.push_back(static_cast<char>(0xC0 + i));
    lower1.push_back(static_cast<char>(0xE0 + i));
  }
  std::vector<int32_t> counts(256);
  for (int i = 0; i < 26; i++) counts[0xE0 + i] = 10;
  load(kDefaultOptions & ~kFoldUtf8, dictionaryFile({"bad"}, {{kAsciiUpper, kAsciiLower}, {upper1, lower1}}), counts);
  ASSERT_EQ(transform_.charsets.charsetRow, 1);
  // "bad" and "bb" in pair 1; the capital of pair 1 is a code symbol, so
  // it is escaped and the rest of the word follows.
  const std::string text = "\xe1\xe0\xe3 \xe1\xe1 \xc1\xe0\xe3";
  const std::string body = bytes({0x80, 32, 0xE1, 0xE1, 32, 12, 0xC1, 0xE0, 0xE3});
  EXPECT_EQ(encodeBody(text), body);
  EXPECT_EQ(decodeBody(body), text);
  EXPECT_EQ(decodeBody(bytes({64, 0x80})), "\xc1\xe0\xe3");
}

}  // namespace
}  // namespace lumex_test
