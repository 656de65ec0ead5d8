// The container index of a segmented archive: what is written reads back,
// every damaged field is refused with its reason, and the first line is
// refused by the single-stream reader.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/format/archive_header.h"
#include "archive/format/checksum.h"
#include "archive/format/segment_index.h"
#include "archive/segmented/segment_plan.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// A container of three segments holding a file cut in two, an empty file
// and a small one; the segments' bytes are stand-ins of the given lengths.
struct Container {
  SegmentIndex index;
  std::string bytes;
};

SegmentIndex sampleIndex() {
  const std::vector<PlanFile> files = {{"big.txt", 30}, {"empty", 0}, {"dir/small.txt", 5}};
  std::vector<Segment> plan(3);
  plan[0].pieces = {{0, 0, 20}};
  plan[1].pieces = {{0, 20, 10}, {1, 0, 0}};
  plan[2].pieces = {{2, 0, 5}};
  return indexOfPlan(6, 20, files, plan, {60, 53, 47}, {0x1122334455667788ull, 0, 0});
}

std::string containerOf(const SegmentIndex& index) {
  std::string out = kContainerFirstLine;
  for (const IndexSegment& s : index.segments) out += std::string(s.length, 'S');
  return out + serializeIndex(index);
}

bool parse(const std::string& container, SegmentIndex* index, const char** why) {
  return parseIndex(reinterpret_cast<const uint8_t*>(container.data()), container.size(), container.size(), index,
                    why);
}

TEST(SegmentIndex, RoundTrip) {
  const SegmentIndex written = sampleIndex();
  EXPECT_EQ(written.files[0].pieces.size(), 2u);
  EXPECT_EQ(written.segments[1].offset, kContainerFirstLineSize + 60);
  const std::string container = containerOf(written);
  SegmentIndex read;
  const char* why = nullptr;
  ASSERT_TRUE(parse(container, &read, &why)) << why;
  EXPECT_EQ(read, written);
  EXPECT_EQ(read.files[0].checksum, 0x1122334455667788ull);
  EXPECT_TRUE(isContainer(reinterpret_cast<const uint8_t*>(container.data()), container.size()));

  // A reader that has only the tail: the footer says how much to read.
  const std::string index = serializeIndex(written);
  const uint64_t need = indexTailSize(
      reinterpret_cast<const uint8_t*>(container.data() + container.size() - kIndexFooterSize), container.size());
  EXPECT_EQ(need, index.size());
  const std::string tail = container.substr(container.size() - need);
  ASSERT_TRUE(parseIndex(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), container.size(), &read, &why));
  EXPECT_EQ(read, written);
  EXPECT_EQ(index[0], 2);  // no metadata: version 2, as earlier writers wrote it
  EXPECT_FALSE(read.hasMetadata);

  // Version 3: every file's mode and time, folders and links.
  SegmentIndex kept = written;
  kept.hasMetadata = true;
  kept.files[0].metadata = {04755, {981173106, 123456789}};
  kept.files[2].metadata = {0600, {-86400, 999999999}};
  kept.entries.folders = {{"dir", {02775, {1, 2}}}, {"dir/empty", {0700, {3, 4}}}};
  kept.entries.links = {{"dir/up", "../big.txt", {5, 6}}, {"abs", "/etc/passwd", {7, 8}}};
  const std::string keptContainer = containerOf(kept);
  EXPECT_EQ(serializeIndex(kept)[0], 3);
  ASSERT_TRUE(parse(keptContainer, &read, &why)) << why;
  EXPECT_EQ(read, kept);
}

TEST(SegmentIndex, RefusesDamagedIndexes) {
  // Each case changes the index and writes it again with a right checksum,
  // so the field's own check is what refuses it.
  struct Case {
    const char* expected;
    std::function<void(SegmentIndex&)> damage;
  } cases[] = {
      {"level out of range", [](SegmentIndex& x) { x.level = 10; }},
      {"segment size out of range", [](SegmentIndex& x) { x.segmentSize = kMaxSegmentSize + 1; }},
      {"segments not one after the other", [](SegmentIndex& x) { x.segments[1].offset++; }},
      {"segments not one after the other", [](SegmentIndex& x) { std::swap(x.segments[0], x.segments[1]); }},
      {"segment past the index", [](SegmentIndex& x) { x.segments[2].length = UINT64_MAX - 5; }},
      {"segment shorter than its frame",
       [](SegmentIndex& x) {
         x.segments[0].length = kMinFrameSize;
         x.segments[1].offset -= 60 - kMinFrameSize;
         x.segments[1].length += 60 - kMinFrameSize;
       }},
      {"bytes between the last segment and the index", [](SegmentIndex& x) { x.segments.pop_back(); }},
      {"piece in a segment that does not exist", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 3; }},
      {"pieces out of segment order", [](SegmentIndex& x) { x.files[0].pieces[1].segment = 0; }},
      {"pieces out of segment order", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 0; }},
      {"pieces do not cover the file in order", [](SegmentIndex& x) { x.files[0].pieces[1].offset = 19; }},
      {"pieces past the file's end", [](SegmentIndex& x) { x.files[0].pieces[1].length = UINT64_MAX; }},
      {"pieces do not cover the file", [](SegmentIndex& x) { x.files[0].size = 31; }},
      {"empty piece", [](SegmentIndex& x) { x.files[2].pieces[0].length = 0; }},
      {"empty file in several pieces", [](SegmentIndex& x) { x.files[1].pieces.push_back({2, 0, 0}); }},
      {"segment over its size", [](SegmentIndex& x) { x.segmentSize = 19; }},
      {"segment without pieces", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 1; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = ""; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = "a\nb"; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = std::string(512, 'n'); }},
      {"no files", [](SegmentIndex& x) { x.files.clear(); }},
      {"file metadata damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.files[1].metadata.mode = 010000;
       }},
      {"file metadata damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.files[2].metadata.modified.nanoseconds = 1000000000;
       }},
      {"folders or links damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.entries.links = {{"l", "", {0, 0}}};
       }},
      {"folders or links damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.entries.folders = {{"", {0755, {0, 0}}}};
       }},
  };
  for (const Case& c : cases) {
    SegmentIndex damaged = sampleIndex();
    c.damage(damaged);
    // The container's segments stay as the undamaged index placed them.
    std::string container = kContainerFirstLine;
    for (const IndexSegment& s : sampleIndex().segments) container += std::string(s.length, 'S');
    container += serializeIndex(damaged);
    SegmentIndex read;
    const char* why = "";
    EXPECT_FALSE(parse(container, &read, &why)) << c.expected;
    EXPECT_STREQ(why, c.expected);
  }

  // Damage to the bytes themselves.
  const std::string good = containerOf(sampleIndex());
  const size_t indexStart = good.size() - serializeIndex(sampleIndex()).size();
  struct Raw {
    const char* expected;
    std::string bytes;
  } raws[] = {
      {"index checksum mismatch", [&] { std::string b = good; b[indexStart + 3] ^= 1; return b; }()},
      {"no index footer", good.substr(0, good.size() - 1)},
      {"no index footer", [&] { std::string b = good; b[b.size() - 1] = 'X'; return b; }()},
      {"no index footer", good.substr(good.size() - kIndexFooterSize)},  // index longer than the file
      {"segment past the index", good.substr(0, 50) + good.substr(51)},  // a segment byte cut out
  };
  for (const Raw& r : raws) {
    SegmentIndex read;
    const char* why = "";
    EXPECT_FALSE(parse(r.bytes, &read, &why)) << r.expected;
    EXPECT_STREQ(why, r.expected);
  }
}

TEST(SegmentIndex, FramesReadBackAndRefuseDamage) {
  const std::string big = "big.txt", small = "small";
  // A segment holding the end of big.txt, a whole file, and the start of
  // another: both continuing names are in the frame.
  const SegmentFrame both = frameOf(7, 1234, 6, {{&big, 20, 10, 30}, {&small, 0, 5, 5}, {&big, 0, 3, 9}});
  EXPECT_EQ(both.continuedFrom, "big.txt");
  EXPECT_EQ(both.continuesInto, "big.txt");
  EXPECT_EQ(both.pieces, 3u);
  const SegmentFrame plain = frameOf(0, 99, 0, {{&small, 0, 5, 5}});
  EXPECT_TRUE(plain.continuedFrom.empty() && plain.continuesInto.empty());
  for (const SegmentFrame& frame : {both, plain, frameOf(1, 5, 9, {{&big, 10, 10, 30}})}) {
    const std::string bytes = serializeFrame(frame) + "archive";
    SegmentFrame back;
    const char* why = nullptr;
    EXPECT_EQ(parseFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back, &why),
              bytes.size() - 7) << why;
    EXPECT_EQ(back, frame);
  }

  // Each case writes the frame with a right checksum (unless it damages
  // the bytes after), so the field's own check refuses it.
  const auto resum = [](std::string b) {
    b.resize(b.size() - 8);
    std::string sum;
    for (int i = 7; i >= 0; i--) sum.push_back(static_cast<char>(checksumOf(b.data(), b.size()) >> (8 * i)));
    return b + sum;
  };
  const std::string good = serializeFrame(both);
  struct Case {
    const char* expected;
    std::string bytes;
  } cases[] = {
      {"no segment frame", "LXSG" + good.substr(4)},
      {"segment frame checksum mismatch", [&] { std::string b = good; b[6] ^= 1; return b; }()},
      {"segment frame cut short", good.substr(0, good.size() - 1)},
      {"segment frame cut short", good.substr(0, 12)},
      {"unknown segment frame flags", [&] { std::string b = good; b[21] = 4; return resum(b); }()},
      {"level out of range", [&] { std::string b = good; b[20] = 10; return resum(b); }()},
      {"segment length out of range", resum(serializeFrame(frameOf(0, 0, 4, {{&small, 0, 5, 5}})))},
      {"segment length out of range",
       resum(serializeFrame(frameOf(0, kMaxSegmentArchive + 1, 4, {{&small, 0, 5, 5}})))},
      {"segment without pieces", resum(serializeFrame(frameOf(0, 10, 4, {})))},
      {"one piece continuing two files",
       [&] {
         SegmentFrame f = frameOf(0, 10, 4, {{&big, 10, 10, 30}});
         f.continuesInto = "other";
         return serializeFrame(f);
       }()},
      {"file name not storable",
       [&] { SegmentFrame f = both; f.continuedFrom = "a\nb"; return serializeFrame(f); }()},
  };
  for (const Case& c : cases) {
    SegmentFrame back;
    const char* why = "";
    EXPECT_EQ(parseFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &back, &why), 0u)
        << c.expected;
    EXPECT_STREQ(why, c.expected);
  }
}

// A reader of single-stream archives takes a first line beginning
// "lumex -" only, so it refuses the container; lumex itself reads the
// container's index, and segments that are no archives do not verify.
TEST(SegmentIndex, SingleStreamReadersRefuseTheContainer) {
  EXPECT_FALSE(lumex::isMagicLine("lumex segments 2"));
  ArchiveDir dir;
  dir.write("seg.lmx", containerOf(sampleIndex()));
  RunResult r = run(dir.path(), {"-l", "seg.lmx"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(dir.path(), {"-t", "seg.lmx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("seg.lmx: segment 1 of 3 does not verify"), std::string::npos) << r.err;
}

}  // namespace
