// The command line, the archive header and the per-file operations, seen
// from outside: exact messages, exit statuses and archive bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

using namespace lumex_test;

namespace {

TEST(CommandLine, UsageWithoutArguments) {
  ScratchDir dir;
  RunResult r = run(dir.path(), {}, withNullInput());
  EXPECT_EQ(r.status, 0);
  // Two banner lines, then the fixed lines (others may come between them),
  // ending in two line feeds.
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GT(lines.size(), 2u) << r.out;
  EXPECT_EQ(missingInOrder({lines.begin() + 2, lines.end()}, kFixedUsageLines), "") << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST(CommandLine, BadOptionsAreRejected) {
  struct Case {
    std::string option, message;
  } cases[] = {
      {"-x", "Bad option -x (use -0 to -9)\n"},
      {"-", "Bad option -  (use -0 to -9)\n"},
      {"-\x01", "Bad option -  (use -0 to -9)\n"},
      {"-\xe9", "Bad option -  (use -0 to -9)\n"},
      {"-a9", "Bad option -a (use -0 to -9)\n"},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    RunResult r = run(dir.path(), {c.option, "OUT", "x"});
    EXPECT_EQ(r.status, 1) << c.option;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.exists("OUT"));
  }
}

TEST(CommandLine, FurtherOptionCharactersAreIgnored) {
  ArchiveDir dir;
  dir.write("a", "abc");
  RunResult r = run(dir.path(), {"-07", "OUT", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("OUT").substr(0, 11), "lumex -c0\r\n");
}

// The stored bytes of a level-0 archive: magic line, header lines in key
// order, 0x1A, then per file the type byte and the data.
TEST(ArchiveFormat, LevelZeroHeaderBytes) {
  ArchiveDir dir;
  dir.write("bin.exe", std::string("MZ\0\x01", 4));
  dir.write("other.exe", std::string("MZab", 4));
  RunResult r = run(dir.path(), {"-0", "OUT", "bin.exe", "other.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string archive = dir.read("OUT");
  EXPECT_EQ(withoutTrailer(archive), std::string("lumex -0\r\n4\tbin.exe\r\n4\tother.exe\r\n\x1a"
                                                 "\x02MZ\0\x01\x02MZab",
                                                 45));
  const Trailer trailer = readTrailer(archive);
  ASSERT_TRUE(trailer.wellFormed);
  EXPECT_EQ(trailer.files, (std::vector<uint64_t>{checksumOf(std::string("MZ\0\x01", 4)), checksumOf("MZab")}));
  EXPECT_EQ(trailer.training, trainingChecksum(ArchiveDir::defaultTraining()));
}

// A create with nothing to store (no names, or none that can be opened)
// makes no archive, so a mistyped archive name given alone leaves nothing.
TEST(ArchiveFormat, NothingToStoreCreatesNoArchive) {
  struct Case {
    std::vector<std::string> args;
    std::string input, err;
  } cases[] = {
      {{"-0", "OUT"}, "\n", "OUT: no file to store, so no archive is created\n"},
      {{"OUT"}, "", "OUT: no file to store, so no archive is created\n"},
      {{"-0", "OUT", "missing"}, "",
       "missing: No such file or directory\nOUT: no file to store, so no archive is created\n"},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    RunOptions options;
    options.input = c.input;
    RunResult r = run(dir.path(), c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"to_train_models.dic"});
  }
}

TEST(ArchiveFormat, MagicLineCarriesTheLevel) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  ASSERT_EQ(run(dir.path(), {"-3", "OUT", "a.exe"}).status, 0);
  EXPECT_EQ(withoutTrailer(dir.read("OUT")).substr(0, 20), "lumex -3\r\n2\ta.exe\r\n\x1a");
}

// A magic line whose last character is not a digit is read at level 4: an
// archive made at level 4 still restores when its level character is a
// letter.
TEST(ArchiveFormat, NonDigitLevelReadsAsFour) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ" + randomBytes(100, 7));
  ASSERT_EQ(run(dir.path(), {"-4", "OUT", "a.exe"}).status, 0);
  std::string archive = withoutTrailer(dir.read("OUT"));  // as an earlier writer made it
  archive[7] = 'q';
  dir.write("OUT", archive);
  RunResult r = run(dir.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("identical"), std::string::npos) << r.out;
}

// A level-0 round trip of many kinds of files, with names from the command
// line and from standard input.
TEST(RoundTrip, LevelZeroManyFiles) {
  ArchiveDir dir;
  std::vector<std::string> files = {"binary.bin", "empty", "prog.exe", "text.txt"};
  dir.write("binary.bin", randomBytes(70000, 1));
  dir.write("empty", "");
  dir.write("prog.exe", "MZ" + randomBytes(3000, 2));
  dir.write("text.txt", "hello world\r\nsecond line\n");
  RunOptions stdinNames;
  stdinNames.input = "binary.bin\r\nempty\nprog.exe\ntext.txt\ntext.txt\n\nignored\n";
  RunResult r = run(dir.path(), {"-0", "OUT"}, stdinNames);
  ASSERT_EQ(r.status, 0) << r.err;

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& f : files) EXPECT_EQ(restore.read(f), dir.read(f)) << f;
  // The name given twice is stored twice: created first, then compared.
  std::string lines = withoutProgress(r.out);
  EXPECT_NE(lines.find("text.txt: extracted\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("text.txt: identical\n"), std::string::npos) << lines;
}

TEST(Compare, ReportsTheFirstDifference) {
  struct Case {
    std::string onDisk, expected;
  } cases[] = {
      {"0123456789", "identical\n"},
      {"01234X6789", "differ at 5: file=88 archive=53\n"},
      {"0123456789+", "file is longer\n"},
      {"0123", "differ at 4: file=-1 archive=52\n"},
  };
  ArchiveDir dir;
  dir.write("f.exe", "0123456789");
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "f.exe"}).status, 0);
  for (const Case& c : cases) {
    dir.write("f.exe", c.onDisk);
    RunResult r = run(dir.path(), {"OUT", "f.exe"});
    EXPECT_EQ(r.status, c.expected == "identical\n" ? 0 : 1) << r.err;
    EXPECT_EQ(fileLines(r.out), "10\tf.exe: " + c.expected + "No more files to extract\n");
  }
}

// A stored file that runs past the end of the archive is reported and not
// written, at any declared size.
TEST(Extract, StoredFileRunningPastTheEndIsTruncation) {
  for (std::string size : {"4", "2147483647"}) {
    ArchiveDir dir;
    dir.write("OUT", "lumex -0\r\n" + size + "\ta\r\n\x1a" + std::string("\x00xy", 3));
    RunResult r = run(dir.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "OUT: the archive is cut short: its coded data ends inside a\n");
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"OUT", "to_train_models.dic"}));
  }
}

TEST(Extract, HeaderLineRules) {
  ArchiveDir dir;
  // A line without TAB has an empty name (refused: skipped); an unreadable
  // number is 0.
  dir.write("OUT", std::string("lumex -0\r\n3\r\nxx\tb\r\n2\tc\r\n\x1a\x00\x31\x32\x33\x00\x00\x41\x42", 33));
  RunResult r = run(dir.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ": refused, the name is empty\n");
  EXPECT_EQ(dir.read("b"), "");
  EXPECT_EQ(dir.read("c"), "AB");
  EXPECT_EQ(fileLines(r.out),
            "OUT holds no checksums: its files cannot be verified\n"
            "3\t: skipped\n0\tb: extracted, not verifiable\n2\tc: extracted, not verifiable\n");
}

TEST(Failures, ArchiveCannotBeCreated) {
  ArchiveDir dir;
  dir.write("a", "a");
  RunResult r = run(dir.path(), {"-0", "no/such/dir/OUT", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no/such/dir/OUT: No such file or directory\n");
}

TEST(Failures, MissingListedFileIsLeftOut) {
  ArchiveDir dir;
  dir.write("a.exe", "MZa");
  RunResult r = run(dir.path(), {"-0", "OUT", "missing", "a.exe"});
  EXPECT_EQ(r.status, 1);  // the archive is made, but not of every file
  EXPECT_EQ(r.err, "missing: No such file or directory\n");
  EXPECT_EQ(withoutTrailer(dir.read("OUT")), std::string("lumex -0\r\n3\ta.exe\r\n\x1a\x02MZa", 24));
}

TEST(Failures, NotAnArchive) {
  for (std::string content : {std::string(""), std::string("lumex 4\r\n"), std::string("hello\n\x1a")}) {
    ArchiveDir dir;
    dir.write("OUT", content);
    RunResult r = run(dir.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "OUT: not a lumex file\nto create an archive of it: lumex OUT.lx OUT\n");
  }
}

TEST(Failures, IncompleteHeader) {
  ArchiveDir dir;
  dir.write("OUT", "lumex -0\r\n5\ta\r\n");
  RunResult r = run(dir.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Archive OUT is incomplete\n");
  EXPECT_FALSE(dir.exists("a"));
}

TEST(Failures, MissingTrainingFile) {
  ProgramWithoutData program;
  ScratchDir dir;
  dir.write("a.exe", "MZ");
  // The system error for the name, then every place searched, in order.
  const std::string message = "to_train_models.dic: No such file or directory\n"
                              "The training file was looked for in:\n"
                              "  ./ (the working directory)\n"
                              "  " + program.data() + "/ (LUMEX_DATA)\n"
                              "  " + program.home() + "/./ (beside the program)\n";
  RunResult r = run(dir.path(), {"-0", "OUT", "a.exe"}, program.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  // The failed create leaves no archive, not even a temporary one.
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"a.exe"});
  dir.write("to_train_models.dic", "");
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.exe"}, program.options()).status, 0);
  std::remove((dir / "to_train_models.dic").c_str());
  std::remove((dir / "a.exe").c_str());
  r = run(dir.path(), {"OUT"}, program.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  EXPECT_FALSE(dir.exists("a.exe"));
}

// Priming writes nowhere: a file of the user's under the name the priming
// output once had is neither replaced nor removed, by a create, an
// extraction or a compare, and no run leaves a file of its own.
TEST(Priming, CreatesNoFile) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  dir.write("tmp_korvantmp.dic", "the user's own");
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "a.exe"}).status, 0);
  std::remove((dir / "a.exe").c_str());
  ASSERT_EQ(run(dir.path(), {"OUT"}).status, 0);
  RunResult r = run(dir.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a.exe: identical"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("tmp_korvantmp.dic"), "the user's own");
  std::remove((dir / "tmp_korvantmp.dic").c_str());
  ASSERT_EQ(run(dir.path(), {"OUT"}).status, 0);
  EXPECT_FALSE(dir.exists("tmp_korvantmp.dic"));
}

// Sizes are measured with 64-bit offsets; the 2 GB total stays the limit.
// After the header's own message, the way past the limit.
const char kPastTwoGigabytes[] =
    "File sizes must total less than 2 gigabytes in one stream; with -T (for example -T0, a thread per core) "
    "the archive is written in segments and has no such limit\n";

TEST(Failures, TwoGigabyteLimit) {
  ArchiveDir dir;
  dir.write("small", "abc");
  ASSERT_EQ(truncate((dir / "small").c_str(), 3), 0);
  dir.write("big", "");
  ASSERT_EQ(truncate((dir / "big").c_str(), int64_t{1} << 31), 0);
  RunResult r = run(dir.path(), {"-0", "OUT", "small", "big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("File sizes must total less than 2 gigabytes\n") + kPastTwoGigabytes);
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"big", "small", "to_train_models.dic"}));

  ASSERT_EQ(truncate((dir / "big").c_str(), (int64_t{1} << 31) - 3), 0);
  std::remove((dir / "OUT").c_str());
  r = run(dir.path(), {"-0", "OUT", "small", "big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("File sizes must total less than 2 gigabytes\n") + kPastTwoGigabytes);
}

TEST(Failures, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  RunOptions limited;
  limited.addressSpaceLimit = 200L << 20;  // level 9's history alone is 256 MiB
  RunResult r = run(dir.path(), {"-9", "OUT", "a.exe"}, limited);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Out of memory\n");
}

// A file that disappears between the header and its compression ends the
// run. The training file is a pipe, so the run waits after the header until
// the test has removed the input.
TEST(Failures, FileVanishesBeforeCompression) {
  ArchiveDir dir;
  std::remove((dir / "to_train_models.dic").c_str());
  ASSERT_EQ(mkfifo((dir / "to_train_models.dic").c_str(), 0644), 0);
  dir.write("a.exe", "MZ");
  std::thread feeder([&] {
    waitForHeader(dir.path(), "OUT");
    std::remove((dir / "a.exe").c_str());
    FILE* pipe = std::fopen((dir / "to_train_models.dic").c_str(), "wb");
    if (pipe) std::fclose(pipe);
  });
  RunResult r = run(dir.path(), {"-0", "OUT", "a.exe"});
  feeder.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.exe: No such file or directory\n");
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"to_train_models.dic"});
}

TEST(Failures, StoredFileCannotBeCreated) {
  ArchiveDir dir;
  dir.write("f", "a file where a folder would be");
  dir.write("OUT", std::string("lumex -0\r\n2\tf/a\r\n2\tb\r\n\x1a\x00xy\x00zw", 29));
  RunResult r = run(dir.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "f/a: Not a directory\n");
  EXPECT_EQ(dir.read("b"), "zw");
  EXPECT_EQ(fileLines(r.out), "OUT holds no checksums: its files cannot be verified\n"
                              "2\tf/a: skipped\n2\tb: extracted, not verifiable\n");
}

// The archive is written through one handle from start to end, so an umask
// that leaves it unreadable does not stop the run; it gets the permissions
// a plain create would give.
TEST(Failures, ArchivePermissionsFollowTheUmask) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  RunOptions options;
  options.inChild = [] {
    umask(0277);
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
  };
  RunResult r = run(dir.path(), {"-0", "OUT", "a.exe"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "OUT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

}  // namespace
