// The plan of a segmented archive: where the files are cut, that the plan
// covers every byte once, and that it depends on nothing but the input.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/segmented/segment_plan.h"

using namespace lumex;

namespace {

struct Input {
  std::vector<std::string> contents;
  std::vector<PlanFile> files() const {
    std::vector<PlanFile> out;
    for (size_t i = 0; i < contents.size(); i++) out.push_back({"f" + std::to_string(i), contents[i].size()});
    return out;
  }
  PlanReader reader() const {
    return [this](uint32_t file, uint64_t offset, size_t n, uint8_t* out) -> size_t {
      const std::string& c = contents.at(file);
      if (offset >= c.size()) return 0;
      const size_t got = std::min<size_t>(n, c.size() - offset);
      std::memcpy(out, c.data() + offset, got);
      return got;
    };
  }
};

// "file:offset+length" per piece, segments separated by " | ".
std::string describe(const std::vector<Segment>& plan) {
  std::string out;
  for (size_t k = 0; k < plan.size(); k++) {
    if (k) out += " | ";
    for (size_t j = 0; j < plan[k].pieces.size(); j++) {
      const Piece& p = plan[k].pieces[j];
      if (j) out += " ";
      out += std::to_string(p.file) + ":" + std::to_string(p.offset) + "+" + std::to_string(p.length);
    }
  }
  return out;
}

// Every byte of every file in exactly one piece, in order; segment byte
// counts right and never over the size.
void expectCovers(const Input& in, const std::vector<Segment>& plan, uint64_t size) {
  std::vector<uint64_t> next(in.contents.size(), 0);
  std::vector<int> seen(in.contents.size(), 0);
  uint32_t lastFile = 0;
  for (const Segment& s : plan) {
    uint64_t bytes = 0;
    for (const Piece& p : s.pieces) {
      ASSERT_GE(p.file, lastFile);
      lastFile = p.file;
      EXPECT_EQ(p.offset, next[p.file]);
      next[p.file] += p.length;
      seen[p.file]++;
      bytes += p.length;
    }
    EXPECT_EQ(bytes, s.bytes);
    EXPECT_LE(bytes, size);
  }
  for (size_t i = 0; i < in.contents.size(); i++) {
    EXPECT_EQ(next[i], in.contents[i].size()) << "file " << i;
    EXPECT_GE(seen[i], 1) << "file " << i;
  }
}

TEST(SegmentPlan, CutsAtFileBoundariesAndLineEnds) {
  const std::string lines = "aaaaaaa\nbbbbbbb\nccccccc\nddddddd\n";  // LF every 8 bytes
  // 1 MiB segments read their 128 KiB window in blocks from its end: the
  // only LF lies in the window's first half.
  std::string longLine((1 << 20) + 10, 'x');
  longLine[948576] = '\n';
  struct Case {
    const char* what;
    std::vector<std::string> files;
    uint64_t size;
    const char* expected;
  } cases[] = {
      {"input of one segment: every file whole", {"abc", "", "defgh"}, 8, "0:0+3 1:0+0 2:0+5"},
      {"no files: one empty segment", {}, 16, ""},
      {"exactly full, then the next file", {"12345678", "9"}, 8, "0:0+8 | 1:0+1"},
      {"no LF in the window: cut at the size", {std::string(40, 'x')}, 16, "0:0+16 | 0:16+16 | 0:32+8"},
      // Size 22, window 2: the LF at 15 is outside [20, 22), so the cut is at 22.
      {"LF before the window is not taken", {lines}, 22, "0:0+22 | 0:22+10"},
      // Size 30, window 3: positions 27..29 hold no LF. Size 26, window 3:
      // the LF at 23 ends the piece after 24 bytes.
      {"no LF among the window's bytes", {lines}, 30, "0:0+30 | 0:30+2"},
      {"the last LF in the window", {lines}, 26, "0:0+24 | 0:24+8"},
      // 30 of 32 bytes used (room 2 < window 4): the small file starts the next segment.
      {"small remainder: the file moves on whole", {std::string(30, 'a'), "0123456789"}, 32,
       "0:0+30 | 1:0+10"},
      // 10 of 32 used: the second file is cut (no LF: at the size).
      {"large remainder: the file is cut", {std::string(10, 'a'), std::string(30, 'b')}, 32,
       "0:0+10 1:0+22 | 1:22+8"},
      {"LF in an earlier block of a long window", {longLine}, 1 << 20, "0:0+948577 | 0:948577+100009"},
      {"empty file after a full segment stays with it", {"12345678", "", "9"}, 8, "0:0+8 1:0+0 | 2:0+1"},
  };
  for (const Case& c : cases) {
    Input in{c.files};
    const std::vector<Segment> plan = planSegments(in.files(), c.size, in.reader());
    EXPECT_EQ(describe(plan), c.expected) << c.what;
    expectCovers(in, plan, c.size);
  }
}

TEST(SegmentPlan, DependsOnlyOnTheInput) {
  // Many files of varied sizes with lines: every segment but the last at
  // least size - size/8; the plan the same whatever the read size returned
  // past what was asked (a reader that returns short counts at the end).
  Input in;
  uint64_t seed = 12345;
  for (int i = 0; i < 60; i++) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string c;
    const size_t n = (seed >> 33) % 3000;
    for (size_t j = 0; j < n; j++) c.push_back((j * 7 + i) % 61 == 0 ? '\n' : 'a' + j % 26);
    in.contents.push_back(c);
  }
  const uint64_t size = 4096;
  const std::vector<Segment> plan = planSegments(in.files(), size, in.reader());
  expectCovers(in, plan, size);
  for (size_t k = 0; k + 1 < plan.size(); k++) EXPECT_GE(plan[k].bytes, size - size / 8) << "segment " << k;
  EXPECT_EQ(describe(planSegments(in.files(), size, in.reader())), describe(plan));
}

TEST(SegmentPlan, SizesWithSuffixes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"1000", true, 1000}, {"64M", true, 64ull << 20}, {"512k", true, 512ull << 10}, {"2G", true, 2ull << 30},
      {"", false, 0},       {"M", false, 0},            {"12MB", false, 0},         {"-5", false, 0},
      {"99999999999999999999", false, 0},                {"17179869184G", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(parseSizeWithSuffix(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
