// Model snapshots (model/model_snapshot.h): a model loaded from the stream
// of another must predict every later bit exactly as that one does, and a
// damaged stream must be refused or give a model that runs safely.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/model_coder.h"
#include "model/model_snapshot.h"

using namespace lumex;

namespace {

class StringSink : public SnapshotSink {
 public:
  bool write(const void* data, size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    return true;
  }
  std::string bytes;
};

class StringSource : public SnapshotSource {
 public:
  explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
  bool read(void* data, size_t n) override {
    if (n > bytes_.size() - at_) return false;
    std::memcpy(data, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  size_t left() const { return bytes_.size() - at_; }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

std::string snapshotOf(const Model& model) {
  StringSink sink;
  EXPECT_TRUE(saveModelSnapshot(model, sink));
  return sink.bytes;
}

// Text with words, lines and sentences, repeats, then random bytes: every
// model of level 4 finds something in it.
std::string sample(uint64_t seed, int n) {
  static const char* const words[] = {"the ", "model ", "of ", "a ", "primed ", "coder. ", "Snapshot,\n", "bits "};
  std::string data;
  uint64_t s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 33;
  };
  while (static_cast<int>(data.size()) < n / 2) data += words[next() % 8];
  while (static_cast<int>(data.size()) < n) data += static_cast<char>(next());
  return data;
}

// Codes the bytes (and then the extra bits one by one) into a stream that
// is dropped, as priming does.
void train(Model& model, const std::string& bytes, const std::vector<int>& extraBits = {}) {
  FILE* sink = tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    ModelCoder coder(model, ModelCoder::kCompress, sink);
    for (unsigned char c : bytes) coder.encodeByte(c);
    for (int bit : extraBits) coder.code(bit);
    coder.flush();
  }
  std::fclose(sink);
}

// Every probability the model gives while the bits of data are coded.
std::vector<int> predictions(Model& model, const std::string& data) {
  std::vector<int> p;
  int probability = kProbabilityHalf;
  for (unsigned char c : data) {
    for (int i = 7; i >= 0; i--) {
      probability = model.update((c >> i) & 1, probability);
      p.push_back(probability);
    }
  }
  return p;
}

struct Point {
  int level;
  std::vector<int> extraBits;  // coded after the whole bytes: a snapshot inside a byte
};

void PrintTo(const Point& p, std::ostream* os) { *os << "level " << p.level << ", " << p.extraBits.size() << " bits into a byte"; }

class SnapshotRoundTrip : public ::testing::TestWithParam<Point> {};

TEST_P(SnapshotRoundTrip, LoadedModelPredictsLikeTheOriginal) {
  const Point& point = GetParam();
  Model original(point.level);
  // It ends inside a repeat of earlier text: a match is under way.
  const std::string text = sample(1, 60000);
  train(original, text + text.substr(0, 3000), point.extraBits);
  const std::string saved = snapshotOf(original);

  StringSource source(saved);
  std::unique_ptr<Model> loaded = loadModelSnapshot(point.level, source);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(source.left(), 0u);
  EXPECT_EQ(loaded->memory().peak, original.memory().peak);
  // Whatever the stream holds, the loaded model holds.
  EXPECT_TRUE(snapshotOf(*loaded) == saved);

  const std::string more = sample(2, 30000);
  const std::vector<int> expected = predictions(original, more);
  const std::vector<int> actual = predictions(*loaded, more);
  ASSERT_EQ(actual.size(), expected.size());
  size_t first = 0;
  while (first < actual.size() && actual[first] == expected[first]) first++;
  EXPECT_EQ(first, actual.size()) << "the predictions part at bit " << first;
}

// A model that coded other data since it was made (the previous run's
// model taken over by the next run), reloaded from the stream, holds
// exactly what a fresh load holds and predicts as the original: nothing of
// its earlier use is left in any table.
TEST_P(SnapshotRoundTrip, ReloadedUsedModelPredictsLikeTheOriginal) {
  const Point& point = GetParam();
  Model original(point.level);
  const std::string text = sample(1, 60000);
  train(original, text + text.substr(0, 3000), point.extraBits);
  const std::string saved = snapshotOf(original);

  Model used(point.level);
  train(used, sample(7, 90000), {1, 1, 0});
  StringSource source(saved);
  ASSERT_TRUE(reloadModelSnapshot(used, source));
  EXPECT_EQ(source.left(), 0u);
  EXPECT_TRUE(snapshotOf(used) == saved);

  const std::string more = sample(2, 30000);
  const std::vector<int> expected = predictions(original, more);
  const std::vector<int> actual = predictions(used, more);
  ASSERT_EQ(actual.size(), expected.size());
  size_t first = 0;
  while (first < actual.size() && actual[first] == expected[first]) first++;
  EXPECT_EQ(first, actual.size()) << "the predictions part at bit " << first;

  // A stream of another level is refused.
  Model other(point.level == 1 ? 2 : 1);
  StringSource again(saved);
  EXPECT_FALSE(reloadModelSnapshot(other, again));
}

INSTANTIATE_TEST_SUITE_P(Levels, SnapshotRoundTrip,
                         ::testing::Values(Point{1, {}}, Point{2, {1, 0, 1}}, Point{4, {}}, Point{4, {0, 1, 1, 0, 1}}),
                         [](const ::testing::TestParamInfo<Point>& info) {
                           return "Level" + std::to_string(info.param.level) +
                                  (info.param.extraBits.empty() ? "" : "InsideAByte");
                         });

// A stream cut anywhere is refused; so is one of another level.
TEST(Snapshot, ShortOrForeignStreamIsRefused) {
  Model model(1);
  train(model, sample(3, 5000));
  const std::string saved = snapshotOf(model);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{40}, size_t{300}, saved.size() / 2, saved.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string part = saved.substr(0, cut);
    StringSource source(part);
    EXPECT_EQ(loadModelSnapshot(1, source), nullptr);
  }
  StringSource source(saved);
  EXPECT_EQ(loadModelSnapshot(2, source), nullptr);
}

// A byte changed to 0xFF, at each place of the model's scalar state (the
// stream's start) and at places spread over the tables: either the stream
// is refused, or the model it gives codes on without a fault (the
// sanitizer build checks every access).
TEST(Snapshot, ChangedByteIsRefusedOrHarmless) {
  Model model(1);
  train(model, sample(4, 5000));
  const std::string saved = snapshotOf(model);
  std::vector<size_t> places;
  for (size_t i = 0; i < 160; i++) places.push_back(i);
  for (size_t i = 1; i <= 24; i++) places.push_back(saved.size() * i / 25);
  int refused = 0;
  for (size_t at : places) {
    SCOPED_TRACE(at);
    std::string changed = saved;
    if (changed[at] == '\xFF') continue;
    changed[at] = '\xFF';
    StringSource source(changed);
    std::unique_ptr<Model> loaded = loadModelSnapshot(1, source);
    if (!loaded) {
      refused++;
      continue;
    }
    const std::vector<int> p = predictions(*loaded, sample(5, 300));
    for (int q : p) ASSERT_TRUE(q >= 0 && q < kProbabilityOne);
  }
  // The checks reach the scalar state: most changes there are refused.
  EXPECT_GT(refused, 40);
}

}  // namespace
