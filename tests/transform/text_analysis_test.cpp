// The examination of files: filter types, sampling, folding, word lookups,
// the dictionary choice and the option rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "transform/dictionary_discovery.h"
#include "transform/text_analysis.h"
#include "transform/word_transform.h"

using namespace lumex_test;

namespace {

constexpr int32_t kPlainText = lumex::kTextOnly | lumex::kUseDictionary;  // 0xC0

class TextAnalysisTest : public ::testing::Test {
 protected:
  // Dictionaries given directly: names in index order, and probe words as
  // (word, dictionary index) pairs, coded in order.
  void useDictionaries(const std::vector<std::string>& names,
                       const std::vector<std::pair<std::string, int>>& probeWords) {
    t.discovered.names = names;
    std::vector<int32_t> counters(names.size());
    for (size_t i = 0; i < names.size(); ++i) counters[i] = static_cast<int32_t>(1500 * i);
    for (const auto& p : probeWords) lumex::registerProbeWord(t.discovered, p.first, counters[p.second]);
  }

  // Examines a file; the stream is left at its start.
  lumex::Analysis examine(const std::string& name) {
    FILE* f = std::fopen((dir / name).c_str(), "rb");
    lumex::Analysis a = t.examine(f);
    if (f) {
      EXPECT_EQ(std::ftell(f), 0);
      std::fclose(f);
    }
    return a;
  }

  // Examines the text as a file; returns the options.
  int32_t analyze(const std::string& text) {
    dir.write("sample", text);
    result = examine("sample");
    EXPECT_EQ(result.kind, lumex::FilterType::kText);
    return result.options;
  }

  static std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  }

  ScratchDir dir;
  lumex::Transform t{dir.path() + "/./"};
  lumex::Analysis result;
};

TEST_F(TextAnalysisTest, FilterTypes) {
  dir.write("prog.exe", "MZ\x90\x00");
  dir.write("m.txt", "Mx text");
  dir.write("empty.txt", "");
  using lumex::FilterType;

  // Before any analysis the selection is 0, 0, 0.
  lumex::Analysis a = examine("prog.exe");
  EXPECT_EQ(a.kind, FilterType::kExecutable);
  EXPECT_EQ(a.dictionaryIndex, 0);
  EXPECT_EQ(a.shortDictionaryIndex, 0);
  EXPECT_EQ(a.options, 0);

  // An executable or a file that cannot be opened is not analysed: the
  // selection of the previous analysis stays.
  useDictionaries({"temp_voka_dict_a.dic", "temp_voka_dict_b.dic"}, {{"bar", 0}, {"foo", 1}});
  EXPECT_EQ(analyze(repeat("foo ", 30)), 0x4CC);
  for (const char* name : {"prog.exe", "missing.txt"}) {
    a = examine(name);
    EXPECT_EQ(a.kind, std::string(name) == "prog.exe" ? FilterType::kExecutable : FilterType::kPlain) << name;
    EXPECT_EQ(a.dictionaryIndex, 1) << name;
    EXPECT_EQ(a.shortDictionaryIndex, -1) << name;
    EXPECT_EQ(a.options, 0x4CC) << name;
  }

  EXPECT_EQ(examine("m.txt").kind, FilterType::kText);

  a = examine("empty.txt");
  EXPECT_EQ(a.kind, FilterType::kText);
  EXPECT_EQ(a.options, kPlainText);
  EXPECT_EQ(a.dictionaryIndex, -1);
  EXPECT_EQ(a.shortDictionaryIndex, -1);
}

TEST_F(TextAnalysisTest, SamplingBlocks) {
  // Digits that change every 997 bytes show which offsets were sampled.
  for (int64_t size : {1000, 51199, 51200, 51201, 60001}) {
    std::string text(static_cast<size_t>(size), '0');
    for (int64_t i = 0; i < size; ++i) text[static_cast<size_t>(i)] = static_cast<char>('0' + (i / 997) % 10);
    analyze(text);

    int64_t length = 10240, blocks = 5;
    if (length * blocks > size) {
      length = size;
      blocks = 1;
    }
    std::vector<int32_t> expected(256);
    for (int64_t b = 0; b < blocks; ++b) {
      for (int64_t j = 0; j < length && (size / blocks) * b + j < size; ++j) {
        expected[static_cast<unsigned char>(text[static_cast<size_t>((size / blocks) * b + j)])] += 1;
      }
    }
    for (int c = '0'; c <= '9'; ++c) EXPECT_EQ(result.byteCounts[c], expected[c]) << size << " " << c;
  }
  // The byte at offset 51200 of a 51201-byte file lies outside every block.
  std::string text(51201, '1');
  text[51200] = '2';
  analyze(text);
  EXPECT_EQ(result.byteCounts['2'], 0);
  EXPECT_EQ(result.byteCounts['1'], 51200);
}

TEST_F(TextAnalysisTest, Utf8Folding) {
  useDictionaries({"temp_voka_dict_t.dic"}, {{"caf\xE9", 0}, {"cafe", 0}});
  t.discovered.charsetLetter[0xE9] = true;
  struct FoldCase {
    std::string word;
    int32_t options;
    int foldedCount;
  };
  const std::vector<FoldCase> cases = {
      {"caf\xC3\xA9 ", 0x4CD, 40},  // pairs C3 A9 only: kept, counted as 0xE9
      {"caf\xE9 ", 0x4CC, 40},      // a lone high byte clears the bit
      {"cafe ", 0x4CC, 0},          // pure ASCII clears it too
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(analyze(repeat(c.word, 40)), c.options) << c.word;
    EXPECT_EQ(result.byteCounts[0xE9], c.foldedCount);
    EXPECT_EQ(result.byteCounts[0xC3], 0);
    EXPECT_EQ(result.chosenHits, 40);
  }

  // A lead byte without a continuation: the bit is cleared, the next byte dropped.
  analyze("x\xC3(y\xC3\xA9");
  EXPECT_EQ(result.byteCounts[0xC3], 2);
  EXPECT_EQ(result.byteCounts['('], 0);
  EXPECT_EQ(result.byteCounts[0xA9], 1);
}

TEST_F(TextAnalysisTest, WordsAfterLineFeedsAndLongRuns) {
  useDictionaries({"temp_voka_dict_a.dic", "temp_voka_dict_b.dic", "temp_voka_dict_c.dic", "temp_voka_dict_d.dic",
                   "temp_voka_dict_e.dic", "temp_voka_dict_f.dic", "temp_voka_dict_g.dic"},
                  {{"ello", 0}, {"hello", 1}, {"orld", 2}, {"world", 3}, {std::string(1023, 'a'), 4},
                   {std::string(477, 'a'), 5}, {"last", 6}});
  // A line feed skips the next character, and a space after it skips one more.
  analyze("x\nHello\n World.");
  EXPECT_EQ(result.dictionaryHits[0], 1);
  EXPECT_EQ(result.dictionaryHits[1], 0);
  EXPECT_EQ(result.dictionaryHits[2], 1);
  EXPECT_EQ(result.dictionaryHits[3], 0);
  EXPECT_EQ(result.byteCounts['H'], 0);
  EXPECT_EQ(result.byteCounts['W'], 0);
  EXPECT_EQ(result.byteCounts['\n'], 2);

  // A CR LF line end works the same way.
  analyze("x\r\nHello.");
  EXPECT_EQ(result.dictionaryHits[0], 1);

  // 1500 letters are looked up as 1023 and 477; a word at the very end is not.
  analyze(std::string(1500, 'A') + ". last");
  EXPECT_EQ(result.dictionaryHits[4], 1);
  EXPECT_EQ(result.dictionaryHits[5], 1);
  EXPECT_EQ(result.dictionaryHits[6], 0);
  EXPECT_EQ(result.dictionaryIndex, 4);  // the first of the equal shares
  EXPECT_EQ(result.chosenHits, 1);
}

TEST_F(TextAnalysisTest, MainDictionaryChoice) {
  useDictionaries({"temp_voka_dict_a.dic", "temp_voka_dict_bb.dic", "temp_voka_dict.dic"},
                  {{"foo", 0}, {"foo", 1}, {"bar", 1}, {"baz", 2}});
  // Equal hits: the lower index wins.
  analyze(repeat("foo ", 30));
  EXPECT_EQ(result.dictionaryIndex, 0);
  EXPECT_EQ(result.mainSuffixLength, 2);
  EXPECT_EQ(result.chosenHits, 30);
  EXPECT_EQ(result.shortDictionaryIndex, -1);

  analyze(repeat("foo bar ", 15));
  EXPECT_EQ(result.dictionaryIndex, 1);
  EXPECT_EQ(result.mainSuffixLength, 3);

  // An empty suffix can be chosen but counts as no dictionary.
  EXPECT_EQ(analyze(repeat("baz ", 40)), kPlainText);
  EXPECT_EQ(result.dictionaryIndex, 2);
  EXPECT_EQ(result.mainSuffixLength, 0);

  // Fewer than 25 hits are not strong enough.
  EXPECT_EQ(analyze(repeat("foo ", 24)), kPlainText);
  EXPECT_EQ(analyze(repeat("foo ", 25)), 0x4CC);
}

TEST_F(TextAnalysisTest, ShortDictionaryChoice) {
  useDictionaries({"temp_voka_dict_m.dic", "temp_voka_dict_sh1.dic", "temp_voka_dict_sh22.dic"},
                  {{"main", 0}, {"one", 1}, {"two", 2}});
  const std::string text = repeat("one ", 30) + repeat("two ", 40);

  // Without the bonus the larger share wins; the previous choice gets 150.
  t.previousShortDictionaryIndex = -1;
  analyze(text);
  EXPECT_EQ(result.shortDictionaryIndex, 2);
  EXPECT_EQ(result.shortSuffixLength, 2);
  EXPECT_EQ(t.previousShortDictionaryIndex, 2);
  t.previousShortDictionaryIndex = 1;
  analyze(text);
  EXPECT_EQ(result.shortDictionaryIndex, 1);
  EXPECT_EQ(result.shortSuffixLength, 1);
  EXPECT_EQ(result.chosenHits, 30);

  struct ThresholdCase {
    std::string text;
    int32_t expected;
  };
  const std::string filler(2000, '9');  // with 12 words sampled is 2048: 2048 / 82 = 24 hits needed
  const std::string tags = repeat("<", 200);  // 200 tags over 2248 / 25 = 89: divisor 3, 2248 / 246 = 9
  const std::vector<ThresholdCase> cases = {
      {repeat("one ", 9), -1},                          // fewer than 10
      {repeat("one ", 10), 1},                          //
      {repeat("one ", 20) + repeat("main ", 20), -1},   // not more than the main dictionary
      {repeat("one ", 21) + repeat("main ", 20), 1},    //
      {repeat("one ", 9) + filler, -1},                 //
      {repeat("one ", 12) + filler, -1},                // below sampled / 82
      {repeat("one ", 12) + filler + tags, 1},          // markup lowers the threshold
  };
  for (const ThresholdCase& c : cases) {
    t.previousShortDictionaryIndex = -1;
    analyze(c.text);
    EXPECT_EQ(result.shortDictionaryIndex, c.expected) << c.text.size();
    EXPECT_EQ(result.shortSuffixLength, c.expected < 0 ? 0 : 1);
  }
}

TEST_F(TextAnalysisTest, OptionRules) {
  useDictionaries({"temp_voka_dict_en.dic"}, {{"foo", 0}});
  struct OptionCase {
    const char* name;
    std::string text;
    int32_t expected;
  };
  std::string record;  // 146 distinct bytes that all count as binary
  for (int b = 0x80; b <= 0xFF; ++b) record += static_cast<char>(b);
  for (int b = 0x0E; b <= 0x1F; ++b) record += static_cast<char>(b);
  const std::string words = repeat("foo ", 30);
  const std::vector<OptionCase> cases = {
      {"10 after letters, 5 after others", repeat("foo, ", 10) + repeat(" ;", 5) + repeat("foo ", 20), 0x4CC},
      {"9 after letters, 5 after others", repeat("foo, ", 9) + repeat(" ;", 5) + repeat("foo ", 21), 0x4C4},
      {"binary, not periodic", words + repeat(record, 3), 0x4C4},
      {"binary and periodic", words + repeat(record, 5), kPlainText},
      {"no hits", repeat("bar ", 30), kPlainText},
  };
  for (const OptionCase& c : cases) EXPECT_EQ(analyze(c.text), c.expected) << c.name;
}

}  // namespace
