// Text files through the program: stored transformed at levels 0 and 1,
// restored and compared byte for byte, with a dictionary made here lying
// beside a copy of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumex_test {
namespace {

// Builds deterministic English-like text and sends it through a private copy of the program. The
// fixture lays out three sibling folders: one for the program and its dictionary, one for the
// source files, one for the restored files. The generated dictionary and texts draw on the same
// word list, so most words of a text can be looked up. One test archives, extracts and compares at
// two levels; the other reads the bytes of a single stored stream.
const std::vector<std::string> kDictionaryWords = {
    "the",  "of",    "and",   "to",    "in",    "is",    "that",  "for",   "it",    "was",  "on",
    "are",  "as",    "with",  "his",   "they",  "at",    "be",    "this",  "from",  "have", "or",
    "by",   "one",   "had",   "not",   "but",   "what",  "all",   "were",  "when",  "we",   "there",
    "can",  "an",    "your",  "which", "their", "said",  "if",    "do",    "will",  "each", "about",
    "how",  "up",    "out",   "them",  "then",  "she",   "many",  "some",  "so",    "these", "would",
    "other", "into", "has",   "more",  "her",   "two",   "like",  "him",   "see",   "time", "could",
    "people", "river", "mountain", "country", "language", "government"};

std::string dictionary() {
  // The literal 72 equals the number of entries in kDictionaryWords. Nothing computes it, so
  // adding or removing a word means changing it here too.
  std::string s = "72\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz\n\n\n\n\n\n\n\n\n\n\n";
  for (const std::string& w : kDictionaryWords) s += w + "\n";
  return s;
}

// Sentences of dictionary words and a few others, with capitals, upper-case
// words, punctuation and numbers.
std::string text(uint64_t seed, const std::string& lineEnd, const std::string& extra) {
  std::string s;
  for (int line = 0; line < 60; line++) {
    for (int w = 0; w < 12; w++) {
      // The sequence depends only on the seed, so a text is the same on each run.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // One draw decides everything about a word. With r = 91 past the start of a line, 91 % 72 =
      // 19 picks "from", and 91 divides by 7 and by 13, giving "from, (91)".
      const uint32_t r = static_cast<uint32_t>(seed >> 33);
      std::string word = r % 11 == 0 ? std::string("riverside") : kDictionaryWords[r % kDictionaryWords.size()];
      // Subtracting 32 capitalizes only a lower-case ASCII letter, which each word in the list,
      // and "riverside", starts with.
      if (w == 0 || r % 17 == 0) word[0] = static_cast<char>(word[0] - 32);
      if (r % 29 == 0) {
        for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      if (w > 0) s += ' ';
      s += word;
      if (r % 7 == 0) s += ',';
      if (r % 13 == 0) s += " (" + std::to_string(r % 1000) + ")";
      if (r % 31 == 0) s += extra;
    }
    s += '.' + lineEnd;
  }
  return s;
}

class WordTransformCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((root_ / "bin").c_str(), 0777);
    mkdir((root_ / "work").c_str(), 0777);
    mkdir((root_ / "restore").c_str(), 0777);
    program_ = root_ / "bin/lumex";
    copyFile(binaryPath(), program_);
    // The copy is written as an ordinary data file, so it has to be made executable before it can
    // run.
    chmod(program_.c_str(), 0755);
    writeFile(root_ / "bin/temp_VOKA_dictabc.dic", dictionary());
    const std::string training = ArchiveDir::defaultTraining();
    writeFile(root_ / "work/to_train_models.dic", training);
    writeFile(root_ / "restore/to_train_models.dic", training);
    files_ = {
        {"english.txt", text(1, "\n", "")},
        {"crlf.txt", text(2, "\r\n", "")},
        {"utf8.txt", text(3, "\n", " caf\xc3\xa9 na\xc3\xafve")},
        {"latin1.txt", text(4, "\n", " caf\xe9")},  // lone high bytes: the encoder restarts
        {"spaces.txt", text(5, "\n", "") + "  "},
        {"empty.txt", ""},
    };
    for (const auto& f : files_) writeFile(root_ / ("work/" + f.first), f.second);
  }

  RunResult lumex(const std::string& dir, std::vector<std::string> args) {
    RunOptions options;
    options.program = program_;
    return run(root_ / dir, args, options);
  }

  ScratchDir root_;
  std::string program_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(WordTransformCliTest, TextFilesAreStoredTransformedAndRestored) {
  for (const char* level : {"-0", "-1"}) {
    SCOPED_TRACE(level);
    std::vector<std::string> args = {level, "ARC"};
    for (const auto& f : files_) args.push_back(f.first);
    // The second level must create its own archive rather than meet the one left by the first.
    unlink((root_ / "work/ARC").c_str());
    const RunResult c = lumex("work", args);
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string lines = fileLines(c.out);
    for (const auto& f : files_) {
      const size_t at = lines.find("\t" + f.first + ": ");
      ASSERT_NE(at, std::string::npos) << lines;
      const std::string line = lines.substr(at, lines.find('\n', at) - at);
      if (f.second.empty()) {
        // Stored as it is, with the result line of any file.
        EXPECT_TRUE(line.find(": -> ") != std::string::npos && line.find("filter") == std::string::npos) << line;
      } else {
        EXPECT_NE(line.find(" (text) "), std::string::npos) << line;
      }
    }

    copyFile(root_ / "work/ARC", root_ / "restore/ARC");
    // Files restored at the previous level would otherwise still be there, and the run would
    // compare instead of extract.
    for (const auto& f : files_) unlink((root_ / ("restore/" + f.first)).c_str());
    const RunResult x = lumex("restore", {"ARC"});
    ASSERT_EQ(x.status, 0) << x.err;
    for (const auto& f : files_) EXPECT_EQ(readFile(root_ / ("restore/" + f.first)), f.second) << f.first;

    // The originals still lie in this folder, so the same command compares them with the archive.
    const RunResult cmp = lumex("work", {"ARC"});
    ASSERT_EQ(cmp.status, 0) << cmp.err;
    EXPECT_EQ(cmp.out.find("differ"), std::string::npos) << cmp.out;
  }
}

// The stream of one file at level 0 stands in the archive as written: type
// 4, the length, the option bytes, charset pair 0, no short dictionary and
// the main dictionary's three-byte suffix.
TEST_F(WordTransformCliTest, StreamHeaderNamesTheDictionary) {
  const RunResult c = lumex("work", {"-0", "ARC", "english.txt"});
  ASSERT_EQ(c.status, 0) << c.err;
  // The trailer has to go first, or its bytes would count as part of the stream below.
  const std::string archive = withoutTrailer(readFile(root_ / "work/ARC"));
  const size_t start = archive.find('\x1a');
  ASSERT_NE(start, std::string::npos);
  // Runs to the end of the archive, which is the end of the stream only because a single file was
  // stored.
  const std::string stream = archive.substr(start + 2);
  ASSERT_EQ(archive[start + 1], '\x04');
  // Covers the fixed reads below: 12 bytes at the front and 4 at the end.
  ASSERT_GE(stream.size(), 16u);
  // Big-endian. The step through uint8_t keeps a byte of 0x80 or more from being sign-extended
  // into the higher bits.
  const uint32_t length = (static_cast<uint32_t>(static_cast<uint8_t>(stream[0])) << 24) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(stream[1])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(stream[2])) << 8) |
                          static_cast<uint32_t>(static_cast<uint8_t>(stream[3]));
  // The length counts its own four bytes too.
  EXPECT_EQ(length, stream.size());
  // useDictionary, textOnly and format 3 (padPunctuation is the analysis's
  // choice); codeCapitals without foldUtf8 for ASCII text.
  EXPECT_EQ(static_cast<uint8_t>(stream[4]) | 0x10, 0x5B);
  // The explicit 7 keeps the zero bytes, at which the literal would otherwise end. The literal is
  // split because "abc" are hex digits and would be read into the \x03 escape. They match the end
  // of the dictionary's name, temp_VOKA_dictabc.
  EXPECT_EQ(stream.substr(5, 7), std::string("\x20\x00\x00\x03"
                                             "abc",
                                             7));
  EXPECT_EQ(stream.substr(stream.size() - 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace lumex_test
