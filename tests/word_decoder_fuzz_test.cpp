// Damaged transformed streams: random bytes, flipped bytes and cut-off
// streams fed to the decoder through both of its sources. The decoder must
// stay inside its buffers (run this under the sanitizer build) and always
// come to an end.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>

#include "model/model_coder.h"
#include "word_codec_support.h"

namespace lumex_test {
namespace {

using lumex::kDefaultOptions;

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint32_t next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s_ >> 33);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

 private:
  uint64_t s_;
};

const char kSample[] =
    "The Word of the day: ABCdef, abcDef and (word) 1st; a,b. QUESTIONED groundwork.\r\n"
    "Caf\xc3\xa9 \xc3\x89tude @home\x0c tabs\tand  spaces   \n";

std::string mutate(const std::string& in, Rng& rng) {
  std::string s = in;
  switch (rng.below(4)) {
    case 0:  // flip a few bytes
      for (uint32_t k = 0, m = 1 + rng.below(4); k < m && !s.empty(); k++) {
        s[rng.below(static_cast<uint32_t>(s.size()))] = static_cast<char>(rng.below(256));
      }
      break;
    case 1:  // cut it off
      s.resize(rng.below(static_cast<uint32_t>(s.size()) + 1));
      break;
    case 2:  // insert random bytes
      for (uint32_t k = 0, m = 1 + rng.below(8); k < m; k++) {
        s.insert(s.begin() + rng.below(static_cast<uint32_t>(s.size()) + 1), static_cast<char>(rng.below(256)));
      }
      break;
    default:  // entirely random
      s.resize(rng.below(64));
      for (char& c : s) c = static_cast<char>(rng.below(256));
      break;
  }
  return s;
}

class DamagedStreamTest : public ::testing::Test {
 protected:
  void TearDown() override { wordTransform.transformError = false; }

  // The transformed stream of the sample text with the default options.
  static std::string encodedSample() {
    resetTransform(kDefaultOptions);
    lumex::WordFilter encoder(nullptr);
    FILE* in = tmpfileWith(kSample);
    encoder.tempFile = std::tmpfile();
    encoder.encode(in, static_cast<int32_t>(sizeof(kSample) - 1));
    const std::string stream = contents(encoder.tempFile);
    std::fclose(encoder.tempFile);
    encoder.tempFile = nullptr;
    std::fclose(in);
    return stream;
  }

  ScratchDir dir_;
};

TEST_F(DamagedStreamTest, DamagedBodiesWithADictionary) {
  const uint64_t seed = 0x5eed0001;
  std::cout << "seed " << seed << "\n";
  resetTransform(kDefaultOptions);
  std::string upper1, lower1;
  for (int i = 0; i < 26; i++) {
    upper1.push_back(static_cast<char>(0xC0 + i));
    lower1.push_back(static_cast<char>(0xE0 + i));
  }
  loadEncoderDictionary(dir_, dictionaryFile({"the", "word", "of", "day", "abc", "def", "and", "question", "ground"},
                                             {{kAsciiUpper, kAsciiLower}, {upper1, lower1}}));
  const std::string body = encodeBody(kSample);
  ASSERT_EQ(decodeBody(body), kSample);

  Rng rng(seed);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3000; i++) {
    wordTransform.transformError = false;
    // A damaged stream may also name a pair that does not exist.
    wordTransform.charsetRow = rng.below(8) == 0 ? static_cast<int32_t>(rng.below(300)) - 20 : 0;
    const std::string damaged = mutate(body, rng);
    // Each body byte gives at most one word of 255 bytes, each written as
    // up to two bytes, and a held space: the decode must end before that.
    const size_t limit = 512 * (damaged.size() + 1);
    ASSERT_LT(decodeBody(damaged, limit).size(), limit) << "iteration " << i;
  }
  wordTransform.charsetRow = 0;
  testing::internal::GetCapturedStdout();
}

TEST_F(DamagedStreamTest, DamagedStreamsFromTheTemporaryFile) {
  const uint64_t seed = 0x5eed0002;
  std::cout << "seed " << seed << "\n";
  const std::string stream = encodedSample();

  Rng rng(seed);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1500; i++) {
    wordTransform.transformError = false;
    const std::string damaged = mutate(stream, rng);
    lumex::WordFilter filter(nullptr);
    FILE* t = tmpfileWith(damaged);
    filter.tempFile = t;
    for (size_t k = 0; k < 4 * damaged.size() + 16; k++) {
      if (filter.decode() < 0) break;
    }
    std::fclose(t);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(DamagedStreamTest, DamagedStreamsFromTheCoder) {
  const uint64_t seed = 0x5eed0003;
  std::cout << "seed " << seed << "\n";
  const std::string stream = encodedSample();

  Rng rng(seed);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1500; i++) {
    wordTransform.transformError = false;
    std::string damaged = mutate(stream, rng);
    // Keep the copy short: the length field is at most a little beyond the
    // archive (a huge one only makes the copy long, not unsafe).
    if (damaged.size() < 4) damaged.resize(4);
    const uint32_t length = rng.below(static_cast<uint32_t>(damaged.size()) + 16);
    for (int k = 0; k < 4; k++) damaged[static_cast<size_t>(k)] = static_cast<char>(length >> (24 - 8 * k));
    FILE* a = tmpfileWith(damaged);
    {
      lumex::ModelCoder coder(lumex::ModelCoder::kDecompress, a);  // stores, as level 0
      lumex::WordFilter filter(&coder);
      for (size_t k = 0; k < 4 * damaged.size() + 16; k++) {
        if (filter.decode() < 0) break;
      }
    }
    std::fclose(a);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace lumex_test
