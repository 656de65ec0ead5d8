// The Model as a whole through ModelCoder: the priming and coding of a run,
// repeated with fresh models one after the other and on two threads at once,
// must give the same streams as a run on its own; and the decoder (here with
// the portable mixer kernels) must restore the bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "model/model.h"
#include "model/model_coder.h"
#include "model/model_sizes.h"

using namespace lumex;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string readAll(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

const std::string& training() {
  static const std::string t = readFile(std::string(LUMEX_SOURCE_DIR) + "/tests/golden/model/train10k.txt");
  return t;
}

// A sample with text, repeats, random bytes and long runs.
std::string sample() {
  std::string data;
  for (int i = 0; i < 3000; i++) data += "round trip of the coder, "[i % 25];
  uint64_t s = 99;
  for (int i = 0; i < 3000; i++) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    data += static_cast<char>(s >> 56);
  }
  return data + std::string(2000, '\0') + std::string(2000, '\xFF');
}

// What the driver does with a model: prime it with a zero type byte and the
// training text through a coder of its own, then code the data through a
// second coder. Returns the data's stream.
std::string primeAndCode(Model& model, const std::string& data) {
  FILE* scratch = tmpfile();
  if (!scratch) return {};
  {
    ModelCoder primer(model, ModelCoder::kCompress, scratch);
    primer.encodeByte(0);
    for (unsigned char c : training()) primer.encodeByte(c);
    primer.flush();
  }
  fclose(scratch);
  FILE* f = tmpfile();
  if (!f) return {};
  ModelCoder coder(model, ModelCoder::kCompress, f);
  for (unsigned char c : data) coder.encodeByte(c);
  coder.flush();
  const std::string stream = readAll(f);
  fclose(f);
  return stream;
}

std::string runAlone(int level, const std::string& data) {
  Model model(level);
  return primeAndCode(model, data);
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

TEST(Model, TwoRunsInOneProcessMatchRunsAlone) {
  ASSERT_FALSE(training().empty());
  const std::string dataA = sample();
  const std::string dataB = training().substr(0, 6000) + sample().substr(2000, 4000);
  const std::string aloneA = runAlone(2, dataA);
  const std::string aloneB = runAlone(4, dataB);
  // The first run's stream, as the program gives it in a process of its own.
  EXPECT_EQ(aloneA.size(), 3054u);
  EXPECT_EQ(fnv1a(aloneA), 3985497319711424054u);
  EXPECT_LT(aloneB.size(), dataB.size() / 2);

  // One after the other, each on a fresh model: nothing carries over.
  EXPECT_TRUE(runAlone(2, dataA) == aloneA);
  EXPECT_TRUE(runAlone(4, dataB) == aloneB);

  // Both at once on two threads, and again with the roles swapped.
  for (int round = 0; round < 2; round++) {
    std::string streamA, streamB;
    std::thread a([&] { streamA = runAlone(2, dataA); });
    std::thread b([&] { streamB = runAlone(4, dataB); });
    a.join();
    b.join();
    EXPECT_TRUE(streamA == aloneA) << "round " << round;
    EXPECT_TRUE(streamB == aloneB) << "round " << round;
  }
}

TEST(Model, DecoderRestoresWithPortableKernels) {
  const std::string data = sample();
  const std::string stream = runAlone(2, data);
  EXPECT_LT(stream.size(), data.size() / 2);

  Model model(2, ModelOptions{true});
  FILE* scratch = tmpfile();
  ASSERT_NE(scratch, nullptr);
  {
    // The coder is gone before its stream is closed.
    ModelCoder primer(model, ModelCoder::kCompress, scratch);
    primer.encodeByte(0);
    for (unsigned char c : training()) primer.encodeByte(c);
  }
  fclose(scratch);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fwrite(stream.data(), 1, stream.size(), f);  // nothing after it: reads past the end give 255
  rewind(f);
  ModelCoder decoder(model, ModelCoder::kDecompress, f);
  std::string back;
  for (size_t i = 0; i < data.size(); i++) back += static_cast<char>(decoder.decodeByte());
  fclose(f);
  EXPECT_TRUE(back == data);
}

TEST(Model, OwnsAndFreesItsTables) {
  Model small(0);
  EXPECT_EQ(small.memory().current, int64_t{1} << 19);  // the history buffer only
  Model model(1);
  const int64_t tables = model.memory().current;
  EXPECT_GT(tables, int64_t{1} << 20);
  EXPECT_EQ(model.memory().peak, tables);

  // A move takes the tables along; the moved-to model predicts as a model
  // that never moved.
  Model twin(1);
  Model moved(std::move(model));
  EXPECT_EQ(moved.memory().current, tables);
  int p = kProbabilityHalf, q = kProbabilityHalf;
  for (int bit : {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1}) {
    p = moved.update(bit, p);
    q = twin.update(bit, q);
    ASSERT_EQ(p, q);
  }
  small = std::move(moved);
  EXPECT_EQ(small.level(), 1);
  EXPECT_EQ(small.memory().current, tables);
}

TEST(Model, TablesTakeTheirSizesFromTheLevel) {
  // Below level 4 only the level-dependent tables of model_sizes change from
  // level to level: what is left is the same at every level. Level 4 adds the
  // word and sparse tables, and fixed tables of its own.
  using model_sizes::levelTableBytes;
  EXPECT_EQ(Model(0).memory().current, model_sizes::historyBytes(0));
  const int64_t fixed = Model(1).memory().current - levelTableBytes(1);
  EXPECT_GT(fixed, 0);
  for (int level : {2, 3}) EXPECT_EQ(Model(level).memory().current - levelTableBytes(level), fixed) << level;
  const int64_t full = Model(4).memory().current - levelTableBytes(4);
  EXPECT_GT(full - fixed, model_sizes::kLowOrderTableBytes[4]);
  EXPECT_LT(full - fixed, int64_t{1} << 21);  // no level-dependent table left out of the sum
}

TEST(ModelCoder, LevelZeroPassesBytesThrough) {
  Model model(0);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ModelCoder coder(model, ModelCoder::kCompress, f);
    for (int b : {0x7B, 0x00, 0xFF}) coder.encodeByte(b);
    coder.flush();
  }
  EXPECT_EQ(readAll(f), std::string("\x7B\x00\xFF", 3));  // not permuted, nothing flushed
  rewind(f);
  ModelCoder decoder(model, ModelCoder::kDecompress, f);
  EXPECT_EQ(decoder.decodeByte(), 0x7B);
  EXPECT_EQ(decoder.decodeByte(), 0x00);
  EXPECT_EQ(decoder.decodeByte(), 0xFF);
  EXPECT_EQ(decoder.decodeByte(), -1);
  fclose(f);
}

TEST(ModelCoder, EmptyStreamFlushesOneZeroByte) {
  Model model(1);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ModelCoder coder(model, ModelCoder::kCompress, f);
  EXPECT_EQ(coder.probability(), 2048);
  coder.flush();
  EXPECT_EQ(readAll(f), std::string(1, '\0'));
  fclose(f);
}

namespace {

// A stream file holding `bytes`, open for reading from its start.
FILE* streamOf(const std::string& bytes) {
  FILE* f = tmpfile();
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
  }
  return f;
}

}  // namespace

// A decoder told where the coded bytes end reads 0xFF past them whatever
// follows (the archive's trailer, or garbage), exactly as past the end of a
// file; a complete stream leaves it exactly 3 bytes read past its end at
// levels 1 to 9 and none at level 0, with no byte of the stream unread. A
// stream cut short is noticed once the reads past its end are more than
// that; from then on bytes come back as 255 without the model.
TEST(ModelCoder, EndOfTheCodedBytes) {
  const std::string data = sample().substr(2000, 3000);
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    {
      Model model(level);
      ModelCoder coder(model, ModelCoder::kCompress, out);
      for (unsigned char c : data) coder.encodeByte(c);
      coder.flush();
    }
    const std::string stream = readAll(out);
    fclose(out);

    const struct {
      std::string after;
      bool limited;
    } variants[] = {{"", false},
                    {"", true},
                    {std::string(4, '\xff') + "trailer bytes \x01\x02\x03", true},
                    {std::string(30, '\xff'), true}};
    for (const auto& v : variants) {
      FILE* in = streamOf(stream + v.after);
      ASSERT_NE(in, nullptr);
      Model model(level);
      ModelCoder coder(model, ModelCoder::kDecompress, in, v.limited ? static_cast<int64_t>(stream.size()) : -1);
      std::string back;
      for (size_t i = 0; i < data.size(); i++) back += static_cast<char>(coder.decodeByte());
      EXPECT_TRUE(back == data);
      EXPECT_EQ(coder.bytesReadPastEnd(), level == 0 ? 0 : 3);
      EXPECT_EQ(coder.bytesLeft(), v.limited ? 0 : INT64_MAX - static_cast<int64_t>(stream.size()));
      if (level == 0) {
        EXPECT_EQ(coder.decodeByte(), -1);  // past the end, counted
        EXPECT_EQ(coder.bytesReadPastEnd(), 1);
      }
      fclose(in);
    }

    FILE* in = streamOf(stream.substr(0, stream.size() / 2));
    ASSERT_NE(in, nullptr);
    Model model(level);
    ModelCoder coder(model, ModelCoder::kDecompress, in, static_cast<int64_t>(stream.size() / 2));
    for (size_t i = 0; i < data.size(); i++) coder.decodeByte();
    EXPECT_TRUE(coder.streamCutShort());
    if (level > 0) {
      const int64_t past = coder.bytesReadPastEnd();
      EXPECT_GT(past, ArithmeticCoder::kReadAhead);
      EXPECT_EQ(coder.decodeByte(), 255);
      EXPECT_EQ(coder.bytesReadPastEnd(), past);  // nothing more is read
    }
    fclose(in);
  }
}
