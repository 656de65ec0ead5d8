// The transform decoder on hand-made bodies and whole streams, the encode
// driver's stream layout, and both ways of feeding the decoder: the attached
// temporary file (compress side) and the archive's coder (extract side).
#include <gtest/gtest.h>

#include <memory>

#include "captured_notes.h"
#include "model/model_coder.h"
#include "word_codec_support.h"

namespace lumex_test {
namespace {

using lumex::kDefaultOptions;
using lumex::kFoldUtf8;

const std::vector<std::string> kWords = {"word", "abc", "def"};

class WordDecoderTest : public WordCodecTest {
 protected:
  void SetUp() override { load(kDefaultOptions, dictionaryFile(kWords)); }
};

TEST_F(WordDecoderTest, BodiesDecodeToText) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"empty body", "", ""},
      {"trailing spaces are held to the end", bytes({'a', 32, 32}), "a  "},
      {"join code drops the space", bytes({0x80, 32, 8, ','}), "word,"},
      {"break code drops the space after it", bytes({'(', 6, 32, 0x80}), "(word"},
      {"capital code", bytes({64, 0x80}), "Word"},
      {"break code ends upper-case mode", bytes({7, 0x81, 6, 0x82}), "ABCdef"},
      {"a space ends upper-case mode", bytes({7, 0x81, 32, 'a'}), "ABC a"},
      {"a symbol ends upper-case mode", bytes({7, 'a', 'b', ',', 'c'}), "AB,c"},
      {"a non-letter takes the capital", bytes({64, '1', 'a'}), "1a"},
      {"escaped escape", bytes({12, 12}), "\x0c"},
      {"escaped at sign", bytes({12, 64}), "@"},
      {"escaped code symbol", bytes({12, 0x85}), "\x85"},
      {"CR LF code", bytes({'a', 14, 'b'}), "a\r\nb"},
      {"escape at the end of the body", bytes({'a', 32, 12}), "a "},
  };
  options_ &= ~kFoldUtf8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBody(c.body), c.text);
  }
}

TEST_F(WordDecoderTest, FoldUtf8WritesHighBytesAsPairs) {
  EXPECT_EQ(decodeBody(bytes({12, 0xE9, 32, 12, 0x85})), "\xc3\xa9 \xc2\x85");
  options_ &= ~kFoldUtf8;
  EXPECT_EQ(decodeBody(bytes({12, 0xE9})), "\xe9");
}

TEST_F(WordDecoderTest, CodewordBeyondTheLoadedWordsIsCorrupted) {
  ASSERT_EQ(transform_.words.wordCount(), 4);
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Code number wordCount - 1 names no word; decoding stops after the next
  // token that produces bytes.
  const Case cases[] = {
      {"one past the last word", bytes({'x', 0x80 + 3, 'y', 'z'}), "xy"},
      {"body ends inside a codeword", bytes({'x', 0x80 + 80}), "x"},
      {"three-symbol codeword cut short", bytes({'x', 0x80 + 112, 0x80 + 80}), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transform_.transformError = false;
    lumex_test::captureNotes();
    EXPECT_EQ(decodeBody(c.body), c.text);
    EXPECT_EQ(lumex_test::capturedNotes(), "File is corrupted!\n");
    EXPECT_TRUE(transform_.transformError);
  }
  // transformError stays set: every later decode ends after its first token
  // that produces bytes.
  EXPECT_EQ(decodeBody("ab cd"), "a");
}

// --- whole streams -------------------------------------------------------

struct Stream {
  std::string bytes;
  int32_t streamLength;
};

std::string bigEndian(uint32_t v) {
  return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                static_cast<int>(v & 255)});
}

class WordStreamTest : public WordCodecTest {
 protected:
  // No dictionary chosen, as for a text whose words match none.
  static lumex::Analysis withoutDictionaries() {
    lumex::Analysis a;
    a.kind = lumex::FilterType::kText;
    a.options = kDefaultOptions;
    a.dictionaryIndex = -1;
    a.shortDictionaryIndex = -1;
    return a;
  }

  // encode into a fresh temporary file, as compressFile does.
  Stream encodeStream(const std::string& input) {
    lumex::WordFilter filter(transform_, lumex::FilterType::kText, nullptr, withoutDictionaries());
    FILE* in = tmpfileWith(input);
    filter.tempFile = std::tmpfile();
    filter.encode(in, static_cast<int32_t>(input.size()));
    const long end = std::ftell(filter.tempFile);
    Stream s{contents(filter.tempFile), static_cast<int32_t>(end)};
    std::fclose(filter.tempFile);
    std::fclose(in);
    return s;
  }

  // decode n bytes from an attached temporary file; readCount after them.
  std::string decodeAttached(const std::string& stream, size_t n, int32_t* readCount) {
    lumex::WordFilter filter(transform_, lumex::FilterType::kText, nullptr);
    FILE* t = tmpfileWith(stream);
    filter.tempFile = t;
    std::string out;
    for (size_t i = 0; i < n; i++) {
      const int b = filter.decode();
      if (b < 0) break;
      out.push_back(static_cast<char>(b));
    }
    *readCount = filter.readCount;
    EXPECT_EQ(filter.decode(), -1);
    std::fclose(t);
    return out;
  }

  // decode n bytes from a level-0 coder reading the archive (extract side);
  // *consumed is how many archive bytes the decoder took.
  std::string decodeThroughCoder(const std::string& archive, size_t n, long* consumed) {
    FILE* a = tmpfileWith(archive);
    std::string out;
    {
      lumex::ModelCoder coder(lumex::ModelCoder::kDecompress, a);  // stores, as level 0
      std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(lumex::FilterType::kText, &coder);
      for (size_t i = 0; i < n; i++) out.push_back(static_cast<char>(filter->decode()));
      coder.settle();  // the file then stands where the decoder stopped
      *consumed = std::ftell(a);
    }
    std::fclose(a);
    return out;
  }

  // A fresh context for the next case of a table.
  void freshTransform() { transform_ = lumex::Transform(dir_.path() + "/./"); }
};

TEST_F(WordStreamTest, HeaderBodyAndTrailer) {
  const std::string text = "Hello, world.\n";
  const Stream s = encodeStream(text);
  const std::string body =
      bytes({64, 'h', 'e', 'l', 'l', 'o', 32, 8, ',', ' ', 'w', 'o', 'r', 'l', 'd', 32, 8, '.', '\n'});
  // option bytes 0x5B and 0x30, then charsetRow 0 and two empty suffixes
  EXPECT_EQ(s.bytes, bigEndian(static_cast<uint32_t>(9 + body.size() + 4)) + bytes({0x5B, 0x30, 0, 0, 0}) + body +
                         bigEndian(0));
  EXPECT_EQ(s.streamLength, static_cast<int32_t>(s.bytes.size()));

  int32_t readCount = 0;
  EXPECT_EQ(decodeAttached(s.bytes, text.size(), &readCount), text);
  EXPECT_EQ(readCount, s.streamLength);

  long consumed = 0;
  EXPECT_EQ(decodeThroughCoder(s.bytes + "next file", text.size(), &consumed), text);
  EXPECT_EQ(consumed, s.streamLength);
}

TEST_F(WordStreamTest, EmptyFileGivesHeaderAndTrailer) {
  const Stream s = encodeStream("");
  EXPECT_EQ(s.bytes, bigEndian(13) + bytes({0x5B, 0x30, 0, 0, 0}) + bigEndian(0));
  int32_t readCount = 0;
  EXPECT_EQ(decodeAttached(s.bytes, 1, &readCount), "");
  EXPECT_EQ(readCount, 13);
}

TEST_F(WordStreamTest, Utf8PairsKeepFoldingAndLoneHighBytesRestart) {
  const std::string utf8 = "caf\xc3\xa9 ok";
  const Stream folded = encodeStream(utf8);
  EXPECT_EQ(static_cast<uint8_t>(folded.bytes[5]), 0x30);
  int32_t readCount = 0;
  EXPECT_EQ(decodeAttached(folded.bytes, utf8.size(), &readCount), utf8);

  // A long folded run first, then a lone byte: the second attempt replaces
  // the first completely and leaves nothing behind its trailer.
  std::string latin;
  for (int i = 0; i < 200; i++) latin += "\xc3\xa9t\xc3\xa9 ";
  latin += "\xe9";
  const Stream restarted = encodeStream(latin);
  EXPECT_EQ(static_cast<uint8_t>(restarted.bytes[5]), 0x20);
  EXPECT_EQ(restarted.streamLength, static_cast<int32_t>(restarted.bytes.size()));
  EXPECT_EQ(decodeAttached(restarted.bytes, latin.size(), &readCount), latin);
  EXPECT_EQ(readCount, restarted.streamLength);
}

TEST_F(WordStreamTest, ExtractSideRejectsLengthBelowFour) {
  for (uint32_t length : {0u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    freshTransform();
    lumex_test::captureNotes();
    long consumed = 0;
    const std::string out = decodeThroughCoder(bigEndian(length) + bytes({0x5B, 0x30, 0, 0, 0}), 3, &consumed);
    EXPECT_EQ(lumex_test::capturedNotes(), "File is corrupted!\n");
    EXPECT_EQ(out, std::string(3, '\xff'));  // -1 each time
    EXPECT_EQ(consumed, 4);
    EXPECT_TRUE(transform_.transformError);
  }
}

// A stream names its dictionaries by suffix; a suffix that could reach out
// of the program's directory is a corrupted stream, and no file is opened.
TEST_F(WordStreamTest, SuffixWithPathSeparatorOrNulIsRejected) {
  const std::string suffixes[] = {"/../x", "a\\b", std::string("a\0b", 3)};
  for (const std::string& suffix : suffixes) {
    for (bool asShort : {true, false}) {
      SCOPED_TRACE(suffix + (asShort ? " short" : " main"));
      freshTransform();
      const int len = static_cast<int>(suffix.size());
      std::string header = bytes({0x5B, 0x30, 0});
      header += asShort ? bytes({len}) + suffix + bytes({0}) : bytes({0, len}) + suffix;
      const std::string body = "abc";
      const std::string stream = bigEndian(static_cast<uint32_t>(4 + header.size() + body.size() + 4)) + header +
                                 body + bigEndian(0);
      lumex_test::captureNotes();
      int32_t readCount = 0;
      EXPECT_EQ(decodeAttached(stream, 3, &readCount), "");
      EXPECT_EQ(lumex_test::capturedNotes(), "File is corrupted!\n");
      EXPECT_EQ(readCount, 0);
      EXPECT_TRUE(transform_.transformError);
    }
  }
}

TEST_F(WordStreamTest, FailedDictionaryLoadEndsTheStream) {
  const std::string header = bytes({0x5B, 0x30, 0, 0, 12}) + "_not_present";
  const std::string stream = bigEndian(static_cast<uint32_t>(4 + header.size() + 3 + 4)) + header + "abc" +
                             bigEndian(0);
  lumex_test::captureNotes();
  int32_t readCount = 0;
  EXPECT_EQ(decodeAttached(stream, 3, &readCount), "");
  const std::string out = lumex_test::capturedNotes();
  // The message names the file; the places searched follow it.
  EXPECT_EQ(out.rfind("Can't open dictionary " + dir_.path() + "/./temp_VOKA_dict_not_present.dic\n", 0), 0u) << out;
  EXPECT_EQ(readCount, 0);
  EXPECT_FALSE(transform_.transformError);
}

// The stream of a failed encoder load ends after the option bytes. Read
// back, every missing byte is -1: charset pair, S and M are -1, no
// dictionary is named, and the load still runs, clearing the tables that the
// next file's analysis folds with.
TEST_F(WordStreamTest, StreamEndingInsideItsHeader) {
  load(kDefaultOptions, dictionaryFile({"word"}));
  ASSERT_GT(transform_.charsets.upperPos[0]['A'], 0);
  lumex_test::captureNotes();
  int32_t readCount = 0;
  EXPECT_EQ(decodeAttached(bytes({0, 0, 0, 0, 0x5B, 0x30}), 1, &readCount), "");
  EXPECT_EQ(lumex_test::capturedNotes(), "");
  EXPECT_EQ(transform_.charsets.upperPos[0]['A'], 0);
  EXPECT_EQ(transform_.words.wordCount(), 0);
  // H = 7, T = 0x00005B30: the length arithmetic goes negative, nothing is
  // decoded, and readCount grows by H + 4 + T.
  EXPECT_EQ(readCount, 7 + 4 + 0x5B30);
}

}  // namespace
}  // namespace lumex_test
