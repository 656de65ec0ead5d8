// The arithmetic coder on its own (a probability in, a bit out) and the byte
// permutation. Links only the coding layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../test_seed.h"
#include "coding/arithmetic_coder.h"
#include "coding/byte_permutation.h"

using namespace lumex;

// Usable in constant expressions, and self-inverse.
static_assert(permuteByte(0x7B) == 0x50 && permuteByte(0x50) == 0x7B, "{ <-> P");
static_assert(permuteByte(permuteByte('?')) == '?', "self-inverse");
static_assert(kCodedQuestion == 79 && kCodedCloseBrace == 82 && kCodedEscape == 12, "named coded bytes");
static_assert(isCodedSentenceMark(kCodedFullStop) && !isCodedSentenceEnd(kCodedExclamation), "mark sets");

TEST(PermuteByte, GoldenAndSelfInverse) {
  const struct {
    int in, out;
  } cases[] = {{0x7B, 0x50}, {0x50, 0x7B}, {0x3A, 0x4A}, {0x4A, 0x3A}, {0x58, 0x60}, {0x60, 0x58},
               {0x41, 0x41}, {0x7E, 0x53}, {0x3F, 0x4F}, {0x00, 0x00}, {0xFF, 0xFF}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(permuteByte(c.in), c.out) << c.in;
  int moved = 0;
  for (int b = 0; b < 256; b++) {
    EXPECT_EQ(permuteByte(permuteByte(b)), b) << b;
    moved += permuteByte(b) != b;
  }
  EXPECT_EQ(moved, 8 + 12 + 2);
}

namespace {

std::string readAll(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

}  // namespace

TEST(ArithmeticCoder, EmptyStreamFlushesOneZeroByte) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
  coder.flush();
  EXPECT_EQ(readAll(f), std::string(1, '\0'));
  fclose(f);
}

TEST(ArithmeticCoder, StoringPassesBytesThrough) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f, true);
    for (int b : {0x7B, 0x00, 0xFF}) coder.storeByte(b);
    coder.flush();
  }
  EXPECT_EQ(readAll(f), std::string("\x7B\x00\xFF", 3));  // nothing flushed
  rewind(f);
  ArithmeticCoder decoder(ArithmeticCoder::kDecompress, f, true);  // reads nothing ahead
  EXPECT_EQ(decoder.loadByte(), 0x7B);
  EXPECT_EQ(decoder.loadByte(), 0x00);
  EXPECT_EQ(decoder.loadByte(), 0xFF);
  EXPECT_EQ(decoder.loadByte(), -1);
  fclose(f);
}

// Exact streams: a probability near certainty costs almost nothing, the
// extremes 0 and 4095 are coded as 1/4096 and 4095/4096.
TEST(ArithmeticCoder, GoldenStreams) {
  const struct {
    std::vector<int> bits;
    int p;
    std::string stream;
  } cases[] = {
      {{}, 2048, std::string(1, '\0')},
      {{1, 1, 1, 1, 1, 1, 1, 1}, 2048, std::string("\x00\x00", 2)},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 2048, std::string("\xFF\x00", 2)},
      {std::vector<int>(64, 1), 4095, std::string(1, '\0')},
      {{0}, 0, std::string(1, '\0')},
      {{1}, 0, std::string(2, '\0')},
  };
  for (const auto& c : cases) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
    for (int b : c.bits) coder.code(b, c.p);
    coder.flush();
    const std::string got = readAll(f);
    fclose(f);
    EXPECT_EQ(got, c.stream) << "p " << c.p << ", " << c.bits.size() << " bits";
  }
}

// Any bits with any probabilities come back, also when nothing follows the
// stream (reads past the end give 255).
TEST(ArithmeticCoder, RoundTripOfGeneratedBits) {
  LUMEX_TEST_SEED(seed, 31337);
  uint64_t s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  };
  std::vector<int> bits, probabilities;
  for (int i = 0; i < 20000; i++) {
    const int p = static_cast<int>(next() % 4096);
    // Mostly bits that follow their probability, some that defy it.
    const int bit = (next() % 4096) < static_cast<uint32_t>(p) ? 1 : 0;
    probabilities.push_back(p);
    bits.push_back(i % 97 == 0 ? 1 - bit : bit);
  }
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
    for (size_t i = 0; i < bits.size(); i++) ASSERT_EQ(coder.code(bits[i], probabilities[i]), bits[i]);
    coder.flush();
  }
  rewind(f);
  ArithmeticCoder decoder(ArithmeticCoder::kDecompress, f);
  for (size_t i = 0; i < bits.size(); i++) ASSERT_EQ(decoder.code(0, probabilities[i]), bits[i]) << i;
  fclose(f);
}
