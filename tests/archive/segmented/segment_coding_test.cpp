// The segment codec: a segment's archive is the one the in-memory run
// makes of the same pieces, it decodes back in header order, its faults
// come back by kind, and its progress is the pieces' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "archive/segmented/single_stream_codec.h"
#include "lumex.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// Repeated calls have to return equal pieces, since the tests call this again for each comparison
// instead of keeping one copy. The three cover repetitive text, random bytes behind "MZ", and a
// piece with no bytes at all.
std::vector<PieceData> samplePieces() {
  std::string text;
  for (int i = 0; i < 300; i++) text += "The words of the world and of their cities; line " + std::to_string(i) + ".\n";
  const std::string tool = "MZ" + randomBytes(5000, 3);
  return {{"text.txt", {text.begin(), text.end()}}, {"tool.exe", {tool.begin(), tool.end()}}, {"empty", {}}};
}

std::shared_ptr<const PrimedModel> primed(int level) {
  const ArchiveOptions settings;
  return PrimedModel::make(level, settings);
}

// The codec takes its own reference to the model, so a caller that passes a copy can go on using
// the same model elsewhere.
SingleStreamCodec codecOf(std::shared_ptr<const PrimedModel> model) {
  return SingleStreamCodec(std::move(model), {"", {}});
}

TEST(SegmentCoding, IsTheInMemoryArchiveAndDecodesBack) {
  const auto model = primed(1);
  ASSERT_TRUE(model);
  SingleStreamCodec codec = codecOf(model);
  std::vector<MemoryFile> files;
  for (const PieceData& p : samplePieces()) files.push_back({p.name, std::string(p.bytes.begin(), p.bytes.end())});
  MemoryOptions options;
  options.level = 1;
  // Both runs share one primed model and level 1, so the byte comparison below depends on the
  // coding alone.
  options.model = model;
  std::string expected;
  ASSERT_EQ(createInMemory(files, expected, options).exitStatus(), 0);

  // The third piece is empty and adds nothing to the total.
  const uint64_t total = samplePieces()[0].bytes.size() + samplePieces()[1].bytes.size();
  for (int round = 0; round < 2; round++) {  // the second starts from the spare model the first left
    SCOPED_TRACE(round);
    std::vector<uint64_t> progress;
    const SegmentProgressFn onProgress = [&](uint64_t done) { progress.push_back(done); };
    std::vector<uint8_t> archive;
    SegmentError error;
    ASSERT_TRUE(codec.encode(samplePieces(), archive, error, onProgress)) << describeSegmentError(error);
    EXPECT_TRUE(std::string(archive.begin(), archive.end()) == expected);

    std::vector<PieceData> back;
    ASSERT_TRUE(codec.decode(archive.data(), archive.size(), back, error, SegmentProgressFn()))
        << describeSegmentError(error);
    ASSERT_EQ(back.size(), 3u);
    std::set<std::string> names;
    // Pieces are matched by name because the header order may differ from the input order. Three
    // entries with three distinct names rule out a piece that comes back twice.
    for (const PieceData& b : back) {
      names.insert(b.name);
      for (const PieceData& p : samplePieces()) {
        if (p.name == b.name) {
          EXPECT_EQ(p.bytes, b.bytes) << b.name;
        }
      }
    }
    EXPECT_EQ(names.size(), 3u);
    // Byte counts that only grow and end at the pieces' bytes.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), total);
    // The comparison is strict, so reporting the same count twice, as an extra call for the empty
    // piece would, fails here.
    for (size_t i = 1; i < progress.size(); i++) EXPECT_LT(progress[i - 1], progress[i]);
  }
}

TEST(SegmentCoding, FaultsComeBackByKind) {
  const auto model = primed(1);
  ASSERT_TRUE(model);
  SingleStreamCodec codec = codecOf(model);
  std::vector<uint8_t> archive;
  SegmentError error;
  ASSERT_TRUE(codec.encode(samplePieces(), archive, error, SegmentProgressFn()));
  const std::string text(archive.begin(), archive.end());
  // The header ends at the first 0x1a byte, and dataStart is the offset just past it. A cut at
  // dataStart - 1 therefore drops the terminator, while one at dataStart + 10 keeps the header and
  // ten bytes after it.
  const size_t dataStart = text.find('\x1a') + 1;
  const size_t name = text.find("tool.exe");

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // More than one fault is accepted where damage to coded data can surface in different ways.
    std::set<SegmentFault> faults;
  };
  // Works on a copy, so the intact archive stays available for the later cases. A nonzero flip
  // always changes the byte: 0x01 turns the "t" of "tool.exe" into "u".
  auto changed = [&](size_t at, uint8_t flip) {
    std::vector<uint8_t> b = archive;
    b[at] ^= flip;
    return b;
  };
  const std::vector<Case> cases = {
      {"not an archive", changed(0, 0x20), {SegmentFault::kNotAnArchive}},
      {"a name changed", changed(name, 0x01), {SegmentFault::kHeaderChecksum}},
      {"cut after its header", {archive.begin(), archive.begin() + static_cast<long>(dataStart) + 10},
       {SegmentFault::kChecksumRecord}},
      {"coded data changed", changed(dataStart + 40, 0x10),
       {SegmentFault::kChecksum, SegmentFault::kCutShort, SegmentFault::kDataLeft}},
      {"no terminator", {archive.begin(), archive.begin() + static_cast<long>(dataStart) - 1},
       {SegmentFault::kDamagedHeader}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PieceData> back;
    // Cleared so that a fault left by the previous case can't satisfy the check.
    error = SegmentError();
    EXPECT_FALSE(codec.decode(c.bytes.data(), c.bytes.size(), back, error, SegmentProgressFn()));
    EXPECT_EQ(c.faults.count(error.fault), 1u) << describeSegmentError(error);
    EXPECT_TRUE(back.empty());
  }

  // A model of another level than the segment's.
  SingleStreamCodec other = codecOf(primed(0));
  std::vector<PieceData> back;
  // The archive is undamaged and was coded at level 1, so the level 0 model is the only mismatch.
  EXPECT_FALSE(other.decode(archive.data(), archive.size(), back, error, SegmentProgressFn()));
  EXPECT_EQ(error.fault, SegmentFault::kLevel);

  // The names of a segment cut inside its header, as far as whole lines go.
  std::vector<std::string> names;
  // The name takes 8 bytes, so this cut leaves two bytes after it and the name counts as whole.
  ASSERT_TRUE(codec.pieceNames(archive.data(), name + 10, names));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "tool.exe");
  // Only "tool" is left of the name here. The vector still holds "tool.exe" from the call above,
  // so the count reaches 0 only if the call also discards earlier entries.
  ASSERT_TRUE(codec.pieceNames(archive.data(), name + 4, names));
  EXPECT_EQ(std::count(names.begin(), names.end(), "tool.exe"), 0);
}

}  // namespace
