// Helpers for the word encoder and decoder tests: small dictionaries written
// by the tests into a scratch directory, a fresh transform context per test,
// and the body or the whole stream of a text pushed through the encoder and
// the decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "transform/dictionary_loader.h"
#include "transform/word_encoder.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex_test {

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

// Bytes from a list of values, for expected bodies.
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A test with its own transform context, whose dictionaries lie in a
// scratch directory.
class WordCodecTest : public ::testing::Test {
 protected:
  // Writes a dictionary into the scratch directory and loads it for encoding
  // with the given options (the charset pair chosen from byteCounts).
  void load(int32_t options, const std::string& text, const std::vector<int32_t>& byteCounts = {}) {
    options_ = options;
    dir_.write("temp_VOKA_dict_t.dic", text);
    const std::string path = dir_ / "temp_VOKA_dict_t.dic";
    std::vector<int32_t> counts = byteCounts;
    counts.resize(256);
    ASSERT_TRUE(lumex::loadEncoderDictionaries(transform_, path.c_str(), nullptr, options_, counts.data()));
  }

  // The body that the word encoder writes for input; restarted_ tells
  // whether it asked for a restart.
  std::string encodeBody(const std::string& input) {
    lumex::MemorySource in(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    lumex::MemorySink out;
    restarted_ = !lumex::WordEncoder(transform_, options_, in, out, static_cast<int32_t>(input.size())).run();
    const std::vector<uint8_t>& body = out.bytes();
    return std::string(body.begin(), body.end());
  }

  // Decodes a body with the tables as they are (no header, no load), calling
  // decode until it returns -1 (at most limit times).
  std::string decodeBody(const std::string& body, size_t limit = 1 << 20) {
    lumex::WordFilter filter(transform_, lumex::FilterType::kText, nullptr);
    FILE* t = tmpfileWith(body);
    filter.attachBody(t, options_);
    std::string out;
    for (size_t i = 0; i < limit; i++) {
      const int b = filter.decode();
      if (b < 0) break;
      out.push_back(static_cast<char>(b));
    }
    std::fclose(t);
    return out;
  }

  ScratchDir dir_;
  lumex::Transform transform_{dir_.path() + "/./"};
  int32_t options_ = lumex::kDefaultOptions;
  bool restarted_ = false;
};

}  // namespace lumex_test
