// Names from the command line, standard input, the file system and the
// archive header: what is stored, what comes back, what is refused, and
// how names are printed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/printable_name.h"
#include "archive/files/names_to_store.h"
#include "test_support.h"
#include "common/printable_name.h"

using namespace lumex_test;

namespace {

// Every file below a folder, as "relative/path=contents", sorted; folders
// and links are listed with a trailing "/" or "@".
std::vector<std::string> tree(const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> out;
  DIR* d = opendir((root + "/" + prefix).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    struct stat st;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      out.push_back(rel + "@");
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
      for (const std::string& below : tree(root, rel + "/")) out.push_back(below);
    } else {
      out.push_back(rel + "=" + readFile(root + "/" + rel));
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Stored names that lead outside, or through links: each is refused with a
// message naming it, its data is skipped so the next file still comes out
// right, nothing outside is created, changed or read, and the run exits 1.
TEST(Confinement, HostileStoredNames) {
  ScratchDir outer;
  ASSERT_EQ(mkdir((outer / "outside").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outer / "work").c_str(), 0755), 0);
  outer.write("outside/secret", "SECRET");
  const std::string work = outer / "work";
  copyFile(goldenDir() + "/model/train10k.txt", work + "/to_train_models.dic");
  ASSERT_EQ(symlink("../outside", (work + "/link").c_str()), 0);
  ASSERT_EQ(symlink("../outside/planted", (work + "/dang").c_str()), 0);
  ASSERT_EQ(symlink("../outside/secret", (work + "/flink").c_str()), 0);
  const std::string absolute = outer / "outside/abs";
  const std::string absoluteSecret = outer / "outside/secret";

  struct Case {
    std::string name, message;
  } cases[] = {
      {"link/x", "link/x: refused, a symbolic link in the way is not followed"},     // symlinked folder
      {"dang", "dang: refused, a symbolic link in the way is not followed"},         // dangling final link
      {absolute, absolute + ": refused, an absolute name leads outside the working directory"},
      {"a/../../x", "a/../../x: refused, a '..' component leads outside the working directory"},
      // Names of files that exist outside: comparing would read them.
      {absoluteSecret, absoluteSecret + ": refused, an absolute name leads outside the working directory"},
      {"../outside/secret", "../outside/secret: refused, a '..' component leads outside the working directory"},
      {"flink", "flink: refused, a symbolic link in the way is not followed"},
      {"link/secret", "link/secret: refused, a symbolic link in the way is not followed"},
  };
  std::string header = "lumex -0\r\n", data;
  for (const Case& c : cases) {
    header += "6\t" + c.name + "\r\n";
    data += std::string(1, '\0') + "SECRET";  // equal to the secret: a compare would say identical
  }
  header += "2\tok.txt\r\n\x1a";
  data += std::string("\0ok", 3);
  writeFile(work + "/OUT", header + data);
  const std::vector<std::string> outsideBefore = tree(outer / "outside");

  RunResult r = run(work, {"OUT"});
  EXPECT_EQ(r.status, 1);
  std::string expectedErr,
      expectedOut = "OUT holds no checksums: its files cannot be verified\n";
  for (const Case& c : cases) {
    expectedErr += c.message + "\n";
    expectedOut += "6\t" + c.name + ": skipped\n";
  }
  EXPECT_EQ(r.err, expectedErr);
  EXPECT_EQ(fileLines(r.out), expectedOut + "2\tok.txt: extracted, not verifiable\n");
  EXPECT_EQ(readFile(work + "/ok.txt"), "ok");
  EXPECT_EQ(tree(outer / "outside"), outsideBefore);
  EXPECT_EQ(tree(work), (std::vector<std::string>{"OUT=" + header + data, "dang@", "flink@", "link@", "ok.txt=ok",
                                                  "to_train_models.dic=" + ArchiveDir::defaultTraining()}));
}

// A header that cannot be read as written ends the run before any file is
// touched: a line too long to read back whole (its end would pass for a
// hidden entry), a negative size, sizes that total 2 GB or more.
TEST(DamagedHeader, EndsTheRunBeforeAnyFile) {
  struct Case {
    std::string lines, damage;
  } cases[] = {
      {"1\tfirst\r\n5\t" + std::string(600, 'a') + "\t2\thidden\r\n", "a line longer than 511 bytes"},
      {"1\tfirst\r\n-5\tneg\r\n", "a negative file size"},
      {"1\tfirst\r\n-1\tError: over 2 GB\r\n", "a negative file size"},
      {"1\tfirst\r\n2147483647\tbig\r\n", "file sizes totalling 2 gigabytes or more"},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    dir.write("OUT", "lumex -0\r\n" + c.lines + "\x1a" + std::string("\0x\0hidden", 9));
    RunResult r = run(dir.path(), {"OUT"});
    EXPECT_EQ(r.status, 1) << c.damage;
    EXPECT_EQ(r.err, "Archive OUT has a damaged header: " + c.damage + "\n");
    EXPECT_EQ(withoutProgress(r.out), "");  // found before the model is primed
    EXPECT_FALSE(dir.exists("first"));
    EXPECT_FALSE(dir.exists("hidden"));
  }
  // A magic line too long to read whole is no magic line.
  ArchiveDir dir;
  dir.write("OUT", "lumex -" + std::string(600, '0') + "\r\n1\ta\r\n\x1a\0a");
  RunResult r = run(dir.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OUT: not a lumex file\nto create an archive of it: lumex OUT.lx OUT\n");
}

// Names given at create that the header could not carry back, or that
// could never be extracted below a working directory: refused with a
// message (or, for a leading '/', rewritten), while the other files of the
// run are stored and restored.
TEST(CreateNames, RefusedOrRewritten) {
  ScratchDir outer;
  ASSERT_EQ(mkdir((outer / "work").c_str(), 0755), 0);
  const std::string work = outer / "work";
  copyFile(goldenDir() + "/model/train10k.txt", work + "/to_train_models.dic");
  auto put = [&](const std::string& name, const std::string& data) { writeFile(work + "/" + name, data); };
  // A path of more than 511 bytes, made of folders within the file system's
  // limit per component.
  const std::string longFolder = std::string(200, 'd') + "/" + std::string(200, 'e');
  ASSERT_EQ(mkdir((work + "/" + longFolder.substr(0, 200)).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((work + "/" + longFolder).c_str(), 0755), 0);
  const std::string longName = longFolder + "/" + std::string(150, 'f');
  ASSERT_GT(longName.size(), 511u);
  // Barely fits: with its size "1" and the TAB the header line is 511.
  const std::string fitting = longFolder + "/" + std::string(509 - longFolder.size() - 1, 'g');
  ASSERT_EQ(fitting.size(), 509u);
  outer.write("up.txt", "up");
  const std::string absolute = work + "/abs.txt";
  const std::string absoluteStored = absolute.substr(1);

  struct Case {
    std::string given, message;  // message "" : stored without one
    std::string restored;        // the name it comes back under, "" : not stored
  } cases[] = {
      {"cr\rname", "cr\\x0Dname: a CR in the name cannot be stored in the archive header, left out", ""},
      {"lf\nname", "lf\\x0Aname: an LF in the name cannot be stored in the archive header, left out", ""},
      {"eof\x1aname", "eof\\x1Aname: the byte 0x1A in the name cannot be stored in the archive header, left out", ""},
      {longName, longName + ": a name longer than 511 bytes cannot be stored in the archive header, left out", ""},
      {fitting, "", fitting},
      {absolute, absolute + ": removing leading '/'", absoluteStored},
      {"../up.txt", "../up.txt: a '..' component would lead outside the working directory at extraction, left out",
       ""},
      {"plain.txt", "", "plain.txt"},
      // Reported when the header is written, after the others.
      {fitting + "g", fitting + "g: a name this long cannot be stored in the archive header, left out", ""},
  };
  std::vector<std::string> args = {"-0", "OUT"};
  std::string expectedErr;
  for (const Case& c : cases) {
    if (c.given[0] != '/' && c.given.compare(0, 3, "../") != 0) put(c.given, "1");
    args.push_back(c.given);
    if (!c.message.empty()) expectedErr += c.message + "\n";
  }
  put("abs.txt", "1");
  RunResult r = run(work, args);
  EXPECT_EQ(r.status, 1);  // files were left out
  EXPECT_EQ(r.err, expectedErr);
  std::string header = "lumex -0\r\n";
  for (const Case& c : cases) {
    if (!c.restored.empty()) header += "1\t" + c.restored + "\r\n";
  }
  EXPECT_EQ(withoutTrailer(readFile(work + "/OUT")).substr(0, header.size() + 1), header + "\x1a");

  ArchiveDir restore;
  copyFile(work + "/OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    if (!c.restored.empty()) {
      EXPECT_EQ(restore.read(c.restored), "1") << c.restored;
    }
  }

  // From standard input: a NUL in a line, and a line too long to read whole.
  ArchiveDir stdinDir;
  stdinDir.write("ok", "1");
  RunOptions names;
  names.input = std::string("nul\0name\n", 9) + std::string(600, 'n') + "\nok\n\n";
  r = run(stdinDir.path(), {"-0", "OUT"}, names);
  EXPECT_EQ(r.err, "nul\\x00name: a NUL in the name cannot be stored in the archive header, left out\n" +
                       std::string(511, 'n') +
                       "...: a name longer than 511 bytes cannot be stored in the archive header, left out\n");
  EXPECT_EQ(withoutTrailer(stdinDir.read("OUT")).substr(0, 17), "lumex -0\r\n1\tok\r\n\x1a");
}

// Every name to be stored passes extraction's check before anything is
// coded: a name extraction would refuse, or one two different files would
// share, is a message and exit 1, and no archive (nor its temporary) is
// left, single-stream or segmented. The same file given twice is stored
// twice, as before.
TEST(CreateNames, UnextractableNamesMakeNoArchive) {
  struct Case {
    std::vector<std::string> options, names;  // the name "-" is the input "hello\n"
    std::string err;                          // "": the archive is made
  } cases[] = {
      {{"--stdin-name=dir/"}, {"-"}, "dir/: cannot be stored: the name is that of a folder, not of a file"},
      {{"--stdin-name=."}, {"-"}, ".: cannot be stored: the name is that of a folder, not of a file"},
      {{"--stdin-name=p.txt/x"}, {"p.txt", "-"},
       "p.txt/x: cannot be stored: a file of the archive stands where this name needs a folder"},
      {{"--stdin-name=p.txt"}, {"p.txt", "-"}, "p.txt: cannot be stored: another file of the archive has this name"},
      {{"--stdin-name=./p.txt"}, {"p.txt", "-"},
       "./p.txt: cannot be stored: another file of the archive has this name"},
      {{"-T2", "--segment-size=4K", "--stdin-name=d/x"}, {"d", "-"},
       "d/x: cannot be stored: another file of the archive has this name"},
      {{"--stdin-name=d"}, {"d", "-"}, "d: cannot be stored: a folder of the archive's other names has this name"},
      {{"--stdin-name=d"}, {"-", "d"},
       "d/x: cannot be stored: a file of the archive stands where this name needs a folder"},
      {{}, {"p.txt", "p.txt", "./p.txt"}, ""},
      {{"--stdin-name=a//b"}, {"-"}, ""},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    dir.write("p.txt", "p\n");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    dir.write("d/x", std::string(6000, 'x'));
    const std::vector<std::string> before = listDirectory(dir.path());
    std::vector<std::string> args = {"-0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("n.lx");
    args.insert(args.end(), c.names.begin(), c.names.end());
    RunOptions fed;
    fed.input = "hello\n";
    const RunResult r = run(dir.path(), args, fed);
    const std::string shown = c.options.empty() ? c.names[0] : c.options.back();
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
      EXPECT_EQ(run(dir.path(), {"-t", "n.lx"}).status, 0) << shown;
      continue;
    }
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.err, c.err + "; no archive is made\n");
    EXPECT_EQ(listDirectory(dir.path()), before) << shown;
  }
}

// A folder given at create stands for every file below it, in byte-wise
// order, and its folders and links; extraction makes them all again.
class FolderRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(FolderRoundTrip, NestedFolderWithSpaces) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "my docs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "my docs/sub folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "my docs/sub folder/deeper one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "my docs/empty").c_str(), 0755), 0);
  dir.write("my docs/b note.txt", "The quick brown fox jumps over the lazy dog.\n");
  dir.write("my docs/a.bin", randomBytes(3000, 5));
  dir.write("my docs/sub folder/c d.txt", "words and more words, and words again\r\n");
  dir.write("my docs/sub folder/deeper one/e.exe", "MZ" + randomBytes(500, 6));
  dir.write("my docs/sub folder/deeper one/empty file", "");
  dir.write("outside.txt", "not in the folder");
  ASSERT_EQ(symlink("../outside.txt", (dir / "my docs/a link").c_str()), 0);
  RunOptions names;
  names.input = "my docs\n\n";
  RunResult r = run(dir.path(), {GetParam(), "OUT"}, names);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(dir.exists("OUT"));

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(restore / "my docs"), tree(dir / "my docs"));

  // Run again over the restored files, the same folder compares identical.
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string lines = fileLines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << lines;  // a line per file
  EXPECT_EQ(lines.find("extracted"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Levels, FolderRoundTrip, ::testing::Values("-0", "-4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("level") + (info.param + 1);
                         });

// Files of a folder are listed in byte-wise order of their names; the
// examination's order key keeps that order for files of one kind.
TEST(Folders, ByteWiseOrderAndArgumentForm) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "f").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "f/b").c_str(), 0755), 0);
  for (const char* name : {"f/b/x.exe", "f/b-c.exe", "f/B.exe", "f/\xc3\xa9.exe", "f/a.exe"}) dir.write(name, "MZ");
  RunResult r = run(dir.path(), {"-0", "OUT", "f/"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header =
      "lumex -0\r\n2\tf/B.exe\r\n2\tf/a.exe\r\n2\tf/b-c.exe\r\n2\tf/b/x.exe\r\n2\tf/\xc3\xa9.exe\r\n\x1a";
  EXPECT_EQ(withoutTrailer(dir.read("OUT")).substr(0, header.size()), header);
}

// Names that came from an archive are printed with their control bytes
// escaped; the file itself is created under its real name.
TEST(PrintedNames, ControlBytesAreEscaped) {
  ArchiveDir dir;
  const std::string name = "\x1b]0;owned\x07\x1b[2J.txt";
  dir.write("OUT", "lumex -0\r\n2\t" + name + "\r\n\x1a" + std::string("\0hi", 3));
  RunResult r = run(dir.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read(name), "hi");
  EXPECT_EQ(fileLines(r.out), "OUT holds no checksums: its files cannot be verified\n"
                              "2\t\\x1B]0;owned\\x07\\x1B[2J.txt: extracted, not verifiable\n");
  for (char c : r.out) EXPECT_NE(c, '\x1b');
}

TEST(PrintedNames, PrintableName) {
  struct Case {
    std::string name, printed;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80"},  // UTF-8 kept
      {"csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J"},   // a C1 control in UTF-8
      {"raw\x9b", "raw\\x9B"},                    // a lone byte that is no UTF-8
      {"over\xc0\xaf", "over\\xC0\\xAF"},         // an overlong form
      {"cut\xe6\x97", "cut\\xE6\\x97"},           // a sequence cut short
      {"sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(lumex::printableName(c.name), c.printed) << c.printed;
}

}  // namespace

// A file gathered for create is opened as it was gathered. Each case
// changes the file after the walk's lstat (as a race would), then opens it
// through the walk's record: a link, another file or a FIFO in its place
// is refused, without following the link or waiting on the FIFO.
TEST(GatheredFiles, OpenedOnlyWhenUnchanged) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    const char* problem;  // nullptr: opens
  } cases[] = {
      {"unchanged", [](const ScratchDir&) {}, nullptr},
      {"rewritten in place", [](const ScratchDir& d) { d.write("dir/a.txt", "other"); }, nullptr},
      {"link to an outside file",
       [](const ScratchDir& d) {
         unlink((d / "dir/a.txt").c_str());
         ASSERT_EQ(symlink((d / "outside").c_str(), (d / "dir/a.txt").c_str()), 0);
       },
       "changed while the archive was made"},
      {"another file", [](const ScratchDir& d) {
         d.write("dir/b.txt", "secret");
         ASSERT_EQ(rename((d / "dir/b.txt").c_str(), (d / "dir/a.txt").c_str()), 0);
       },
       "changed while the archive was made"},
      {"a FIFO", [](const ScratchDir& d) {
         unlink((d / "dir/a.txt").c_str());
         ASSERT_EQ(mkfifo((d / "dir/a.txt").c_str(), 0644), 0);
       },
       "changed while the archive was made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    d.write("dir/a.txt", "plain");
    d.write("outside", "secret");
    std::vector<lumex::NameToStore> names;
    ASSERT_EQ(lumex::addNamesToStore(d / "dir", nullptr, names), 0);
    ASSERT_EQ(names.size(), 1u);
    c.change(d);
    const char* problem = nullptr;
    FILE* f = lumex::openToStore(names[0], problem);
    EXPECT_EQ(f != nullptr, c.problem == nullptr);
    EXPECT_STREQ(problem, c.problem);
    if (f) std::fclose(f);
  }
}

// A name given by the user may be a link the user named, but what it
// leads to must be a regular file; a FIFO is refused without waiting.
TEST(GatheredFiles, GivenNamesMustBeRegularFiles) {
  ScratchDir d;
  d.write("target", "text");
  ASSERT_EQ(symlink("target", (d / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  for (const char* given : {"link", "fifo"}) {
    SCOPED_TRACE(given);
    std::vector<lumex::NameToStore> names;
    ASSERT_EQ(lumex::addNamesToStore(d / given, nullptr, names), 0);
    const char* problem = nullptr;
    FILE* f = lumex::openToStore(names.at(0), problem);
    EXPECT_EQ(f != nullptr, std::string(given) == "link");
    if (f) std::fclose(f);
    if (std::string(given) == "fifo") {
      EXPECT_STREQ(problem, "not a regular file");
    }
  }
}
