// Arithmetic coder and byte permutation: golden values, a round trip of the
// coder over the full model, and end-to-end archives at levels 1 to 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "coding/arithmetic_coder.h"
#include "coding/model_state.h"
#include "coding/numeric.h"
#include "core_fork.h"
#include "model/components/mixer_kernels.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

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
  const ModelState saved = modelState;
  modelState.level = 1;
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
  EXPECT_EQ(coder.predictor.probability, 2048);
  coder.flush();
  EXPECT_EQ(readAll(f), std::string(1, '\0'));
  fclose(f);
  modelState = saved;
}

TEST(ArithmeticCoder, LevelZeroPassesBytesThrough) {
  const ModelState saved = modelState;
  modelState.level = 0;
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
    for (int b : {0x7B, 0x00, 0xFF}) coder.encodeByte(b);
    coder.flush();
  }
  EXPECT_EQ(readAll(f), std::string("\x7B\x00\xFF", 3));  // not permuted, nothing flushed
  rewind(f);
  ArithmeticCoder decoder(ArithmeticCoder::kDecompress, f);
  EXPECT_EQ(decoder.decodeByte(), 0x7B);
  EXPECT_EQ(decoder.decodeByte(), 0x00);
  EXPECT_EQ(decoder.decodeByte(), 0xFF);
  EXPECT_EQ(decoder.decodeByte(), -1);
  fclose(f);
  modelState = saved;
}

// Two children start from the same (parent's) model state: one codes the
// data with the vector mixer kernels, the other decodes the stream with the
// scalar ones, with nothing after it (reads past the end give 255), and must
// get the same bytes back.
TEST(ArithmeticCoder, RoundTripOverTheModel) {
  std::string data;
  for (int i = 0; i < 3000; i++) data += "round trip of the coder, "[i % 25];
  data += randomBytes(3000, 99);
  data += std::string(2000, '\0') + std::string(2000, '\xFF');
  ScratchDir dir;
  const std::string path = dir / "stream";
  EXPECT_IN_CHILD({
    modelState.level = 2;
    historyBuffer.resize(2);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
    for (unsigned char c : data) coder.encodeByte(c);
    coder.flush();
    fclose(f);
  });
  const std::string stream = readFile(path);
  EXPECT_LT(stream.size(), data.size() / 2);
  EXPECT_IN_CHILD({
    modelState.level = 2;
    historyBuffer.resize(2);
    setScalarKernels(true);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ArithmeticCoder coder(ArithmeticCoder::kDecompress, f);
    std::string back;
    for (size_t i = 0; i < data.size(); i++) back += static_cast<char>(coder.decodeByte());
    fclose(f);
    EXPECT_TRUE(back == data);
  });
}

// A decoder told where the coded bytes end reads 0xFF past them whatever
// follows (here the archive's trailer, or garbage), exactly as past the end
// of a file; a complete stream leaves it exactly 3 bytes read past its end
// at levels 1 to 9 and none at level 0, with no byte of the stream unread.
TEST(ArithmeticCoder, EndOfTheCodedBytes) {
  const std::string data = randomBytes(500, 3) + std::string(300, 'e');
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    const std::string path = dir / "stream";
    EXPECT_IN_CHILD({
      modelState.level = level;
      historyBuffer.resize(level);
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
      for (unsigned char c : data) coder.encodeByte(c);
      coder.flush();
      fclose(f);
    });
    const std::string stream = readFile(path);
    const struct {
      std::string after;
      bool limited;
    } variants[] = {{"", false}, {"", true}, {std::string(4, '\xff') + randomBytes(40, 9), true},
                    {std::string(30, '\xff'), true}};
    for (const auto& v : variants) {
      dir.write("decode", stream + v.after);
      EXPECT_IN_CHILD({
        modelState.level = level;
        historyBuffer.resize(level);
        FILE* f = fopen((dir / "decode").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ArithmeticCoder coder(ArithmeticCoder::kDecompress, f,
                              v.limited ? static_cast<int64_t>(stream.size()) : -1);
        std::string back;
        for (size_t i = 0; i < data.size(); i++) back += static_cast<char>(coder.decodeByte());
        EXPECT_TRUE(back == data);
        EXPECT_EQ(coder.bytesReadPastEnd(), level == 0 ? 0 : 3);
        EXPECT_EQ(coder.bytesLeft(), v.limited ? 0 : INT64_MAX - static_cast<int64_t>(stream.size()));
        if (level == 0) {
          EXPECT_EQ(coder.decodeByte(), -1);  // past the end, counted
          EXPECT_EQ(coder.bytesReadPastEnd(), 1);
        }
        fclose(f);
      });
    }
    // Cut short: noticed once the reads past the end are more than that;
    // from then on bytes come back as 255 without the model.
    dir.write("decode", stream.substr(0, stream.size() / 2));
    EXPECT_IN_CHILD({
      modelState.level = level;
      historyBuffer.resize(level);
      FILE* f = fopen((dir / "decode").c_str(), "rb");
      ASSERT_NE(f, nullptr);
      ArithmeticCoder coder(ArithmeticCoder::kDecompress, f, static_cast<int64_t>(stream.size() / 2));
      for (size_t i = 0; i < data.size(); i++) coder.decodeByte();
      EXPECT_TRUE(coder.streamCutShort());
      if (level > 0) {
        const int64_t past = coder.bytesReadPastEnd();
        EXPECT_GT(past, ArithmeticCoder::kReadAhead);
        EXPECT_EQ(coder.decodeByte(), 255);
        EXPECT_EQ(coder.bytesReadPastEnd(), past);  // nothing more is read
      }
      fclose(f);
    });
  }
}

// ---- end to end through the program ----

namespace {

struct Inputs {
  std::string text, binary, mz;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    r.text = readFile(sourceDir() + "/../shared/corpus/world192.txt").substr(0, 30000);
    if (r.text.empty()) r.text = readFile(goldenDir() + "/model/train10k.txt");
    r.binary = randomBytes(20000, 7) + std::string(5000, '\x01');
    r.mz = readFile(goldenDir() + "/model/small5k.exe");
    return r;
  }();
  return in;
}

}  // namespace

class CoreRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CoreRoundTrip, SeveralFilesRestoreAndCompareIdentical) {
  const Inputs& in = inputs();
  ArchiveDir dir;
  dir.write("text.txt", in.text);
  dir.write("data.bin", in.binary);
  dir.write("empty", "");
  dir.write("prog.exe", in.mz);
  RunResult r = run(dir.path(), {GetParam(), "OUT", "text.txt", "data.bin", "empty", "prog.exe"});
  ASSERT_EQ(r.status, 0) << r.err;

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(restore.read("text.txt") == in.text);
  EXPECT_TRUE(restore.read("data.bin") == in.binary);
  EXPECT_TRUE(restore.exists("empty"));
  EXPECT_EQ(restore.read("empty"), "");
  EXPECT_TRUE(restore.read("prog.exe") == in.mz);

  r = run(restore.path(), {"OUT"});  // the files exist now: compared
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = fileLines(r.out);
  size_t identical = 0;
  for (size_t p = lines.find("identical"); p != std::string::npos; p = lines.find("identical", p + 1)) identical++;
  EXPECT_EQ(identical, 4u) << lines;
}

INSTANTIATE_TEST_SUITE_P(Levels, CoreRoundTrip, ::testing::Values("-1", "-2", "-3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Level") + (info.param + 1);
                         });
