// What the program prints, read as a log reads it: lines without padding,
// each out as soon as it ends, units that say what they are, and a cut
// archive that says which of its files it could not give back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/output_text.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The notes of a run, as the program writes them (its own "size TAB
// name: " and result words, the run's remarks), joined into lines.
TEST(OutputText, NotesAreJoinedIntoLines) {
  struct Case {
    const char* what;
    std::vector<std::string> notes;
    std::string printed;
  } cases[] = {
      {"a stored file", {"5\tf.exe: ", " -> 12\n"}, "5\tf.exe: -> 12\n"},
      {"a transformed file", {"5\tf.txt: ", "-> 100 (text) ", " -> 1234\n"}, "5\tf.txt: -> 100 (text) -> 1234\n"},
      {"extracted", {"5\tf: ", "extracted\n"}, "5\tf: extracted\n"},
      {"a name's own blanks", {"5\ta  b : ", "identical\n"}, "5\ta  b : identical\n"},
      {"a fallback's size on a line of its own",
       {"0\te: ", "filter 4 reads 0/13 bytes, skipping\n", " -> 1\n"},
       "0\te: filter 4 reads 0/13 bytes, skipping\n -> 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumex::LineJoiner joiner;
    std::string printed;
    for (const std::string& note : c.notes) printed += joiner.add(note);
    EXPECT_EQ(printed, c.printed);
  }

  // On a terminal the blank after "name:" is written before the progress
  // is drawn after it; the result then joins it without a second one.
  lumex::LineJoiner joiner;
  std::string printed = joiner.add("5\tf: ");
  EXPECT_EQ(printed, "5\tf:");
  printed += joiner.release();
  printed += joiner.add(" -> 12\n");
  EXPECT_EQ(printed, "5\tf: -> 12\n");
}

// Runs in a pipe: no line ends in a blank, the priming says nothing (no
// dots, no empty line, no label), nothing is drawn, and the statistics
// line gives its rate in kB/s and its memory in KiB.
TEST(PipeOutput, LinesAreFitForLogs) {
  ArchiveDir dir;
  dir.write("notes.txt", "The quick brown fox jumps over the lazy dog.\nAnd again, the quick brown fox.\n");
  dir.write("prog.exe", "MZ" + randomBytes(40000, 3));
  dir.write("empty", "");
  ASSERT_EQ(run(dir.path(), {"-1", "L1", "notes.txt", "prog.exe", "empty"}).status, 0);
  dir.write("PLAIN", withoutTrailer(dir.read("L1")));
  ASSERT_EQ(run(dir.path(), {"-1", "-T2", "--segment-size=8K", "S1", "notes.txt", "prog.exe", "empty"}).status, 0);
  ArchiveDir fresh;
  copyFile(dir / "L1", fresh / "L1");
  copyFile(dir / "PLAIN", fresh / "PLAIN");
  copyFile(dir / "S1", fresh / "S1");

  struct Case {
    const ScratchDir* where;
    std::vector<std::string> args;
  } cases[] = {
      {&dir, {"-0", "L0", "notes.txt", "prog.exe", "empty"}},
      {&dir, {"-1", "L1b", "notes.txt", "prog.exe", "empty"}},
      {&fresh, {"L1"}},      // extracts
      {&fresh, {"L1"}},      // compares
      {&fresh, {"-t", "L1"}},
      {&dir, {"PLAIN"}},     // compares, without checksums
      {&dir, {"-t", "PLAIN"}},
      {&dir, {"-1", "-T2", "--segment-size=8K", "S1b", "notes.txt", "prog.exe", "empty"}},
      {&fresh, {"S1"}},  // extracts
      {&fresh, {"S1"}},  // compares
      {&fresh, {"-t", "S1"}},
  };
  const std::regex statistics(
      R"(\d+ -> \d+( \(\d+\.\d{4} bpc\) in \d+\.\d{2} sec \(\d+\.\d{3} kB/s\), \d+ KiB)?)");
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = run(c.where->path(), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find_first_of("\b\r%"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("priming"), std::string::npos) << r.out;
    // The empty file's line is a result like any other.
    EXPECT_EQ(r.out.find("filter"), std::string::npos) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;  // three files and the statistics
    for (const std::string& line : lines) {
      EXPECT_FALSE(line.empty()) << r.out;
      if (line.empty()) continue;
      EXPECT_NE(line.back(), ' ') << "[" << line << "]";
      EXPECT_NE(line.find_first_not_of('.'), std::string::npos) << "[" << line << "]";
      EXPECT_EQ(line.find("  "), std::string::npos) << "[" << line << "]";
    }
    EXPECT_TRUE(std::regex_match(lines.back(), statistics)) << lines.back();
  }

  // A model primed, then one loaded from the cache: neither says a word.
  for (const char* name : {"C1", "C2"}) {
    SCOPED_TRACE(name);
    const RunResult r = run(dir.path(), {"-1", name, "prog.exe"}, withCache(dir / "cache"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("40002\tprog.exe: -> ", 0), 0u) << r.out;
  }
  EXPECT_FALSE(listDirectory(dir / "cache").empty());
}

// -q says nothing of a run that goes well, single-stream or segmented;
// with both streams in one file a fault never lands inside a line.
TEST(PipeOutput, QuietRunsAndWholeLines) {
  ArchiveDir dir;
  dir.write("a.txt", "The quick brown fox jumps over the lazy dog.\n");
  dir.write("b.exe", "MZ" + randomBytes(20000, 5));
  dir.write("empty", "");
  for (const std::vector<std::string>& made : {std::vector<std::string>{"-q", "-1", "one.lx"},
                                               std::vector<std::string>{"-q", "-1", "-T2", "--segment-size=4K", "seg.lx"}}) {
    std::vector<std::string> args = made;
    for (const char* name : {"a.txt", "b.exe", "empty"}) args.push_back(name);
    const RunResult c = run(dir.path(), args);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out + c.err, "") << made.back();
    ArchiveDir out;
    copyFile(dir / made.back(), out / "x.lx");
    for (int pass = 0; pass < 2; pass++) {  // extracts, then compares
      const RunResult x = run(out.path(), {"-q", "x.lx"});
      EXPECT_EQ(x.status, 0) << x.err;
      EXPECT_EQ(x.out + x.err, "") << made.back();
    }
    EXPECT_EQ(out.read("b.exe"), dir.read("b.exe"));
    const RunResult t = run(out.path(), {"-q", "-t", "x.lx"});
    EXPECT_EQ(t.out + t.err, "") << made.back();
  }
  EXPECT_EQ(run(dir.path(), {"-q", "-v", "v.lx", "a.txt"}).err, "Options -q and -v cannot be combined\n");

  // A folder where a stored file goes: its error on a line of its own,
  // then the file's line, whole.
  ArchiveDir blocked;
  copyFile(dir / "one.lx", blocked / "x.lx");
  mkdir((blocked / "a.txt").c_str(), 0755);
  RunOptions together;
  together.inChild = [] { dup2(1, 2); };
  const RunResult r = run(blocked.path(), {"x.lx"}, together);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "a.txt: Is a directory") << r.out;
  EXPECT_EQ(lines[1], "45\ta.txt: skipped") << r.out;
}

// -v adds to a run a line per file with its sizes, and to the listing of
// a segmented archive a line per segment with its packed size.
TEST(PipeOutput, VerboseGivesSizes) {
  ArchiveDir dir;
  dir.write("a.txt", "The quick brown fox jumps over the lazy dog.\n");
  dir.write("b.exe", "MZ" + randomBytes(6000, 7));
  const RunResult r = run(dir.path(), {"-v", "-0", "v.lx", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\ta\.txt: 45 bytes, \d+ in the archive\n)"))) << r.out;

  ASSERT_EQ(run(dir.path(), {"-0", "-T2", "--segment-size=4K", "s.lx", "a.txt", "b.exe"}).status, 0);
  const RunResult plain = run(dir.path(), {"-l", "s.lx"});
  const RunResult listed = run(dir.path(), {"-v", "-l", "s.lx"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> lines = linesOf(listed.out);
  ASSERT_EQ(lines.size(), linesOf(plain.out).size() + 2) << listed.out;
  const std::regex segment(R"(segment [12]: \d+ -> \d+ \(\d+\.\d{4} bpc\))");
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], segment)) << listed.out;
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], segment)) << listed.out;
}

// In a pipe or a file standard output is line-buffered: the line of the
// first file is there while the run still codes the second.
TEST(PipeOutput, EachLineLeavesWhenItEnds) {
  ArchiveDir dir;
  dir.write("small.exe", "MZ small");
  dir.write("big.exe", "MZ" + randomBytes(1500000, 11));  // a few seconds at level 1
  const StartedRun started = start(dir.path(), {"-1", "OUT", "small.exe", "big.exe"});
  std::string seen;
  bool running = false;
  for (int i = 0; i < 3000 && seen.find('\n') == std::string::npos; i++) {
    usleep(10000);
    seen = readFile(started.outPath);
    int wstatus = 0;
    running = waitpid(started.pid, &wstatus, WNOHANG) == 0;
    if (!running) break;
  }
  EXPECT_TRUE(running) << "the run ended before its first line was seen: " << seen;
  EXPECT_EQ(seen.rfind("8\tsmall.exe: -> ", 0), 0u) << seen;
  if (running) {
    // Interrupted, it loses no line it had finished.
    kill(started.pid, SIGINT);
    const RunResult r = finish(started);
    EXPECT_EQ(r.out.substr(0, seen.find('\n') + 1), seen.substr(0, seen.find('\n') + 1));
    EXPECT_FALSE(dir.exists("OUT"));
  }
}

// A plain archive (no checksums) cut inside the coded data of its second
// file, at level 0 and level 1: the file before the cut is extracted and
// said to be unverifiable, the file the data ends in is named and not
// written, the file after it is named as missing, and the run fails. No
// word guesses who made the archive.
TEST(CutArchive, NamesItsIncompleteAndMissingFiles) {
  for (const char* level : {"-0", "-1"}) {
    SCOPED_TRACE(level);
    ArchiveDir dir;
    const std::string a = "MZ first", b = "MZ" + randomBytes(40000, 5), c = "MZ third";
    dir.write("a.exe", a);
    dir.write("b.exe", b);
    dir.write("c.exe", c);
    ASSERT_EQ(run(dir.path(), {level, "FULL", "a.exe", "b.exe", "c.exe"}).status, 0);
    const std::string plain = withoutTrailer(dir.read("FULL"));
    const size_t dataStart = plain.find('\x1a') + 1;
    // b.exe takes nearly all of the coded data: its middle is inside it.
    const std::string cut = plain.substr(0, dataStart + (plain.size() - dataStart) / 2);

    ArchiveDir restore;
    restore.write("OUT", cut);
    RunResult r = run(restore.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    // No statistics line: the run did not read the archive to its end.
    EXPECT_EQ(r.out,
              "OUT holds no checksums: its files cannot be verified\n"
              "8\ta.exe: extracted, not verifiable\n"
              "40002\tb.exe: incomplete, not extracted\n"
              "8\tc.exe: missing, not extracted\n");
    EXPECT_EQ(r.err, "OUT: the archive is cut short: its coded data ends inside b.exe\n");
    EXPECT_EQ(restore.read("a.exe"), a);
    EXPECT_FALSE(restore.exists("b.exe"));
    EXPECT_FALSE(restore.exists("c.exe"));

    r = run(restore.path(), {"-t", "OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "OUT holds no checksums: its files cannot be verified\n"
              "8\ta.exe: decoded\n"
              "40002\tb.exe: incomplete\n"
              "8\tc.exe: missing\n");
    EXPECT_EQ(r.err, "OUT: the archive is cut short: its coded data ends inside b.exe\n");
    for (const std::string& text : {r.out, r.err}) EXPECT_EQ(text.find("writer"), std::string::npos) << text;
  }
}

}  // namespace
