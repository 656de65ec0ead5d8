// The strict command line (options before the archive's name, "--", names
// that begin with '-'), standard input stored with "-", the stored files
// written to standard output with -c, and --force over changed files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace lumex_test;

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// Runs a shell command in dir, with LUMEX standing for the program.
RunResult shell(const std::string& dir, const std::string& command) {
  RunOptions options = withNullInput();
  options.program = "/bin/sh";
  return run(dir, {"-c", "LUMEX='" + binaryPath() + "'; " + command}, options);
}

// The stored files of an archive in stored order, from its listing (the
// last field of every line with a TAB; folders and links left out).
std::vector<std::string> storedNames(const std::string& dir, const std::string& archive) {
  const RunResult r = run(dir, {"-l", archive}, withNullInput());
  std::vector<std::string> names;
  size_t at = 0;
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    const size_t typeTab = line.rfind('\t', tab - 1);
    const std::string type = typeTab == std::string::npos ? "" : line.substr(typeTab + 1, tab - typeTab - 1);
    if (type != "folder" && type != "link") names.push_back(line.substr(tab + 1));
  }
  return names;
}

// Each command line with the start of its message on the error stream and
// its status; none of the failing ones may create anything.
TEST(StrictCommandLine, MessagesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the error stream
  } cases[] = {
      {{"-4", "-6", "a.lx", "f"}, 1, "Options -4 and -6 cannot be combined: give one level\n"},
      {{"a.lx", "-6", "f"}, 1, "-6: options go before the archive's name; after -- it is a file name\n"},
      {{"a.lx", "f", "--force"}, 1, "--force: options go before the archive's name"},
      {{"--threads"}, 1, "Bad option --threads: it needs a number of threads (--threads=N)\n"},
      {{"--threads", "a.lx", "f"}, 1, "Bad option --threads: it needs a number"},
      {{"--memory", "a.lx", "f"}, 1, "Bad option --memory: it needs a size"},
      {{"--stdin-name", "a.lx", "-"}, 1, "Bad option --stdin-name: it needs a name"},
      {{"--stdin-name=", "a.lx", "-"}, 1, "Bad option --stdin-name=: it needs a name"},
      {{"--frobnicate", "a.lx", "f"}, 1, "Bad option --frobnicate (lumex --help lists the options)\n"},
      {{"-T", "x", "a.lx", "f"}, 1, "-T needs a number of threads"},
      {{"--", "-x", "f"}, 1, "-x: an archive name that begins with '-' is refused; write ./-x\n"},
      {{"-0", "--", "-", "f"}, 1, "-: an archive name that begins with '-' is refused; write ./-\n"},
      {{"-l", "-t", "OUT"}, 1, "Options -l and -t cannot be combined\n"},
      {{"-c", "-l", "OUT"}, 1, "Options -c and -l cannot be combined\n"},
      {{"--stdout", "-t", "OUT"}, 1, "Options --stdout and -t cannot be combined\n"},
      {{"-x", "a.lx"}, 1, "Bad option -x (use -0 to -9)\n"},
      {{"-"}, 1, "Bad option -  (use -0 to -9)\n"},
      {{"a.lx", "-", "f", "-"}, 1, "- (standard input) can be given only once\n"},
      {{"--stdin-name=n", "a.lx", "f"}, 1, "--stdin-name names standard input"},
      {{"-c", "none.lx"}, 1, "none.lx: No such file or directory\n"},
      {{"-c", "f"}, 1, "f: not a lumex file\n"},
      // Options in any order before the name; after "--" a name may begin
      // with '-'.
      {{"-T", "1", "-0", "a.lx", "f"}, 0, ""},
      {{"--force", "--threads=1", "-0", "a.lx", "--", "-6", "f"}, 0, ""},
      {{"-0", "--stdin-name=from-input", "a.lx", "f", "-"}, 0, ""},
      {{"-07x", "a.lx", "f"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ArchiveDir dir;
    dir.write("f", "some text\n");
    dir.write("-6", "a file named -6\n");
    dir.write("OUT", "");
    const std::vector<std::string> before = listDirectory(dir.path());
    RunOptions options = withNullInput();
    options.input = "";
    const RunResult r = run(dir.path(), c.args, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(listDirectory(dir.path()), before);
    } else {
      EXPECT_TRUE(dir.exists("a.lx"));
    }
  }
}

TEST(StrictCommandLine, NamesAfterDoubleDashAndStandardInputAreStored) {
  ArchiveDir dir;
  dir.write("f", "some text\n");
  dir.write("-6", "a file named -6\n");
  RunOptions fed;
  fed.input = "fed in\n";
  ASSERT_EQ(run(dir.path(), {"-0", "a.lx", "--", "-6", "f"}).status, 0);
  EXPECT_EQ(storedNames(dir.path(), "a.lx"), (std::vector<std::string>{"-6", "f"}));
  const RunResult named = run(dir.path(), {"-0", "--stdin-name=docs/input.txt", "b.lx", "-"}, fed);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(storedNames(dir.path(), "b.lx"), (std::vector<std::string>{"docs/input.txt"}));
  // The spooled input leaves nothing behind.
  EXPECT_EQ(listDirectory(dir.path()),
            (std::vector<std::string>{"-6", "a.lx", "b.lx", "f", "to_train_models.dic"}));
  ArchiveDir out;
  ASSERT_EQ(run(out.path(), {dir / "b.lx"}, withNullInput()).status, 0);
  EXPECT_EQ(out.read("docs/input.txt"), "fed in\n");
  // A name that extraction would refuse is refused for standard input too.
  const RunResult refused = run(dir.path(), {"-0", "--stdin-name=../up", "c.lx", "-"}, fed);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("../up: cannot be the stored name of standard input"), std::string::npos) << refused.err;
  EXPECT_FALSE(dir.exists("c.lx"));
}

TEST(StrictCommandLine, NoArgumentsWithInputFedIn) {
  ScratchDir dir;
  RunOptions fed;
  fed.input = "data meant for an archive\n";
  const RunResult r = run(dir.path(), {}, fed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("To compress:\n"), std::string::npos);
  const RunResult piped = shell(dir.path(), "echo data | \"$LUMEX\"");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  // -c without an archive's name: the usage, but not where the bytes go.
  const RunResult bare = run(dir.path(), {"-c"}, withNullInput());
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("To compress:\n"), std::string::npos);
  // Nothing to read (/dev/null, an empty file, a pipe closed without a
  // byte): the usage as always, on standard output with status 0.
  const RunResult null = run(dir.path(), {}, withNullInput());
  EXPECT_EQ(null.status, 0);
  EXPECT_NE(null.out.find("To compress:\n"), std::string::npos);
  const RunResult empty = run(dir.path(), {});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("To compress:\n"), std::string::npos);
  const RunResult closed = shell(dir.path(), "true | \"$LUMEX\"");
  EXPECT_EQ(closed.status, 0);
  EXPECT_NE(closed.out.find("To compress:\n"), std::string::npos);
}

TEST(StrictCommandLine, AFileThatIsNoArchiveGetsTheCreationHint) {
  ArchiveDir dir;
  dir.write("notes.txt", "some notes\n");
  RunResult r = run(dir.path(), {"notes.txt"}, withNullInput());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "notes.txt: not a lumex file\nto create an archive of it: lumex notes.lx notes.txt\n");
  dir.write("notes.lx", "taken");
  r = run(dir.path(), {"notes.txt"}, withNullInput());
  EXPECT_EQ(r.err, "notes.txt: not a lumex file\nto create an archive of it: lumex notes-2.lx notes.txt\n");
  // Only for a single argument: listing it names no way to create.
  r = run(dir.path(), {"-l", "notes.txt"}, withNullInput());
  EXPECT_EQ(r.err, "notes.txt: not a lumex file\n");
}

// A tree through tar and back: tar's stream stored from standard input,
// then written by -c into tar in another folder.
TEST(Pipes, TarBothWaysRestoresTheTree) {
  for (const char* level : {"-0", "-2"}) {
    SCOPED_TRACE(level);
    ArchiveDir dir;
    ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tree/sub").c_str(), 0755), 0);
    dir.write("tree/a.txt", "The quick brown fox jumps over the lazy dog.\n");
    dir.write("tree/sub/data.bin", randomBytes(30000, 7));
    dir.write("tree/sub/empty", "");
    ASSERT_EQ(shell(dir.path(), "tar cf tree.tar tree").status, 0);
    const RunResult in = shell(dir.path(), std::string("tar cf - tree | \"$LUMEX\" ") + level + " x.lx -");
    ASSERT_EQ(in.status, 0) << in.err;

    ArchiveDir elsewhere;
    const RunResult c = shell(elsewhere.path(), "\"$LUMEX\" -c '" + (dir / "x.lx") + "' > out.tar");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "");
    EXPECT_NE(c.err.find("-: written\n"), std::string::npos) << c.err;
    EXPECT_EQ(elsewhere.read("out.tar"), dir.read("tree.tar"));
    const RunResult out = shell(elsewhere.path(), "\"$LUMEX\" -c '" + (dir / "x.lx") + "' | tar xf -");
    ASSERT_EQ(out.status, 0) << out.err;
    for (const char* name : {"tree/a.txt", "tree/sub/data.bin", "tree/sub/empty"}) {
      EXPECT_EQ(elsewhere.read(name), dir.read(name)) << name;
    }
  }
}

TEST(Pipes, StandardOutputThatIsATerminalIsRefused) {
  ArchiveDir dir;
  dir.write("f", "x");
  ASSERT_EQ(run(dir.path(), {"-0", "a.lx", "f"}).status, 0);
  RunOptions options = withNullInput();
  options.inChild = [] {
    // A pseudo-terminal as standard output.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(125);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(125);
    dup2(slave, 1);
  };
  const RunResult r = run(dir.path(), {"-c", "a.lx"}, options);
  ASSERT_NE(r.status, 125) << "no pseudo-terminal";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumex: standard output is a terminal; redirect it or use a pipe\n");
}

// -c writes a file only once it is verified, and nothing after a file
// that fails: what reaches standard output is always a verified start.
TEST(Pipes, DamagedArchiveWritesNothingUnverified) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ first file");
  dir.write("b.exe", "MZ second file");
  dir.write("c.exe", "MZ third file");
  ASSERT_EQ(run(dir.path(), {"-0", "good.lx", "a.exe", "b.exe", "c.exe"}).status, 0);
  const std::string archive = dir.read("good.lx");
  const std::vector<std::string> order = storedNames(dir.path(), "good.lx");
  ASSERT_EQ(order.size(), 3u);
  const size_t data = archive.find('\x1a') + 1;
  struct Case {
    const char* what;
    std::string archive;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"intact", archive, 0, dir.read(order[0]) + dir.read(order[1]) + dir.read(order[2]), ""},
      // Level 0: each file is its type byte and its bytes.
      {"the second file damaged", archive, 1, dir.read(order[0]), "checksum mismatch, not extracted"},
      {"the first file damaged", archive, 1, "", "checksum mismatch, not extracted"},
      {"no checksums", withoutTrailer(archive), 0,
       dir.read(order[0]) + dir.read(order[1]) + dir.read(order[2]), "could not be verified"},
  };
  cases[1].archive[data + 1 + 13 + 1 + 3] ^= 1;
  cases[2].archive[data + 3] ^= 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("x.lx", c.archive);
    const RunResult r = shell(dir.path(), "\"$LUMEX\" -c x.lx > out");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.read("out"), c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A cut archive: the file cut short is not written, nor what follows.
  dir.write("x.lx", withoutTrailer(archive).substr(0, data + 20));
  const RunResult cut = shell(dir.path(), "\"$LUMEX\" -c x.lx > out");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(dir.read("out"), dir.read(order[0]));
}

TEST(Pipes, SegmentedArchiveThroughStandardOutput) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  for (int i = 0; i < 4; i++) dir.write("d/f" + std::to_string(i) + ".txt", randomBytes(9000 + 1000 * i, i + 1));
  const RunResult made = run(dir.path(), {"-0", "-T", "2", "--segment-size=4K", "s.lx", "d"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_NE(made.out.find("segments on"), std::string::npos) << made.out;
  const std::vector<std::string> order = storedNames(dir.path(), "s.lx");
  ASSERT_EQ(order.size(), 4u);
  std::string expected;
  for (size_t i = 0; i < 4; i++) expected += dir.read(order[i]);
  const RunResult r = shell(dir.path(), "\"$LUMEX\" -T 2 -c s.lx > out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out"), expected);
}

// Extraction over existing files: compared only, unless --force replaces
// the ones that differ after the stored bytes are verified.
TEST(Force, ReplacesChangedFilesAndLeavesIdenticalOnes) {
  for (const bool segmented : {false, true}) {
    SCOPED_TRACE(segmented ? "segmented" : "single stream");
    ArchiveDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    dir.write("d/same.txt", randomBytes(6000, 3));
    dir.write("d/changed.txt", randomBytes(6000, 4));
    std::vector<std::string> args = {"-0", "a.lx", "d"};
    if (segmented) args = {"-0", "-T", "2", "--segment-size=4K", "a.lx", "d"};
    ASSERT_EQ(run(dir.path(), args).status, 0);
    const std::string stored = dir.read("d/changed.txt");
    dir.write("d/changed.txt", "edited since");
    const ino_t same = inodeOf(dir / "d/same.txt");

    RunResult r = run(dir.path(), {"a.lx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("d/changed.txt"), "edited since");

    r = run(dir.path(), {"--force", "a.lx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d/changed.txt: replaced"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("d/same.txt: identical"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("d/changed.txt"), stored);
    EXPECT_EQ(inodeOf(dir / "d/same.txt"), same);
    EXPECT_EQ(listDirectory(dir / "d"), (std::vector<std::string>{"changed.txt", "same.txt"}));
  }
}

TEST(Force, ADamagedStoredFileReplacesNothing) {
  ArchiveDir dir;
  dir.write("f.exe", "MZ the stored bytes");
  ASSERT_EQ(run(dir.path(), {"-0", "a.lx", "f.exe"}).status, 0);
  std::string archive = dir.read("a.lx");
  archive[archive.find('\x1a') + 5] ^= 1;
  dir.write("a.lx", archive);
  dir.write("f.exe", "MZ edited");
  const RunResult r = run(dir.path(), {"--force", "a.lx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("checksum mismatch"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("f.exe"), "MZ edited");
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"a.lx", "f.exe", "to_train_models.dic"}));
}

}  // namespace
