// Helpers for the word encoder and decoder tests: small dictionaries written
// by the tests, the transform state set to known values, and the body or
// the whole stream of a text pushed through the encoder and the decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "transform/dictionary_loader.h"
#include "transform/word_decoder.h"
#include "transform/word_encoder.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex_test {

using lumex::wordTransform;

constexpr const char kAsciiUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char kAsciiLower[] = "abcdefghijklmnopqrstuvwxyz";

// A dictionary file: line 1, six charset pairs (missing pairs are empty
// lines), then one word per line.
inline std::string dictionaryFile(const std::vector<std::string>& words,
                                  const std::vector<std::pair<std::string, std::string>>& pairs = {
                                      {kAsciiUpper, kAsciiLower}}) {
  std::string s = std::to_string(words.size()) + " words\n";
  for (size_t k = 0; k < 6; k++) {
    if (k < pairs.size()) {
      s += pairs[k].first + "\n" + pairs[k].second + "\n";
    } else {
      s += "\n\n";
    }
  }
  for (const std::string& w : words) s += w + "\n";
  return s;
}

// Sets the transform state that the analysis would leave for a file.
inline void resetTransform(int32_t options) {
  wordTransform.transformOptions = options;
  wordTransform.partialBase = 5;
  wordTransform.formatNumber = 3;
  wordTransform.transformError = false;
  wordTransform.restartRequested = false;
  wordTransform.charsetRow = 0;
  wordTransform.dictionaryIndex = -1;
  wordTransform.shortDictionaryIndex = -1;
  wordTransform.mainSuffixLength = 0;
  wordTransform.shortSuffixLength = 0;
  std::fill(std::begin(wordTransform.byteCounts), std::end(wordTransform.byteCounts), 0);
}

inline FILE* tmpfileWith(const std::string& data) {
  FILE* f = std::tmpfile();
  if (!f) std::abort();
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

inline std::string contents(FILE* f) {
  std::string s;
  std::rewind(f);
  int c;
  while ((c = getc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

// Writes a dictionary into dir and loads it for encoding (charset chosen).
inline void loadEncoderDictionary(const ScratchDir& dir, const std::string& text) {
  dir.write("temp_VOKA_dict_t.dic", text);
  const std::string path = dir / "temp_VOKA_dict_t.dic";
  ASSERT_TRUE(lumex::loadEncoderDictionaries(path.c_str(), nullptr, true));
}

// The body that the word encoder writes for input.
inline std::string encodeBody(const std::string& input) {
  FILE* in = tmpfileWith(input);
  FILE* out = std::tmpfile();
  lumex::encodeWords(in, out, static_cast<int32_t>(input.size()));
  std::string body = contents(out);
  std::fclose(in);
  std::fclose(out);
  return body;
}

// Decodes a body with the tables as they are (no header, no load): the
// decoder state is set up as initialiseDecoder leaves it, and decode is
// called until it returns -1 (at most limit times).
inline std::string decodeBody(const std::string& body, size_t limit = 1 << 20) {
  lumex::WordFilter filter(nullptr);
  FILE* t = tmpfileWith(body);
  filter.tempFile = t;
  filter.firstDecode = false;
  wordTransform.decoderPhase = 1;
  wordTransform.outputFill = 0;
  wordTransform.outputRead = 0;
  wordTransform.heldSpace = -1;
  wordTransform.capitalNext = false;
  wordTransform.upperMode = false;
  wordTransform.bodyLength = static_cast<int32_t>(body.size());
  wordTransform.bodyRead = body.empty() ? 0 : 1;
  wordTransform.currentByte = body.empty() ? -1 : getc(t);
  std::string out;
  for (size_t i = 0; i < limit; i++) {
    const int b = filter.decode();
    if (b < 0) break;
    out.push_back(static_cast<char>(b));
  }
  std::fclose(t);
  return out;
}

// Bytes from a list of values, for expected bodies.
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace lumex_test
