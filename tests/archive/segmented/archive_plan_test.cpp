// lumex --plan: the plan names the files, pieces and segments of the
// segmented archive that -T writes of the same names; its text reads back
// and refuses damage; the command's faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "archive/format/checksum.h"
#include "archive/segmented/archive_plan.h"
#include "archive/segmented/segmented_archive.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// Lines of text, line k of the form "PREFIX k: words", about n bytes.
std::string textLines(const std::string& prefix, size_t n) {
  std::string s;
  for (size_t k = 0; s.size() < n; k++) {
    s += prefix + " " + std::to_string(k) + ": the plan cuts files after a line end near each segment's end\n";
  }
  return s;
}

// The plan's body (its text before the end line) with a new end line, so
// that an edit gets past the checksum and meets the other checks.
std::string resealed(const std::string& body) {
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016" PRIx64, lumex::checksumOf(body.data(), body.size()));
  return body + "end " + sum + "\n";
}

std::string bodyOf(const std::string& text) { return text.substr(0, text.rfind("end ")); }

TEST(ArchivePlan, NamesWhatTheSegmentedArchiveHolds) {
  ArchiveDir d;
  mkdir((d / "in").c_str(), 0755);
  mkdir((d / "in/sub").c_str(), 0755);
  d.write("in/a.txt", textLines("a", 40000));
  // An executable is ordered after the text in the header.
  d.write("in/b.exe", "MZ" + randomBytes(30000, 7));
  d.write("in/sub/c.txt", textLines("c", 150000));
  d.write("in/sub/empty", "");
  ASSERT_EQ(symlink("../a.txt", (d / "in/sub/link").c_str()), 0);
  d.write("top.txt", textLines("top", 90000));
  // The training file is left out of both, as of every archive.
  const std::vector<std::string> names = {"top.txt", "in", "to_train_models.dic"};

  std::vector<std::string> planArgs = {"--plan", "-1", "--segment-size=64K"};
  planArgs.insert(planArgs.end(), names.begin(), names.end());
  const RunResult planned = run(d.path(), planArgs);
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.err.find("to_train_models.dic"), std::string::npos) << planned.err;
  ArchivePlan plan;
  std::string why;
  ASSERT_TRUE(parsePlanText(planned.out, plan, why)) << why << "\n" << planned.out;
  EXPECT_EQ(planText(plan), planned.out);
  EXPECT_EQ(run(d.path(), planArgs).out, planned.out);  // the same plan every time

  std::vector<std::string> createArgs = {"-1", "-T4", "--segment-size=64K", "a.lmx"};
  createArgs.insert(createArgs.end(), names.begin(), names.end());
  const RunResult created = run(d.path(), createArgs);
  ASSERT_EQ(created.status, 0) << created.err;
  SegmentIndex index;
  ASSERT_TRUE(readSegmentIndex(d / "a.lmx", index, why)) << why;

  EXPECT_EQ(plan.level, index.level);
  EXPECT_EQ(plan.segmentSize, index.segmentSize);
  ASSERT_EQ(plan.segments.size(), index.segments.size());
  EXPECT_GT(plan.segments.size(), 4u);
  ASSERT_EQ(plan.files.size(), index.files.size());
  std::vector<std::vector<IndexPiece>> pieces(plan.files.size());
  for (uint32_t k = 0; k < plan.segments.size(); k++) {
    for (const Piece& p : plan.segments[k].pieces) pieces[p.file].push_back({k, p.offset, p.length});
  }
  for (size_t i = 0; i < plan.files.size(); i++) {
    SCOPED_TRACE(index.files[i].name);
    EXPECT_EQ(plan.files[i].name, index.files[i].name);
    EXPECT_EQ(plan.files[i].size, index.files[i].size);
    EXPECT_EQ(pieces[i], index.files[i].pieces);
    EXPECT_EQ(plan.metadata[i], index.files[i].metadata);
  }
  EXPECT_EQ(plan.files.back().name, "in/b.exe");
  // The folders and links with their modes, times and targets.
  EXPECT_EQ(plan.entries, index.entries);
  ASSERT_EQ(plan.entries.links.size(), 1u);
  EXPECT_EQ(plan.entries.links[0].name, "in/sub/link");
  // Every window read for a cut is recorded with the bytes' checksum.
  ASSERT_FALSE(plan.windows.empty());
  for (const PlanWindow& w : plan.windows) {
    const std::string file = d.read(plan.files[w.file].name);
    EXPECT_EQ(w.checksum, checksumOf(file.substr(w.offset, w.length)));
  }
}

TEST(ArchivePlan, TextReadsBackAndRefusesDamage) {
  ArchivePlan plan;
  plan.level = 6;
  plan.segmentSize = 1000;
  // Names with every byte that needs writing out, and UTF-8 that does not.
  plan.files = {{"a b\\c", 1500}, {"line\nbreak\x7f", 0}, {"\xc3\xa9t\xc3\xa9", 700}};
  // A file read from elsewhere than its stored name, a time before 1970.
  plan.sources = {"/a b\\c", "line\nbreak\x7f", "\xc3\xa9t\xc3\xa9"};
  // Owners with and without names, a name that needs writing out, and the
  // third file a hard link of the first.
  const lumex::EntryOwner ann = {true, 1000, 100, "ann", "the staff"}, nobody = {true, 4242, 0, "", ""};
  plan.metadata = {{0755, {1700000000, 5}, ann, 0}, {04600, {-86400, 999999999}, nobody, 0}, {0644, {0, 0}, ann, 1}};
  plan.entries.folders = {{"a folder", {0700, {12, 34}, nobody}}};
  plan.entries.links = {{"a folder/to a", "../a b\\c", {56, 78}, ann}};
  plan.windows = {{0, 875, 125, 0x0123456789abcdefULL}};
  plan.segments = {{{{0, 0, 1000}}, 1000}, {{{0, 1000, 500}, {1, 0, 0}, {2, 0, 700}}, 1200}};
  const std::string text = planText(plan);
  ArchivePlan back;
  std::string why;
  ASSERT_TRUE(parsePlanText(text, back, why)) << why << "\n" << text;
  EXPECT_EQ(planText(back), text);
  EXPECT_EQ(back.files[1].name, "line\nbreak\x7f");
  EXPECT_EQ(back.segments[1].pieces, plan.segments[1].pieces);
  EXPECT_EQ(back.windows, plan.windows);
  EXPECT_EQ(back.sources, plan.sources);
  EXPECT_EQ(back.metadata, plan.metadata);
  EXPECT_EQ(back.entries, plan.entries);

  const std::string body = bodyOf(text);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string b = body;
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return resealed(b.replace(at, from.size(), to));
  };
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a piece edited", bodyOf(replaced("0:1000:500", "0:1000:499")) + text.substr(body.size()), "checksum"},
      {"the checksum edited", body + "end 0000000000000000\n", "checksum"},
      {"a piece that breaks the sum", replaced("0:1000:500", "0:1000:499"), "do not add up"},
      {"cut short", body, "no end line"},
      {"empty", "", "no end line"},
      {"another version", replaced("lumex-plan 2", "lumex-plan 3"), "version 3"},
      {"not a plan", resealed("archive 1\n"), "not a lumex plan"},
      {"a piece out of order", replaced(" 0:1000:500 1:0:0", " 1:0:0 0:1000:500"), "in order"},
      {"a piece past its file", replaced("2:0:700", "2:0:701"), "outside its file"},
      {"the last segment missing", resealed(body.substr(0, body.rfind("segment 1"))), "cover every file"},
      {"a segment numbered out of turn", replaced("segment 1 ", "segment 2 "), "not a plan line"},
      {"a level past 9", replaced("level 6", "level 10"), "not a plan line"},
      {"an unknown line", replaced("folder ", "fodler "), "not a plan line"},
      {"a mode past its bits", replaced(" 0755 ", " 0758 "), "not a plan line"},
      {"a nanosecond count of a second", replaced("-86400 999999999", "-86400 1000000000"), "not a plan line"},
      {"a folder after the links", replaced("window ", "folder 0700 1 2 b\nwindow "), "not a plan line"},
      {"a name with a blank", replaced("a\\x20b", "a b"), "not a plan line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parsePlanText(c.text, back, why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  // The resealing itself passes: the cases above fail for their edit.
  EXPECT_TRUE(parsePlanText(resealed(body), back, why)) << why;
}

TEST(PlanCommand, Faults) {
  ArchiveDir d;
  d.write("a.txt", textLines("a", 5000));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;  // on the error stream
    bool planned;      // a plan on standard output
  };
  const std::vector<Case> cases = {
      {{"--plan", "a.txt"}, 0, "", true},
      {{"-2", "--plan", "--segment-size=1K", "--", "a.txt"}, 0, "", true},
      {{"--plan"}, 1, "--plan needs the names", false},
      {{"--plan", "-T4", "a.txt"}, 1, "Bad option -T4 with --plan", false},
      {{"--plan", "--segment-size=100", "a.txt"}, 1, "--segment-size needs a size", false},
      {{"--plan", "-1", "-2", "a.txt"}, 1, "Options -1 and -2 cannot be combined", false},
      {{"--plan", "-"}, 1, "-: standard input cannot be planned", false},
      {{"--plan", "missing"}, 1, "no file to store; no plan is made", false},
      // A name left out fails the command, and the plan goes without it.
      {{"--plan", "missing", "a.txt"}, 1, "missing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = run(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    ArchivePlan plan;
    std::string why;
    EXPECT_EQ(parsePlanText(r.out, plan, why), c.planned) << why << "\n" << r.out;
    if (c.planned) {
      ASSERT_EQ(plan.files.size(), 1u);
      EXPECT_EQ(plan.files[0].name, "a.txt");
    }
  }
}

}  // namespace
