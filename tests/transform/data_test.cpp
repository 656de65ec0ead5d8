// Format invariants of the shipped data in data/: every dictionary parses
// the way the loaders read it, every word takes an index in the three-slot
// word hash, and the training file holds the bytes the priming reads.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "test_support.h"

namespace {

using lumex_test::readFile;
using lumex_test::sourceDir;

constexpr size_t kMaxWords = 44880;
constexpr size_t kTrainingLength = 463780;

std::vector<std::string> shippedDictionaries() {
  std::vector<std::string> names;
  DIR* dir = opendir((sourceDir() + "/data").c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.rfind("temp_voka_dict", 0) == 0 && lower.size() > 18 &&
        lower.compare(lower.size() - 4, 4, ".dic") == 0)
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Lines split at LF; a CR before the LF is dropped. The last element is what
// follows the last LF (empty for a file that ends with a line end).
std::vector<std::string> splitLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); i++) {
    if (data[i] != '\n') continue;
    size_t end = i > start && data[i - 1] == '\r' ? i - 1 : i;
    lines.push_back(data.substr(start, end - start));
    start = i + 1;
  }
  lines.push_back(data.substr(start));
  return lines;
}

bool isRow(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) > 32; });
}

// The slot a word takes when loaded after the words already in table, or -1
// when it would take no index (a duplicate, or all three slots taken).
int64_t placeWord(std::unordered_map<uint32_t, std::string>& table, const std::string& w) {
  uint32_t h = 0;
  for (unsigned char b : w) h = h * 23u + b;
  uint32_t n = static_cast<uint32_t>(w.size());
  uint32_t s1 = h & 0x1FFFFF;
  const uint32_t slots[3] = {s1, (s1 + 29u * n) & 0x1FFFFF, (s1 + 841u * n) & 0x1FFFFF};
  for (uint32_t s : slots) {
    auto it = table.find(s);
    if (it == table.end()) {
      table[s] = w;
      return s;
    }
    if (it->second == w) return -1;
  }
  return -1;
}

TEST(ShippedData, DictionariesFollowTheFileFormat) {
  std::vector<std::string> names = shippedDictionaries();
  ASSERT_FALSE(names.empty()) << "no dictionary in data/";
  bool haveMain = false;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.rfind("temp_voka_dict_sh", 0) != 0) haveMain = true;

    std::string data = readFile(sourceDir() + "/data/" + name);
    std::vector<std::string> lines = splitLines(data);
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines.back(), "") << "the last word line has no line end";
    lines.pop_back();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[0][0]))) << "line 1 begins with a number";

    // Pair 0 is the alphabet the words are written in; any other pair that
    // is filled must match its length.
    const std::string& upper0 = lines[1];
    const std::string& lower0 = lines[2];
    ASSERT_FALSE(lower0.empty());
    EXPECT_EQ(upper0.size(), lower0.size());
    std::set<unsigned char> letters(lower0.begin(), lower0.end());
    int highLetters = 0;
    for (unsigned char b : letters) highLetters += b >= 0x80;
    EXPECT_EQ(highLetters, 0) << "lower-case letters in 0x80..0xFF would leave fewer than 128 code symbols";
    for (int k = 0; k < 6; k++) {
      const std::string& up = lines[1 + 2 * k];
      const std::string& low = lines[2 + 2 * k];
      EXPECT_TRUE(isRow(up) && isRow(low)) << "pair " << k << " holds a blank or control byte";
      EXPECT_LE(up.size(), 255u);
      EXPECT_EQ(up.size(), low.size()) << "pair " << k;
      if (k > 0 && !low.empty()) {
        EXPECT_EQ(low.size(), lower0.size()) << "pair " << k;
      }
    }

    // Words: lower case in pair 0's letters, unique, each taking an index.
    std::vector<std::string> words(lines.begin() + 13, lines.end());
    EXPECT_GE(words.size(), 250u) << "fewer probe words than the analysis samples";
    EXPECT_LE(words.size(), kMaxWords);
    std::unordered_map<uint32_t, std::string> table;
    for (size_t i = 0; i < words.size(); i++) {
      const std::string& w = words[i];
      ASSERT_FALSE(w.empty()) << "empty word line " << i + 14;
      ASSERT_LE(w.size(), 255u) << w;
      for (unsigned char b : w) ASSERT_TRUE(letters.count(b)) << "word line " << i + 14 << ": " << w;
      ASSERT_GE(placeWord(table, w), 0) << "word line " << i + 14 << " takes no index: " << w;
    }
  }
  EXPECT_TRUE(haveMain) << "no main dictionary";
}

TEST(ShippedData, TrainingFileHoldsTheBytesThePrimingReads) {
  std::string training = readFile(sourceDir() + "/data/to_train_models.dic");
  EXPECT_EQ(training.size(), kTrainingLength);
}

// The program, with the shipped dictionaries beside it (the build copies
// them there), picks the main dictionary for English text, writes words as
// codewords, and restores the text from the archive.
TEST(ShippedData, EnglishTextIsCodedWithTheShippedDictionary) {
  const std::string text =
      "The committee said on Tuesday that the new rules would help people who work at home.\n"
      "It was one of the best films of the year, and the music is wonderful; I would see it again.\n"
      "Most of the country is covered by forest, and the climate is mild in the south.\n";
  std::string training = readFile(sourceDir() + "/data/to_train_models.dic");
  lumex_test::ScratchDir pack, unpack;
  pack.write("to_train_models.dic", training);
  unpack.write("to_train_models.dic", training);
  pack.write("english.txt", text);
  lumex_test::RunResult r = lumex_test::run(pack.path(), {"-0", "OUT", "english.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string archive = pack.read("OUT");
  std::string defined = lumex_test::withoutTrailer(archive);
  size_t end = defined.find('\x1a');
  ASSERT_NE(end, std::string::npos);
  std::string stream = defined.substr(end + 1);
  ASSERT_GT(stream.size(), 16u);
  EXPECT_EQ(stream[0], 4) << "not transformed";
  // Stream header: length, two option bytes, charset pair, short suffix
  // length, main suffix length and suffix.
  EXPECT_EQ(stream[7], 0) << "charset pair";
  EXPECT_EQ(stream[8], 0) << "short dictionary";
  EXPECT_EQ(stream.substr(9, 5), std::string("\x04_eng")) << "main dictionary";
  EXPECT_LT(stream.size(), text.size() * 3 / 4) << "words were not replaced by codewords";

  unpack.write("OUT", archive);
  r = lumex_test::run(unpack.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack.read("english.txt"), text);
}

}  // namespace
