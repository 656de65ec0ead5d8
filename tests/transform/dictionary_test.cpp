// Dictionary discovery, dictionary files and the word table, with small
// dictionaries written by the tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "captured_notes.h"
#include "test_support.h"
#include "dictionary_files.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/word_transform.h"

using namespace lumex_test;

namespace {

class DictionaryTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.path() + "/./" + name; }
  std::string directory() const { return dir.path() + "/./"; }

  // A new context, as at the start of a run.
  void fresh() {
    t = lumex::Transform(directory());
    counts.assign(256, 0);
  }

  void discover() { lumex::discoverDictionaries(t.discovered, t.charsets, lumex::kDictionaryPattern, directory()); }
  bool loadEncoder(const char* mainPath, const char* shortPath) {
    return lumex::loadEncoderDictionaries(t, mainPath, shortPath, lumex::kDefaultOptions, counts.data());
  }
  bool loadDecoder(const char* mainPath, const char* shortPath) {
    return lumex::loadDecoderDictionaries(t, mainPath, shortPath, lumex::kDefaultOptions);
  }

  int32_t find(const std::string& w) const {
    return t.words.find(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int32_t>(w.size()));
  }

  std::vector<std::pair<std::string, int32_t>> probes() const {
    return {t.discovered.probeIndex.begin(), t.discovered.probeIndex.end()};
  }

  ScratchDir dir;
  lumex::Transform t{directory()};
  std::vector<int32_t> counts = std::vector<int32_t>(256);  // the analysed sample's letter counts
};

// ---------------------------------------------------------------- discovery

TEST_F(DictionaryTest, DiscoveryNamesKindsAndOrder) {
  dir.write("temp_VOKA_dict1.dic", dictionaryText(asciiRows(), {"one"}));
  dir.write("temp_VOKA_dict_sh1.dic", dictionaryText(asciiRows(), {"short"}));
  dir.write("TEMP_VOKA_DICT_UP.DIC", dictionaryText(asciiRows(), {"upper"}));
  dir.write("temp_VOKA_dict_Fr.dic", dictionaryText(asciiRows(), {"fr"}));
  dir.write("temp_VOKA_dict_en.dic", dictionaryText(asciiRows(), {"en"}));
  dir.write("temp_VOKA_dict_x.txt", dictionaryText(asciiRows(), {"no"}));
  dir.write("temp_VOKA_dic.dic", dictionaryText(asciiRows(), {"no"}));
  mkdir((dir / "temp_VOKA_dict_dir.dic").c_str(), 0755);

  discover();

  // Byte-wise order of the names on disk, stored lower-cased.
  const std::vector<std::string> expected = {"temp_voka_dict_up.dic", "temp_voka_dict1.dic", "temp_voka_dict_fr.dic",
                                             "temp_voka_dict_en.dic", "temp_voka_dict_sh1.dic"};
  ASSERT_EQ(t.discovered.count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.discovered.names[i], expected[i]);
    EXPECT_EQ(lumex::isShortDictionaryName(t.discovered.names[i]), i == 4) << i;
  }
  EXPECT_EQ(probes(), (std::vector<std::pair<std::string, int32_t>>{
                          {"en", 4500}, {"fr", 3000}, {"one", 1500}, {"short", 6000}, {"upper", 0}}));
  EXPECT_TRUE(lumex::isShortDictionaryName("TEMP_VOKA_DICT_SH.dic"));
  EXPECT_FALSE(lumex::isShortDictionaryName("temp_voka_dict_s"));

  // The lower-cased stored name still opens the upper-case file.
  FILE* f = lumex::openDictionaryFile(directory() + t.discovered.names[0]);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(lumex::openDictionaryFile(directory() + "temp_voka_dict_none.dic"), nullptr);
  EXPECT_EQ(lumex::openDictionaryFile(directory() + "temp_voka_dict_dir.dic"), nullptr);
}

TEST_F(DictionaryTest, DiscoveryProbeWordsAndVariants) {
  // Pair 1 has two letters, pair 2 only one, pairs 3 and 4 are empty.
  const std::vector<std::string> rows = {"AB", "ab", "\xC0\xC1", "\xE0\xE1", "\xD0", "\xF0"};
  std::vector<std::string> words = {"ab", "", "123", "a b"};
  for (int i = 5; i <= 300; ++i) words.push_back("a" + std::to_string(i));
  std::string text = dictionaryText(rows, words, "\r\n");
  dir.write("temp_VOKA_dict_v.dic", text);
  dir.write("temp_VOKA_dict_w.dic", dictionaryText(asciiRows(), {"x"}) + "y");  // last word without line end

  discover();
  ASSERT_EQ(t.discovered.count(), 2);

  // 250 words; those with letters of pair 0 get variants in pairs 1 and 2,
  // except the 250th. Pair 2's short row puts a 0 byte into the variant.
  EXPECT_EQ(t.discovered.probeIndex.size(), 1u + 3 + 1 + 1 + 3 + 245 * 3 + 1);
  auto code = [this](const std::string& key) {
    auto it = t.discovered.probeIndex.find(key);
    return it == t.discovered.probeIndex.end() ? -1 : it->second;
  };
  EXPECT_EQ(code("ab"), 0);
  EXPECT_EQ(code("\xE0\xE1"), 1);
  EXPECT_EQ(code(std::string("\xF0\0", 2)), 2);
  EXPECT_EQ(code(""), 3);
  EXPECT_EQ(code("123"), 4);
  EXPECT_EQ(code("a b"), 5);
  EXPECT_EQ(code("\xE0 \xE1"), 6);
  EXPECT_EQ(code("a250"), 3 + 1 + 1 + 3 + 245 * 3);
  EXPECT_EQ(code("\xE0" "250"), -1);
  EXPECT_EQ(code("a251"), -1);
  EXPECT_EQ(code("x"), 1500);
  EXPECT_EQ(code("y"), -1);

  for (int c : {int{'a'}, int{'b'}, 0xE0, 0xE1, 0xF0}) EXPECT_TRUE(t.discovered.charsetLetter[c]) << c;
  for (int c : {int{'A'}, 0xC0, 0xD0, int{'1'}}) EXPECT_FALSE(t.discovered.charsetLetter[c]) << c;
}

// ---------------------------------------------------------- charset tables

// One letter per row: pair k's letters are 0xC0 + k (upper) and 0xE0 + k
// (lower), pair 0 is "A"/"a"; score k = 100 x the count of its lower letter.
struct ChoiceCase {
  std::vector<int> counts;  // byteCounts of the lower letters of pairs 0..4
  bool pair5HasLetters;
  int expected;
};

TEST_F(DictionaryTest, CharsetChoice) {
  const std::vector<ChoiceCase> cases = {
      {{0, 40, 40, 10, 0}, true, 1},
      {{0, 0, 0, 0, 0}, true, 5},
      {{0, 0, 0, 0, 0}, false, 0},
      {{3, 0, 0, 0, 3}, true, 0},
      {{0, 0, 0, 0, 1}, true, 4},
  };
  for (const ChoiceCase& c : cases) {
    fresh();
    std::vector<std::string> rows = {"A", "a"};
    for (int k = 1; k <= 5; ++k) {
      bool empty = k == 5 && !c.pair5HasLetters;
      rows.push_back(empty ? "" : std::string(1, static_cast<char>(0xC0 + k)));
      rows.push_back(empty ? "" : std::string(1, static_cast<char>(0xE0 + k)));
    }
    dir.write("temp_VOKA_dict_c.dic", dictionaryText(rows, {"w"}));
    counts['a'] = c.counts[0];
    for (int k = 1; k <= 4; ++k) counts[0xE0 + k] = c.counts[k];
    ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_c.dic").c_str(), nullptr));
    EXPECT_EQ(t.charsets.charsetRow, c.expected);
    EXPECT_EQ(find("w"), 1);
  }
}

TEST_F(DictionaryTest, Pair5ConvertsTheWords) {
  std::vector<std::string> rows = {"AB", "ab", "", "", "", "", "", "", "", "", "\xC4\xC5", "\xE4\xE5"};
  dir.write("temp_VOKA_dict_5.dic", dictionaryText(rows, {"abz", "b"}));

  // Encoder: no letters counted, so pair 5; the case tables are cleared after.
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_5.dic").c_str(), nullptr));
  EXPECT_EQ(t.charsets.charsetRow, 5);
  EXPECT_EQ(find("\xE4\xE5z"), 1);
  EXPECT_EQ(find("\xE5"), 2);
  EXPECT_EQ(find("abz"), -1);
  EXPECT_EQ(t.charsets.lowerPos[5][0xE4], 0);
  EXPECT_EQ(t.charsets.upperPos[0]['A'], 0);

  // Decoder: pair 5 from the stream, tables kept.
  t.charsets.charsetRow = 5;
  ASSERT_TRUE(loadDecoder(path("temp_VOKA_dict_5.dic").c_str(), nullptr));
  EXPECT_EQ(find("\xE4\xE5z"), 1);
  EXPECT_EQ(t.charsets.lowerPos[5][0xE4], 1);
  EXPECT_EQ(t.charsets.upperChar[0][2], 'B');
}

TEST_F(DictionaryTest, CharsetMessages) {
  struct MessageCase {
    std::vector<std::string> rows;
    int charsetRow;
    const char* message;
  };
  const std::string upper27 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC0", lower26 = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<MessageCase> cases = {
      {{"AB", "abc"}, 0, "Bad the first charset in %s (the 2nd and the 3rd line length are different)\n"},
      {{upper27, upper27, "", "", "", "", upper27, lower26}, 3,
       "Bad the second charset in %s (the 8th and the 9th line length are different)\n"},
      {{"AB", "ab", "\xC0", "\xE0"}, 1,
       "Bad the second charset in %s (the 4th and the 5th line length are different)\n"},
  };
  for (const MessageCase& c : cases) {
    fresh();
    dir.write("temp_VOKA_dict_m.dic", dictionaryText(c.rows, {"w"}));
    const std::string p = path("temp_VOKA_dict_m.dic");
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, p.c_str());

    t.charsets.charsetRow = c.charsetRow;
    lumex_test::captureNotes();
    bool ok = loadDecoder(p.c_str(), nullptr);
    EXPECT_EQ(lumex_test::capturedNotes(), expected);
    EXPECT_FALSE(ok);
  }

  // The short file's checks name the short file.
  {
    fresh();
    dir.write("temp_VOKA_dict_ok.dic", dictionaryText(asciiRows(), {"w"}));
    dir.write("temp_VOKA_dict_sh_bad.dic", dictionaryText({"AB", "abc"}, {"w"}));
    const std::string p = path("temp_VOKA_dict_sh_bad.dic");
    lumex_test::captureNotes();
    EXPECT_FALSE(loadEncoder(path("temp_VOKA_dict_ok.dic").c_str(), p.c_str()));
    EXPECT_EQ(lumex_test::capturedNotes(),
              "Bad the first charset in " + p + " (the 2nd and the 3rd line length are different)\n");
  }

  fresh();
  const std::string missing = path("temp_VOKA_dict_missing.dic");
  lumex_test::captureNotes();
  EXPECT_FALSE(loadEncoder(missing.c_str(), nullptr));
  // The message names the file, then where dictionaries are looked for.
  const std::string message = lumex_test::capturedNotes();
  EXPECT_EQ(message.rfind("Can't open dictionary " + missing + "\n"
                          "Dictionaries are looked for in the first of these that holds any:\n  ",
                          0),
            0u)
      << message;

  // A damaged stream's pair number is refused before any table is touched.
  t.charsets.charsetRow = 9;
  lumex_test::captureNotes();
  EXPECT_FALSE(loadDecoder(missing.c_str(), nullptr));
  EXPECT_NE(lumex_test::capturedNotes(), "");
}

// -------------------------------------------------------------- word table

TEST_F(DictionaryTest, WordTableFromShortAndMainFiles) {
  dir.write("temp_VOKA_dict_sha.dic", dictionaryText(asciiRows(), {"the", "of", "and"}, "\r\n"));
  std::string main = dictionaryText(asciiRows(), {"word", "the", "", "", "two words", "of"});
  main += "last";  // no line end: not loaded
  dir.write("temp_VOKA_dict_a.dic", main);

  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_a.dic").c_str(),
                                             path("temp_VOKA_dict_sha.dic").c_str()));
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"the", 1}, {"of", 2}, {"and", 3}, {"word", 4}, {"", 5}, {"two", 6}, {"words", 7}};
  for (const auto& e : expected) {
    EXPECT_EQ(find(e.first), e.second) << e.first;
    EXPECT_EQ(t.words.length(e.second), e.first.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(t.words.word(e.second)), e.first.c_str());
    EXPECT_EQ((t.words.word(e.second) - t.words.text()) % 4, 0);
  }
  EXPECT_EQ(t.words.wordCount(), 8);
  EXPECT_FALSE(t.words.lastIndexFilled());
  EXPECT_EQ(find("last"), -1);
  EXPECT_EQ(find("two words"), -1);

  // Only a short path: it is loaded in the main file's role.
  ASSERT_TRUE(loadEncoder(nullptr, path("temp_VOKA_dict_sha.dic").c_str()));
  EXPECT_EQ(find("and"), 3);
  EXPECT_EQ(t.words.wordCount(), 4);

  // Neither path: ready, no words.
  ASSERT_TRUE(loadEncoder(nullptr, nullptr));
  EXPECT_EQ(t.words.wordCount(), 0);
  EXPECT_EQ(find("and"), -1);

  // Released words are gone although their hash slots stay until the next load.
  ASSERT_TRUE(loadEncoder(nullptr, path("temp_VOKA_dict_sha.dic").c_str()));
  t.words.release();
  EXPECT_EQ(t.words.wordCount(), 0);
  EXPECT_EQ(find("and"), -1);
  EXPECT_FALSE(t.words.holds(3));
}

TEST_F(DictionaryTest, LineOneNumberIsReadLikeDecimalScan) {
  // White space and line ends before the number are skipped, the rest of
  // the number's line is dropped, and the charset rows follow.
  std::string text = " \n\t-17abc def\nAB\nab\n\n\n\n\n\n\n\n\n\n\nword\n";
  dir.write("temp_VOKA_dict_n.dic", text);
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_n.dic").c_str(), nullptr));
  EXPECT_EQ(t.charsets.upperRowEnd[0], 3);
  EXPECT_EQ(t.charsets.lowerChar[0][2], 'b');
  EXPECT_EQ(find("word"), 1);
}

TEST_F(DictionaryTest, HashSlotCollisions) {
  // Four 3-byte words with one hash value share all three slots: the fourth
  // is dropped without comparison.
  const std::vector<std::string> same = {"aaz", "abc", "acL", "ad5"};
  const uint32_t h = lumex::wordHashOf(reinterpret_cast<const uint8_t*>(same[0].data()), 3);
  for (const std::string& w : same) {
    ASSERT_EQ(lumex::wordHashOf(reinterpret_cast<const uint8_t*>(w.data()), 3), h) << w;
  }
  const lumex::WordSlots slots = lumex::wordSlots(h, 3);
  EXPECT_EQ(slots.s[0], h & 0x1FFFFF);
  EXPECT_EQ(slots.s[1], (h + 87) & 0x1FFFFF);
  EXPECT_EQ(slots.s[2], (h + 2523) & 0x1FFFFF);

  dir.write("temp_VOKA_dict_h.dic", dictionaryText(asciiRows(), {"aaz", "abc", "acL", "ad5", "abc", "ad5", "e"}));
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_h.dic").c_str(), nullptr));
  EXPECT_EQ(find("aaz"), 1);
  EXPECT_EQ(find("abc"), 2);
  EXPECT_EQ(find("acL"), 3);
  EXPECT_EQ(find("ad5"), -1);
  EXPECT_EQ(find("e"), 4);
  EXPECT_EQ(t.words.wordCount(), 5);
}

TEST_F(DictionaryTest, WordLimit) {
  auto numbered = [](int from, int to) {
    std::vector<std::string> words;
    for (int i = from; i <= to; ++i) words.push_back("w" + std::to_string(i));
    return words;
  };

  // One word short of the limit: the next free index is 44880, no flag.
  dir.write("temp_VOKA_dict_l.dic", dictionaryText(asciiRows(), numbered(1, 44879)));
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_l.dic").c_str(), nullptr));
  EXPECT_EQ(t.words.wordCount(), 44880);
  EXPECT_FALSE(t.words.lastIndexFilled());
  EXPECT_EQ(find("w44879"), 44879);

  // More words than the table holds: indexes 1..44880, then reading stops.
  dir.write("temp_VOKA_dict_l.dic", dictionaryText(asciiRows(), numbered(1, 44885)));
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_l.dic").c_str(), nullptr));
  EXPECT_EQ(t.words.wordCount(), 44880);
  EXPECT_TRUE(t.words.lastIndexFilled());
  EXPECT_EQ(find("w1"), 1);
  EXPECT_EQ(find("w44880"), 44880);
  EXPECT_EQ(find("w44881"), -1);

  // A short file that reaches the limit: a new word of the main file still
  // takes index 44880.
  dir.write("temp_VOKA_dict_shl.dic", dictionaryText(asciiRows(), numbered(1, 44880)));
  dir.write("temp_VOKA_dict_m.dic", dictionaryText(asciiRows(), {"w5", "fresh", "late"}));
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_m.dic").c_str(),
                                             path("temp_VOKA_dict_shl.dic").c_str()));
  EXPECT_EQ(t.words.wordCount(), 44880);
  EXPECT_TRUE(t.words.lastIndexFilled());
  EXPECT_EQ(find("w5"), 5);
  EXPECT_EQ(find("fresh"), 44880);
  EXPECT_EQ(find("late"), -1);

  t.words.release();
  EXPECT_FALSE(t.words.lastIndexFilled());
}

TEST_F(DictionaryTest, LongCharsetRowStaysInsideTheTables) {
  std::string longUpper, longLower;
  for (int i = 0; i < 300; ++i) {
    longUpper += static_cast<char>(0x80 + i % 128);
    longLower += static_cast<char>(0x80 + i % 128);
  }
  dir.write("temp_VOKA_dict_r.dic", dictionaryText({longUpper, longLower}, {"w"}));
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_r.dic").c_str(), nullptr));
  EXPECT_EQ(t.charsets.upperRowEnd[0], 256);
  EXPECT_EQ(t.charsets.lowerRowEnd[0], 256);
  EXPECT_EQ(find("w"), 1);

  discover();
  EXPECT_EQ(t.charsets.lowerRowEnd[0], 256);
  EXPECT_EQ(t.discovered.probeIndex.count("w"), 1u);
}

// Two contexts in one process share nothing, and a moved context keeps its
// tables.
TEST_F(DictionaryTest, TwoContextsKeepTheirOwnTables) {
  dir.write("temp_VOKA_dict_a.dic", dictionaryText(asciiRows(), {"alpha", "beta"}));
  dir.write("temp_VOKA_dict_b.dic", dictionaryText({"AB", "ab"}, {"gamma"}));
  lumex::Transform other(directory());
  auto findIn = [](const lumex::Transform& c, const std::string& w) {
    return c.words.find(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int32_t>(w.size()));
  };
  ASSERT_TRUE(loadEncoder(path("temp_VOKA_dict_a.dic").c_str(), nullptr));
  ASSERT_TRUE(lumex::loadEncoderDictionaries(other, path("temp_VOKA_dict_b.dic").c_str(), nullptr,
                                             lumex::kDefaultOptions, counts.data()));
  EXPECT_EQ(find("beta"), 2);
  EXPECT_EQ(find("gamma"), -1);
  EXPECT_EQ(findIn(other, "gamma"), 1);
  EXPECT_EQ(findIn(other, "beta"), -1);
  EXPECT_EQ(t.charsets.upperRowEnd[0], 27);
  EXPECT_EQ(other.charsets.upperRowEnd[0], 3);

  discover();
  EXPECT_EQ(t.discovered.count(), 2);
  EXPECT_EQ(other.discovered.count(), 0);
  EXPECT_EQ(other.charsets.lowerChar[0][1], 'a');  // discovery of t read t's rows only

  const lumex::Transform moved = std::move(other);
  EXPECT_EQ(findIn(moved, "gamma"), 1);
}

// ------------------------------------------------ reuse of a load by the next

// Everything a load leaves in a context: charset, symbol and word tables (a
// failed load leaves the first two as the context had them: words only).
void expectSameLoad(const lumex::Transform& reused, const lumex::Transform& fresh, bool loaded,
                    const std::string& what) {
  SCOPED_TRACE(what);
  if (loaded) {
    EXPECT_EQ(std::memcmp(&reused.charsets, &fresh.charsets, sizeof fresh.charsets), 0);
    EXPECT_EQ(std::memcmp(&reused.symbols, &fresh.symbols, sizeof fresh.symbols), 0);
  }
  const lumex::WordTable& a = reused.words;
  const lumex::WordTable& b = fresh.words;
  ASSERT_EQ(a.wordCount(), b.wordCount());
  EXPECT_EQ(a.lastIndexFilled(), b.lastIndexFilled());
  for (int32_t i = 0; i <= lumex::kMaxWords; ++i) {
    ASSERT_EQ(a.holds(i), b.holds(i)) << i;
    if (!b.holds(i)) continue;
    ASSERT_EQ(a.length(i), b.length(i)) << i;
    ASSERT_EQ(std::memcmp(a.word(i), b.word(i), b.length(i) + 1u), 0) << i;
    ASSERT_EQ(a.find(a.word(i), a.length(i)), b.find(b.word(i), b.length(i))) << i;
  }
  for (const char* w : {"alpha", "beta", "gamma", "delta", "short", "other", "x", ""}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(w);
    const auto n = static_cast<int32_t>(std::strlen(w));
    EXPECT_EQ(a.find(bytes, n), b.find(bytes, n)) << w;
  }
}

// Successive loads of one context take the previous load's words back when
// they would read the same bytes in the same pair. Each case runs a sequence
// of loads (the files may change between them) and compares the context
// with a fresh one that made only the last load; `reused` says whether the
// last load kept the previous word buffer.
TEST_F(DictionaryTest, ReusedLoadIsAFreshLoad) {
  const std::string a = dictionaryText(asciiRows(), {"alpha", "beta", "gamma"});
  const std::string same = dictionaryText(asciiRows(), {"alpha", "beta", "delta"});  // as long as a
  std::string upper5, lower5;  // pair 5: Latin-1 letters at the positions of a..z
  for (int i = 0; i < 26; ++i) {
    upper5.push_back(static_cast<char>(0xC0 + i));
    lower5.push_back(static_cast<char>(0xE0 + i));
  }
  const std::string pair5 = dictionaryText({asciiRows()[0], asciiRows()[1], "", "", "", "", "", "", "", "", upper5, lower5},
                                           {"alpha", "beta"});
  struct Step {
    std::string mainText, shortText;  // written before the load (empty: leave as is; "-": remove)
    bool encoder;
    bool useMain, useShort;
    int32_t decoderRow;
    int letterA;  // count of 'a' in the encoder's sample
  };
  struct ReuseCase {
    const char* name;
    std::vector<Step> steps;
    bool reused;
  };
  const std::vector<ReuseCase> cases = {
      {"encoder twice", {{a, "", true, true, false, 0, 1}, {"", "", true, true, false, 0, 1}}, true},
      {"encoder then decoder", {{a, "", true, true, false, 0, 1}, {"", "", false, true, false, 0, 0}}, true},
      {"with a short file", {{a, dictionaryText(asciiRows(), {"short"}), true, true, true, 0, 1},
                             {"", "", false, true, true, 0, 0}}, true},
      {"a load without words between",
       {{a, "", true, true, false, 0, 1}, {"", "", true, false, false, 0, 1}, {"", "", true, true, false, 0, 1}},
       true},
      {"a failed load between",
       {{a, "", true, true, false, 0, 1}, {"", "", false, true, false, 9, 0}, {"", "", true, true, false, 0, 1}},
       true},
      {"same length, other words", {{a, "", true, true, false, 0, 1}, {same, "", true, true, false, 0, 1}}, false},
      {"short file changed", {{a, dictionaryText(asciiRows(), {"short"}), true, true, true, 0, 1},
                              {"", dictionaryText(asciiRows(), {"other"}), true, true, true, 0, 1}}, false},
      {"short file dropped", {{a, dictionaryText(asciiRows(), {"short"}), true, true, true, 0, 1},
                              {"", "", true, true, false, 0, 1}}, false},
      {"main file removed", {{a, "", true, true, false, 0, 1}, {"-", "", true, true, false, 0, 1}}, false},
      {"pair 5, then pair 0", {{pair5, "", true, true, false, 0, 0}, {"", "", true, true, false, 0, 1}}, false},
      {"pair 0, then pair 5", {{pair5, "", true, true, false, 0, 1}, {"", "", true, true, false, 0, 0}}, false},
  };
  const std::string mainPath = path("temp_VOKA_dict_a.dic");
  const std::string shortPath = path("temp_VOKA_dict_sha.dic");
  for (const ReuseCase& c : cases) {
    fresh();
    lumex::Transform single(directory());
    const uint8_t* firstText = nullptr;  // the word buffer of the first load
    bool lastResult = false;
    for (const Step& s : c.steps) {
      if (s.mainText == "-") std::remove(mainPath.c_str());
      else if (!s.mainText.empty()) dir.write("temp_VOKA_dict_a.dic", s.mainText);
      if (!s.shortText.empty()) dir.write("temp_VOKA_dict_sha.dic", s.shortText);
      counts.assign(256, 0);
      counts['a'] = s.letterA;
      single = lumex::Transform(directory());
      const char* m = s.useMain ? mainPath.c_str() : nullptr;
      const char* sh = s.useShort ? shortPath.c_str() : nullptr;
      if (s.encoder) {
        lastResult = loadEncoder(m, sh);
        EXPECT_EQ(lumex::loadEncoderDictionaries(single, m, sh, lumex::kDefaultOptions, counts.data()), lastResult);
      } else {
        t.charsets.charsetRow = s.decoderRow;
        single.charsets.charsetRow = s.decoderRow;
        lastResult = loadDecoder(m, sh);
        EXPECT_EQ(lumex::loadDecoderDictionaries(single, m, sh, lumex::kDefaultOptions), lastResult);
      }
      if (!firstText) firstText = t.words.text();
    }
    EXPECT_EQ(lastResult, c.name != std::string("main file removed")) << c.name;
    EXPECT_EQ(t.words.text() == firstText, c.reused) << c.name;
    expectSameLoad(t, single, lastResult, c.name);
  }
}

// The contexts of runs on several threads read one load's words: a context
// given a table shared with another takes the words back without a copy
// (the same word buffer), and a load of other words gives it words of its
// own, leaving the shared ones as they were.
TEST_F(DictionaryTest, SharedWordsAreTakenBackAndNeverChanged) {
  const std::string mainPath = path("temp_VOKA_dict_a.dic");
  dir.write("temp_VOKA_dict_a.dic", dictionaryText(asciiRows(), {"alpha", "beta", "gamma"}));
  ASSERT_TRUE(loadDecoder(mainPath.c_str(), nullptr));
  lumex::Transform other(directory());
  other.words = t.words.shared();
  ASSERT_TRUE(lumex::loadDecoderDictionaries(other, mainPath.c_str(), nullptr, lumex::kDefaultOptions));
  EXPECT_EQ(other.words.text(), t.words.text());
  EXPECT_TRUE(other.words.sharesWordsWith(t.words));
  expectSameLoad(other, t, true, "shared");

  dir.write("temp_VOKA_dict_a.dic", dictionaryText(asciiRows(), {"delta", "epsilon"}));
  ASSERT_TRUE(lumex::loadDecoderDictionaries(other, mainPath.c_str(), nullptr, lumex::kDefaultOptions));
  EXPECT_FALSE(other.words.sharesWordsWith(t.words));
  const auto findIn = [](const lumex::Transform& c, const std::string& w) {
    return c.words.find(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int32_t>(w.size()));
  };
  EXPECT_EQ(findIn(other, "delta"), 1);
  EXPECT_EQ(findIn(other, "gamma"), -1);
  EXPECT_EQ(find("gamma"), 3);
  EXPECT_EQ(find("delta"), -1);
  EXPECT_EQ(t.words.wordCount(), 4);
}

// ----------------------------------------------------------- symbol tables

TEST_F(DictionaryTest, SymbolTables) {
  // Pair 1: upper-case letters 0xC0..0xDF, lower-case 0xE0..0xFF.
  for (int i = 0; i < 32; ++i) {
    t.charsets.upperPos[1][0xC0 + i] = i + 1;
    t.charsets.lowerPos[1][0xE0 + i] = i + 1;
  }
  t.charsets.charsetRow = 1;
  struct SymbolCase {
    int32_t options;
    int32_t symbols;
    bool eightReserved;
    bool highReserved;
  };
  for (const SymbolCase& c : {SymbolCase{0x4CD, 96, true, true}, SymbolCase{0x4C9, 64, true, true},
                              SymbolCase{0xC0, 64, false, true}, SymbolCase{0x4D, 128, true, false}}) {
    t.symbols.build(c.options, t.charsets);
    EXPECT_EQ(t.symbols.symbolCount, c.symbols) << c.options;
    EXPECT_EQ(t.symbols.reservedByte[8], c.eightReserved);
    EXPECT_EQ(t.symbols.reservedByte[0x80], c.highReserved);
    for (int b : {6, 7, 12, 14, 64}) EXPECT_TRUE(t.symbols.reservedByte[b]);
    EXPECT_FALSE(t.symbols.reservedByte['a']);
    EXPECT_EQ(t.symbols.symbolByte[0], 0x80);
    EXPECT_EQ(t.symbols.symbolRank[0x81], 1);
    for (int r = 1; r < c.symbols; ++r) EXPECT_LT(t.symbols.symbolByte[r - 1], t.symbols.symbolByte[r]);
    EXPECT_EQ(t.symbols.symbolByte[c.symbols], 0);
    EXPECT_EQ(t.symbols.codeSymbol[0xE0], (c.options & lumex::kUseDictionary) == 0);
  }
}

}  // namespace
