// Fuzz target for the dictionary side on arbitrary dictionary files:
// discovery (names, lower-case rows, probe words), the encoder's load (with
// the charset choice), the word table and its lookup, and the decoder's load.
//
// Input: a control byte, then the file bytes. Bit 0 of the control byte
// splits the bytes at a point set by the second byte into a main and a
// short dictionary; otherwise all of them form the main dictionary. The
// files are written into a directory of this process, discovered there and
// loaded into a fresh Transform. Then the main file itself is transformed
// as text with the loaded tables (so its own words become codewords) and
// decoded again by another fresh Transform with the decoder's load; the
// decode must give the text back when the chosen pair is 0 and its rows are
// the ASCII alphabet (or empty). After that the first context loads the same
// files for the decoder: its encoder load's words are taken back (as for the
// next file of a run) and everything loaded must equal the second context's
// fresh load. Other rows can contradict the ASCII case
// rules the coder also applies (a '1' in the upper-case row comes back as
// the ASCII capital of its lower-case partner), and with another pair the
// encoder writes every pair-0 letter in that pair's alphabet, which a file
// holding letters of both pairs cannot survive; compressFile's verification
// then stores such a file plainly, so that is no loss, and the target only
// asks that the decode stay in bounds and end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/text_analysis.h"
#include "transform/transform_options.h"
#include "transform/word_encoder.h"
#include "transform/word_filter.h"
#include "transform/word_table.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

constexpr size_t kMaxText = 8192;

// Decodes a bare body with the decoder's tables loaded in t; returns the
// bytes.
std::string decodeBody(Transform& t, FILE* body, int32_t options, size_t limit) {
  std::string out;
  WordFilter filter(t, FilterType::kText, nullptr);
  filter.attachBody(body, options);
  for (;;) {
    const int b = filter.decode();
    if (b < 0) break;
    out.push_back(static_cast<char>(b));
    FUZZ_CHECK(out.size() <= limit);  // the decoder comes to an end
  }
  filter.tempFile = nullptr;
  return out;
}

// Pair 0 is the ASCII alphabet, or has no letters at all, in both
// directions of its tables (a main and a short file with different rows
// leave a mixture: the load writes the second file's rows over the first's).
bool asciiPairZero(const CharsetTables& c) {
  for (int b = 0; b < 256; b++) {
    const int32_t up = c.upperPos[0][b];
    const int32_t low = c.lowerPos[0][b];
    if (up && (b < 'A' || b > 'Z' || up != b - 'A' + 1)) return false;
    if (low && (b < 'a' || b > 'z' || low != b - 'a' + 1)) return false;
  }
  if (c.upperRowEnd[0] == 1 && c.lowerRowEnd[0] == 1) return true;
  if (c.upperRowEnd[0] != 27 || c.lowerRowEnd[0] != 27) return false;
  for (int p = 1; p <= 26; p++) {
    if (c.upperChar[0][p] != 'A' + p - 1 || c.lowerChar[0][p] != 'a' + p - 1) return false;
  }
  return true;
}

// The tables a load fills are the same in both contexts.
void checkSameLoad(const Transform& reused, const Transform& fresh) {
  FUZZ_CHECK(std::memcmp(&reused.charsets, &fresh.charsets, sizeof fresh.charsets) == 0);
  FUZZ_CHECK(std::memcmp(&reused.symbols, &fresh.symbols, sizeof fresh.symbols) == 0);
  const WordTable& a = reused.words;
  const WordTable& b = fresh.words;
  FUZZ_CHECK(a.wordCount() == b.wordCount() && a.lastIndexFilled() == b.lastIndexFilled());
  const int32_t last = b.lastIndexFilled() ? kMaxWords : b.wordCount() - 1;
  for (int32_t i = 1; i <= last; i++) {
    FUZZ_CHECK(a.holds(i) == b.holds(i));
    if (!b.holds(i)) continue;
    FUZZ_CHECK(a.length(i) == b.length(i) && std::memcmp(a.word(i), b.word(i), b.length(i)) == 0);
    FUZZ_CHECK(a.find(a.word(i), a.length(i)) == b.find(b.word(i), b.length(i)));
  }
}

// The word table of the previous input's contexts, emptied: it lends its
// 8 MiB hash to the next input's first load, which still reads every word
// (the table holds no words to take back).
WordTable& spareTable(int k) {
  static WordTable spare[2];
  return spare[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const size_t split = 2 + (size - 2) * data[1] / 256;
  const bool withShort = control & 1;
  const uint8_t* mainBytes = data + 2;
  size_t mainSize = size - 2;
  const uint8_t* shortBytes = nullptr;
  size_t shortSize = 0;
  if (withShort) {
    mainSize = split - 2;
    shortBytes = data + split;
    shortSize = size - split;
  }

  static const std::string dir = lumex_fuzz::freshDir();
  const std::string mainPath = dir + "temp_VOKA_dict_fz.dic";
  const std::string shortPath = dir + "temp_VOKA_dict_shfz.dic";
  const char* shortOrNone = withShort ? shortPath.c_str() : nullptr;
  lumex_fuzz::writeFileOrDie(mainPath, mainBytes, mainSize);
  if (withShort) {
    lumex_fuzz::writeFileOrDie(shortPath, shortBytes, shortSize);
  } else {
    std::remove(shortPath.c_str());
  }

  Transform t(dir);
  t.words = std::move(spareTable(0));
  discoverDictionaries(t.discovered, t.charsets, kDictionaryPattern, dir);
  FUZZ_CHECK(t.discovered.count() == (withShort ? 2 : 1));
  for (const auto& entry : t.discovered.probeIndex) {
    FUZZ_CHECK(entry.second >= 0 && entry.second / kProbeCodeStride < t.discovered.count());
  }

  // The text: the main dictionary's own bytes.
  const size_t textSize = mainSize < kMaxText ? mainSize : kMaxText;
  FILE* text = lumex_fuzz::fileWith(mainBytes, textSize);
  const Analysis analysis = analyzeSample(text, t.discovered, t.charsets, -1);
  int32_t options = analysis.options | kUseDictionary | kTextOnly;
  std::rewind(text);

  FILE* body = std::tmpfile();
  if (!body) std::abort();
  bool loaded = false;
  for (;;) {
    t.charsets.charsetRow = 0;
    loaded = loadEncoderDictionaries(t, mainPath.c_str(), shortOrNone, options, analysis.byteCounts);
    if (!loaded) break;
    // Every stored word is found again (as itself or an equal earlier word).
    const WordTable& words = t.words;
    for (int32_t i = 1; i < words.wordCount(); i++) {
      if (!words.holds(i) || !words.word(i)) continue;
      const int32_t j = words.find(words.word(i), words.length(i));
      if (j < 0) continue;  // dropped: its three slots were taken
      FUZZ_CHECK(j >= 1 && j <= kMaxWords && words.length(j) == words.length(i) &&
                 std::memcmp(words.word(j), words.word(i), words.length(i)) == 0);
    }
    FileSource textSource(text);
    FileSink bodySink(body);
    const bool finished = WordEncoder(t, options, textSource, bodySink, static_cast<int32_t>(textSize)).run();
    bodySink.flush();
    if (finished) break;
    // foldUtf8 was cleared: encode again from the start.
    std::fclose(body);
    body = std::tmpfile();
    if (!body) std::abort();
    std::rewind(text);
  }
  if (loaded) {
    const int32_t row = t.charsets.charsetRow;
    const bool invertible = row == 0 && asciiPairZero(t.charsets);
    std::fflush(body);
    const size_t bodyBytes = static_cast<size_t>(std::ftell(body));
    Transform decoding(dir);
    decoding.words = std::move(spareTable(1));
    decoding.charsets.charsetRow = row;
    const bool decoderLoaded = loadDecoderDictionaries(decoding, mainPath.c_str(), shortOrNone, options);
    if (decoderLoaded) {
      // A body byte gives at most one word (255 bytes) back: with rows that
      // do not invert, the words that come back can be longer than the
      // text's, but never without end.
      const std::string decoded = decodeBody(decoding, body, options, 255 * bodyBytes + 64);
      if (std::getenv("FUZZ_VERBOSE")) {
        std::fprintf(stderr, "row %d options %x\ntext:", row, options);
        for (size_t i = 0; i < textSize; i++) std::fprintf(stderr, " %02x", mainBytes[i]);
        std::fprintf(stderr, "\nback:");
        for (unsigned char ch : decoded) std::fprintf(stderr, " %02x", ch);
        std::fprintf(stderr, "\n");
      }
      if (invertible) {
        FUZZ_CHECK(decoded.size() == textSize);
        FUZZ_CHECK(std::memcmp(decoded.data(), mainBytes, textSize) == 0);
      }
    } else {
      FUZZ_CHECK(row == kFallbackPair);  // the encoder's load accepted these files
    }
    // The first context loads the same files for the decoder: the words of
    // its encoder load are taken back, and the result equals the fresh load.
    t.charsets.charsetRow = row;
    FUZZ_CHECK(loadDecoderDictionaries(t, mainPath.c_str(), shortOrNone, options) == decoderLoaded);
    if (decoderLoaded) checkSameLoad(t, decoding);
    decoding.words.release();
    spareTable(1) = std::move(decoding.words);
  }
  t.words.release();
  spareTable(0) = std::move(t.words);
  std::fclose(body);
  std::fclose(text);
  return 0;
}
