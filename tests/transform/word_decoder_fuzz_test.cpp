// Damaged transformed streams: random bytes, flipped bytes and cut-off
// streams fed to the decoder through both of its sources. The decoder must
// stay inside its buffers (run this under the sanitizer build), come to an
// end within a bound set by the stream's length, report corruption exactly
// when it flags it, and take exactly the bytes the stream claims from the
// archive. LUMEX_TEST_SEED replaces the seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "captured_notes.h"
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

// Each body byte gives at most one word of 255 bytes, each written as up to
// two bytes, and a held space: a decode of a body of n bytes returns fewer
// than this many bytes before -1.
size_t decodeBound(size_t n) { return 512 * (n + 1); }

// How often "File is corrupted!" was printed (once per bad token: several
// tokens that produce nothing may follow each other).
size_t corruptionReports(const std::string& out) {
  size_t count = 0;
  const std::string message = "File is corrupted!\n";
  for (size_t at = out.find(message); at != std::string::npos; at = out.find(message, at + 1)) count += 1;
  return count;
}

class DamagedStreamTest : public WordCodecTest {
 protected:
  // The transformed stream of the sample text with the default options and
  // no dictionary.
  std::string encodedSample() {
    lumex::Analysis analysis;
    analysis.kind = lumex::FilterType::kText;
    analysis.options = kDefaultOptions;
    analysis.dictionaryIndex = -1;
    analysis.shortDictionaryIndex = -1;
    lumex::WordFilter encoder(transform_, lumex::FilterType::kText, nullptr, analysis);
    FILE* in = tmpfileWith(kSample);
    encoder.tempFile = std::tmpfile();
    encoder.encode(in, static_cast<int32_t>(sizeof(kSample) - 1));
    const std::string stream = contents(encoder.tempFile);
    std::fclose(encoder.tempFile);
    encoder.tempFile = nullptr;
    std::fclose(in);
    return stream;
  }

  // Decodes until -1 or limit bytes; the number of bytes returned.
  static size_t drain(lumex::Filter& filter, size_t limit) {
    size_t n = 0;
    while (n < limit && filter.decode() >= 0) n++;
    return n;
  }
};

TEST_F(DamagedStreamTest, DamagedBodiesWithADictionary) {
  const uint64_t seed = testSeed(0x5eed0001);
  SCOPED_TRACE(seedNote(seed));
  std::string upper1, lower1;
  for (int i = 0; i < 26; i++) {
    upper1.push_back(static_cast<char>(0xC0 + i));
    lower1.push_back(static_cast<char>(0xE0 + i));
  }
  load(kDefaultOptions, dictionaryFile({"the", "word", "of", "day", "abc", "def", "and", "question", "ground"},
                                       {{kAsciiUpper, kAsciiLower}, {upper1, lower1}}));
  const std::string body = encodeBody(kSample);
  ASSERT_EQ(decodeBody(body), kSample);

  Rng rng(seed);
  for (int i = 0; i < 3000; i++) {
    transform_.transformError = false;
    // A damaged stream may also name a pair that does not exist.
    transform_.charsets.charsetRow = rng.below(8) == 0 ? static_cast<int32_t>(rng.below(300)) - 20 : 0;
    const std::string damaged = mutate(body, rng);
    lumex_test::captureNotes();
    const size_t decoded = decodeBody(damaged, decodeBound(damaged.size())).size();
    const size_t reports = corruptionReports(lumex_test::capturedNotes());
    ASSERT_LT(decoded, decodeBound(damaged.size())) << "iteration " << i;
    ASSERT_EQ(reports > 0, transform_.transformError) << "iteration " << i;
  }
}

TEST_F(DamagedStreamTest, DamagedStreamsFromTheTemporaryFile) {
  const uint64_t seed = testSeed(0x5eed0002);
  SCOPED_TRACE(seedNote(seed));
  const std::string stream = encodedSample();

  Rng rng(seed);
  for (int i = 0; i < 1500; i++) {
    transform_.transformError = false;
    const std::string damaged = mutate(stream, rng);
    lumex::WordFilter filter(transform_, lumex::FilterType::kText, nullptr);
    FILE* t = tmpfileWith(damaged);
    filter.tempFile = t;
    lumex_test::captureNotes();
    std::string out;
    while (out.size() < decodeBound(damaged.size())) {
      const int b = filter.decode();
      if (b < 0) break;
      out.push_back(static_cast<char>(b));
    }
    const size_t reports = corruptionReports(lumex_test::capturedNotes());
    std::fclose(t);
    ASSERT_LT(out.size(), decodeBound(damaged.size())) << "iteration " << i;
    ASSERT_EQ(filter.decode(), -1) << "iteration " << i;  // the end stays the end
    ASSERT_EQ(reports > 0, transform_.transformError) << "iteration " << i;
    if (damaged == stream) {  // a byte flipped to itself leaves the stream intact
      ASSERT_EQ(out, kSample) << "iteration " << i;
      ASSERT_EQ(filter.readCount, static_cast<int32_t>(stream.size())) << "iteration " << i;
    }
  }
}

TEST_F(DamagedStreamTest, DamagedStreamsFromTheCoder) {
  const uint64_t seed = testSeed(0x5eed0003);
  SCOPED_TRACE(seedNote(seed));
  const std::string stream = encodedSample();

  Rng rng(seed);
  for (int i = 0; i < 1500; i++) {
    transform_.transformError = false;
    std::string damaged = mutate(stream, rng);
    // Keep the copy short: the length field is at most a little beyond the
    // archive (a huge one only makes the copy long, not unsafe).
    if (damaged.size() < 4) damaged.resize(4);
    const uint32_t length = rng.below(static_cast<uint32_t>(damaged.size()) + 16);
    for (int k = 0; k < 4; k++) damaged[static_cast<size_t>(k)] = static_cast<char>(length >> (24 - 8 * k));
    FILE* a = tmpfileWith(damaged);
    size_t decoded = 0;
    long consumed = 0;
    lumex_test::captureNotes();
    {
      lumex::ModelCoder coder(lumex::ModelCoder::kDecompress, a);  // stores, as level 0
      std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(lumex::FilterType::kText, &coder);
      decoded = drain(*filter, decodeBound(damaged.size()));
      coder.settle();  // the file then stands where the decoder stopped
      consumed = std::ftell(a);
    }
    const size_t reports = corruptionReports(lumex_test::capturedNotes());
    std::fclose(a);
    ASSERT_LT(decoded, decodeBound(damaged.size())) << "iteration " << i;
    // The copy takes the four length bytes, and the rest of a stream of at
    // least four bytes, from the archive (whose end reads as bytes 255).
    const long claimed = length < 4 ? 4 : static_cast<long>(length);
    ASSERT_EQ(consumed, std::min(claimed, static_cast<long>(damaged.size()))) << "iteration " << i;
    ASSERT_EQ(reports > 0, transform_.transformError) << "iteration " << i;
    if (length < 4) {
      ASSERT_TRUE(transform_.transformError) << "iteration " << i;
    }
  }
}

}  // namespace
}  // namespace lumex_test
