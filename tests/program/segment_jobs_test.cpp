// The segmented archive made as separate jobs: --plan, one --segment=K per
// segment and --join give the archive -T writes; every fault of a job or
// of the segments given to the join fails it naming the file, with no
// output left.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "archive/segmented/segmented_archive.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// Lines of text, line k of the form "PREFIX k: words", about n bytes.
std::string textLines(const std::string& prefix, size_t n) {
  std::string s;
  for (size_t k = 0; s.size() < n; k++) {
    s += prefix + " " + std::to_string(k) + ": segments coded apart are joined into the same archive " +
         std::to_string(k * 7919 % 1000) + "\n";
  }
  return s;
}

// A folder of a few files, one executable, a folder below and a link.
void makeInput(const ArchiveDir& d, size_t scale) {
  mkdir((d / "in").c_str(), 0755);
  mkdir((d / "in/sub").c_str(), 0750);
  d.write("in/a.txt", textLines("a", scale));
  d.write("in/b.exe", "MZ" + randomBytes(scale / 20, 3));
  d.write("in/sub/c.txt", textLines("c", scale * 2 / 3));
  d.write("in/sub/empty", "");
  chmod((d / "in/sub/c.txt").c_str(), 0600);
  ASSERT_EQ(symlink("../a.txt", (d / "in/sub/link").c_str()), 0);
}

// The plan written to PLAN; its number of segments.
size_t plan(const ArchiveDir& d, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--plan"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("in");
  const RunResult r = run(d.path(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  d.write("PLAN", r.out);
  size_t n = 0;
  for (size_t at = 0; (at = r.out.find("\nsegment ", at)) != std::string::npos; at++) n++;
  return n;
}

// Segments 0..n-1 made as jobs, named s0 s1 ...
std::vector<std::string> segments(const ArchiveDir& d, size_t n) {
  std::vector<std::string> names;
  for (size_t k = 0; k < n; k++) {
    names.push_back("s" + std::to_string(k));
    const RunResult r = run(d.path(), {"--segment=" + std::to_string(k), "PLAN", names.back()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return names;
}

RunResult join(const ArchiveDir& d, const std::string& archive, const std::vector<std::string>& given) {
  std::vector<std::string> args = {"--join", "PLAN", archive};
  args.insert(args.end(), given.begin(), given.end());
  return run(d.path(), args);
}

TEST(SegmentJobs, JoinedArchiveIsTheOneThreadsWrite) {
  struct Case {
    const char* level;
    const char* segmentSize;
    const char* threads;
    bool several;  // several segments, or all in one (a single-stream archive)
  };
  const std::vector<Case> cases = {
      {"-1", "--segment-size=512K", "-T4", true},
      {"-2", "--segment-size=16M", "-T2", false},
  };
  ArchiveDir d;
  makeInput(d, 1500000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segmentSize);
    const size_t n = plan(d, {c.level, c.segmentSize});
    EXPECT_EQ(n > 1, c.several) << n;
    const std::vector<std::string> made = segments(d, n);
    // Each segment is a single-stream archive that verifies alone, and a
    // job run again writes the same bytes over it.
    for (const std::string& s : made) {
      const RunResult tested = run(d.path(), {"-t", s});
      EXPECT_EQ(tested.status, 0) << s << "\n" << tested.err;
    }
    const std::string first = d.read(made.back());
    ASSERT_EQ(run(d.path(), {"--segment=" + std::to_string(n - 1), "PLAN", made.back()}).status, 0);
    EXPECT_EQ(d.read(made.back()), first);

    const RunResult joined = join(d, "joined.lx", made);
    ASSERT_EQ(joined.status, 0) << joined.err;
    const RunResult created = run(d.path(), {c.level, c.threads, c.segmentSize, "direct.lx", "in"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(d.read("joined.lx") == d.read("direct.lx"));
    for (const char* name : {"joined.lx", "direct.lx"}) unlink((d / name).c_str());
  }
}

TEST(SegmentJobs, EqualSegmentsStandForEachOther) {
  // A file of one line repeated: its middle segments hold equal pieces.
  ArchiveDir d;
  mkdir((d / "in").c_str(), 0755);
  std::string same;
  while (same.size() < 300000) same += "the same line again and again\n";
  d.write("in/same.txt", same);
  const size_t n = plan(d, {"-0", "--segment-size=64K"});
  ASSERT_GE(n, 4u);
  const std::vector<std::string> made = segments(d, n);
  EXPECT_EQ(d.read(made[1]), d.read(made[2]));
  ASSERT_EQ(join(d, "joined.lx", made).status, 0);
  ASSERT_EQ(run(d.path(), {"-0", "-T2", "--segment-size=64K", "direct.lx", "in"}).status, 0);
  EXPECT_TRUE(d.read("joined.lx") == d.read("direct.lx"));
  // Given twice, an equal segment still leaves one missing.
  std::vector<std::string> twice = made;
  twice[2] = made[1];
  twice.push_back(made[1]);
  const RunResult r = join(d, "again.lx", twice);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
}

TEST(SegmentJobs, JoinRefusesSegmentsThatAreNotThePlans) {
  ArchiveDir d;
  makeInput(d, 150000);
  const size_t n = plan(d, {"-0", "--segment-size=64K"});
  ASSERT_GE(n, 4u);
  const std::vector<std::string> made = segments(d, n);
  // A segment of the same files at another level, and one cut short or
  // with its header damaged.
  ASSERT_EQ(run(d.path(), {"--plan", "-1", "--segment-size=64K", "in"}).status, 0);
  {
    const RunResult other = run(d.path(), {"--plan", "-1", "--segment-size=64K", "in"});
    d.write("PLAN1", other.out);
    ASSERT_EQ(run(d.path(), {"--segment=1", "PLAN1", "level1"}).status, 0);
  }
  // A segment made where the working directory holds another training
  // file (found before the data directory's).
  d.write("to_train_models.dic", textLines("training", 20000));
  ASSERT_EQ(run(d.path(), {"--segment=1", "PLAN", "othertraining"}).status, 0);
  unlink((d / "to_train_models.dic").c_str());
  const std::string s1 = d.read(made[1]);
  d.write("cut", s1.substr(0, s1.size() - 30));
  std::string damaged = s1;
  damaged[20] ^= 0x04;
  d.write("damaged", damaged);
  const auto with = [&](size_t k, const std::string& name) {
    std::vector<std::string> v = made;
    v[k] = name;
    return v;
  };
  std::vector<std::string> swapped = made;
  std::swap(swapped[1], swapped[2]);
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"missing", std::vector<std::string>(made.begin(), made.end() - 1),
       "segment " + std::to_string(n - 1) + " missing"},
      {"missing in the middle", [&] { std::vector<std::string> v = made; v.erase(v.begin() + 1); return v; }(),
       "segment 1 missing (" + made[2] + ", given in its place, is segment 2)"},
      {"given twice", with(2, made[1]), made[1] + ": segment 1 given twice"},
      {"out of order", swapped, made[2] + ": segment 2, given in the place of segment 1"},
      {"one too many", [&] { std::vector<std::string> v = made; v.push_back(made[0]); return v; }(),
       "segment 0 given twice"},
      {"cut short", with(1, "cut"), "cut: damaged or cut short"},
      {"damaged", with(1, "damaged"), "damaged: damaged"},
      {"of another plan", with(1, "level1"), "level1: a segment of level 1, the plan's level is 0"},
      {"made with another training file", with(1, "othertraining"),
       "othertraining: made with other training bytes than s0"},
      {"another segment's file", with(1, "PLAN"), "PLAN: not a lumex segment"},
      {"not there", with(1, "none"), "none: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = join(d, "a.lx", c.given);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no archive is made"), std::string::npos) << r.err;
    EXPECT_FALSE(d.exists("a.lx"));
  }
  // A file changed after the segments were made (same size and time, other
  // bytes) is found by the join too: its pieces no longer match.
  std::string a = d.read("in/a.txt");
  struct stat before;
  ASSERT_EQ(stat((d / "in/a.txt").c_str(), &before), 0);
  a[a.size() / 2] ^= 1;
  d.write("in/a.txt", a);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (d / "in/a.txt").c_str(), times, 0), 0);
  const RunResult r = join(d, "a.lx", made);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a segment of this plan"), std::string::npos) << r.err;
  EXPECT_FALSE(d.exists("a.lx"));
  EXPECT_EQ(join(d, "a.lx", {}).status, 1);
}

TEST(SegmentJobs, SegmentRefusesChangedFilesAndBadCommands) {
  ArchiveDir d;
  makeInput(d, 150000);
  ASSERT_GE(plan(d, {"-0", "--segment-size=64K"}), 3u);
  struct stat before;
  ASSERT_EQ(stat((d / "in/a.txt").c_str(), &before), 0);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  const std::string a = d.read("in/a.txt");
  struct Case {
    const char* what;
    std::string contents;  // of in/a.txt
    bool keepTime;
    std::string said;
  };
  std::string inWindow = a;
  inWindow[65536 - 100] ^= 1;  // near the first cut, where the plan read
  const std::vector<Case> cases = {
      {"longer", a + "x", true, "in/a.txt: changed since it was planned (size)"},
      {"touched", a, false, "in/a.txt: changed since it was planned (time)"},
      {"bytes near a cut", inWindow, true, "in/a.txt: changed since it was planned (bytes at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.write("in/a.txt", c.contents);
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "in/a.txt").c_str(), c.keepTime ? times : later, 0), 0);
    const RunResult r = run(d.path(), {"--segment=0", "PLAN", "s0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(d.exists("s0"));
  }
  d.write("in/a.txt", a);
  ASSERT_EQ(utimensat(AT_FDCWD, (d / "in/a.txt").c_str(), times, 0), 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"--segment=99", "PLAN", "s0"}, "no segment 99"},
      {{"--segment=x", "PLAN", "s0"}, "--segment=K needs the segment's number"},
      {{"--segment=0", "PLAN"}, "takes the plan and the segment file"},
      {{"--segment=0", "in/a.txt", "s0"}, "in/a.txt: not a lumex plan"},
      {{"--join", "PLAN", "a.lx"}, "--join takes the plan"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.second);
    const RunResult r = run(d.path(), c.first);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    EXPECT_FALSE(d.exists("s0"));
  }
  EXPECT_EQ(run(d.path(), {"--segment=0", "PLAN", "s0"}).status, 0);
}

}  // namespace

namespace {

// Every entry below dir with its kind, mode, time, size and link target.
std::string tree(const std::string& dir) {
  const std::string listing = dir + ".listing";
  const std::string command = "cd '" + dir + "' && find . -mindepth 1 -printf '%p %y %m %T@ %s %l\\n' | LC_ALL=C sort > '" +
                              listing + "' && find . -type f -exec cat {} + | cksum >> '" + listing + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return readFile(listing);
}

TEST(SegmentJobs, ExtractionByJobsGivesTheTreeOneRunExtracts) {
  ArchiveDir d;
  makeInput(d, 150000);
  d.write("in/sub/copy.txt", textLines("a", 150000));  // stored as the same bytes as in/a.txt
  ASSERT_EQ(run(d.path(), {"-0", "-T4", "--segment-size=64K", "a.lx", "in"}).status, 0);
  SegmentIndex index;
  std::string why;
  ASSERT_TRUE(readSegmentIndex(d / "a.lx", index, why)) << why;
  ASSERT_TRUE(std::any_of(index.files.begin(), index.files.end(), [](const IndexFile& f) { return f.sameAs != 0; }));
  const size_t n = index.segments.size();
  ASSERT_GE(n, 4u);
  for (const char* dir : {"one", "jobs"}) mkdir((d / dir).c_str(), 0755);
  ASSERT_EQ(run(d / "one", {"../a.lx"}).status, 0);
  // Every job but one, in reverse order: the final step refuses the files
  // of the missing segment and names them; the others get their names.
  for (size_t k = n; k-- > 0;) {
    if (k == 1) continue;
    const RunResult r = run(d / "jobs", {"--extract-segment=" + std::to_string(k), "../a.lx"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const RunResult early = run(d / "jobs", {"--extract-join", "../a.lx"});
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("in/a.txt: not extracted"), std::string::npos) << early.err;
  EXPECT_FALSE(d.exists("jobs/in/a.txt"));
  // The missing job, then the final step again.
  ASSERT_EQ(run(d / "jobs", {"--extract-segment=1", "../a.lx"}).status, 0);
  const RunResult finished = run(d / "jobs", {"--extract-join", "../a.lx"});
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(tree(d / "jobs"), tree(d / "one"));
  // Run again, the final step finds every file there.
  EXPECT_EQ(run(d / "jobs", {"--extract-join", "../a.lx"}).status, 0);

  const std::vector<std::pair<std::vector<std::string>, std::string>> faults = {
      {{"--extract-segment=" + std::to_string(n), "../a.lx"}, "no segment " + std::to_string(n)},
      {{"--extract-segment=0", "../PLAN"}, "not a segmented archive"},
      {{"--extract-segment=0"}, "--extract-segment=K takes the archive"},
  };
  d.write("PLAN", "not an archive");
  for (const auto& f : faults) {
    SCOPED_TRACE(f.second);
    const RunResult r = run(d / "jobs", f.first);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(f.second), std::string::npos) << r.err;
  }
}

}  // namespace
