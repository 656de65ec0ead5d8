// Fuzz target for the dictionary side on arbitrary dictionary files:
// discovery (names, lower-case rows, probe words), the encoder's load (with
// the charset choice), the word table and findWord, and the decoder's load.
//
// Input: a control byte, then the file bytes. Bit 0 of the control byte
// splits the bytes at a point set by the second byte into a main and a
// short dictionary; otherwise all of them form the main dictionary. The
// files are written into a directory of this process, discovered there and
// loaded. Then the main file itself is transformed as text with the loaded
// tables (so its own words become codewords) and decoded again with the
// decoder's load; the decode must give the text back when the chosen pair
// is 0 and its rows are the ASCII alphabet (or empty). Other rows can
// contradict the ASCII case rules the coder also applies (a '1' in the
// upper-case row comes back as the ASCII capital of its lower-case
// partner), and with another pair the encoder writes every pair-0 letter in
// that pair's alphabet, which a file holding letters of both pairs cannot
// survive; compressFile's verification then stores such a file plainly, so
// that is no loss, and the target only asks that the decode stay in bounds
// and end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/text_analysis.h"
#include "transform/word_encoder.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {


constexpr size_t kMaxText = 8192;

// Decodes the body in the text file's transform with the decoder's tables
// already loaded; returns the bytes.
std::string decodeBody(FILE* body, int32_t bodyLength, size_t limit) {
  WordTransform& wt = wordTransform;
  std::string out;
  WordFilter filter(nullptr);
  filter.tempFile = body;
  filter.firstDecode = false;
  wt.decoderPhase = 1;
  wt.outputFill = 0;
  wt.outputRead = 0;
  wt.heldSpace = -1;
  wt.capitalNext = false;
  wt.upperMode = false;
  wt.bodyLength = bodyLength;
  wt.bodyRead = bodyLength > 0 ? 1 : 0;
  wt.currentByte = bodyLength > 0 ? getc(body) : -1;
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
bool asciiPairZero() {
  const WordTransform& wt = wordTransform;
  for (int b = 0; b < 256; b++) {
    const int32_t up = wt.upperPos[0][b];
    const int32_t low = wt.lowerPos[0][b];
    if (up && (b < 'A' || b > 'Z' || up != b - 'A' + 1)) return false;
    if (low && (b < 'a' || b > 'z' || low != b - 'a' + 1)) return false;
  }
  if (wt.upperRowEnd[0] == 1 && wt.lowerRowEnd[0] == 1) return true;
  if (wt.upperRowEnd[0] != 27 || wt.lowerRowEnd[0] != 27) return false;
  for (int p = 1; p <= 26; p++) {
    if (wt.upperChar[0][p] != 'A' + p - 1 || wt.lowerChar[0][p] != 'a' + p - 1) return false;
  }
  return true;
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
  lumex_fuzz::writeFileOrDie(mainPath, mainBytes, mainSize);
  if (withShort) {
    lumex_fuzz::writeFileOrDie(shortPath, shortBytes, shortSize);
  } else {
    std::remove(shortPath.c_str());
  }

  WordTransform& wt = wordTransform;
  wt.transformError = false;
  discoverDictionaries(kDictionaryPattern, dir);
  FUZZ_CHECK(wt.dictionaryCount == (withShort ? 2 : 1));
  for (const auto& entry : wt.probeIndex) FUZZ_CHECK(entry.second / kProbeCodeStride < wt.dictionaryCount);

  // The text: the main dictionary's own bytes.
  const size_t textSize = mainSize < kMaxText ? mainSize : kMaxText;
  FILE* text = lumex_fuzz::fileWith(mainBytes, textSize);
  wt.transformOptions = kDefaultOptions;
  wt.partialBase = 5;
  wt.transformOptions = analyzeSample(text, kSampleBlockLength, kSampleBlockCount);
  wt.transformOptions |= kUseDictionary | kTextOnly;
  std::rewind(text);

  FILE* body = std::tmpfile();
  if (!body) std::abort();
  bool loaded = false;
  for (;;) {
    freeWordTable();
    wt.charsetRow = 0;
    loaded = loadEncoderDictionaries(mainPath.c_str(), withShort ? shortPath.c_str() : nullptr, true);
    if (!loaded) break;
    // Every stored word is found again (as itself or an equal earlier word).
    for (int32_t i = 1; i < wt.wordCount && wt.words; i++) {
      if (!wt.words[i]) continue;
      const int32_t j = findWord(wt.words[i], wt.wordLengths[i]);
      if (j < 0) continue;  // dropped: its three slots were taken
      FUZZ_CHECK(j >= 1 && j <= wt.maxWords && wt.wordLengths[j] == wt.wordLengths[i] &&
            std::memcmp(wt.words[j], wt.words[i], wt.wordLengths[i]) == 0);
    }
    encodeWords(text, body, static_cast<int32_t>(textSize));
    if (!wt.restartRequested) break;
    wt.restartRequested = false;
    std::fclose(body);
    body = std::tmpfile();
    if (!body) std::abort();
    std::rewind(text);
  }
  if (loaded) {
    const int32_t row = wt.charsetRow;
    const bool invertible = row == 0 && asciiPairZero();
    const int32_t bodyLength = static_cast<int32_t>(std::ftell(body));
    std::rewind(body);
    freeWordTable();
    if (loadDecoderDictionaries(mainPath.c_str(), withShort ? shortPath.c_str() : nullptr)) {
      const std::string decoded = decodeBody(body, bodyLength, 4 * textSize + 64);
      if (std::getenv("FUZZ_VERBOSE")) {
        std::fprintf(stderr, "row %d options %x\ntext:", row, wt.transformOptions);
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
      FUZZ_CHECK(row == 5);  // the encoder's load accepted these files
    }
  }
  std::fclose(body);
  std::fclose(text);
  wt.decoderPhase = 0;
  return 0;
}
