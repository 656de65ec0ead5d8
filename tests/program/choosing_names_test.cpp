// Choosing what a run takes: --exclude and --files-from (with --null) for
// what goes in, seen from outside through the stored names; and the
// members named after an existing archive for what comes out; -C DIR for
// where.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "test_support.h"

using namespace lumex_test;

namespace {

// A folder by its path.
struct ScratchDirView {
  explicit ScratchDirView(std::string path) : path(std::move(path)) {}
  ScratchDirView(const ScratchDir& dir) : path(dir.path()) {}  // NOLINT: either names a folder
  std::string path;
};

// A small tree: t/a.txt, t/e.txt (empty), t/d/b.log, t/.git/x.
void writeTree(const ScratchDirView& dir) {
  for (const char* folder : {"/t", "/t/d", "/t/.git"}) mkdir((dir.path + folder).c_str(), 0755);
  writeFile(dir.path + "/t/a.txt", "hello\n");
  writeFile(dir.path + "/t/e.txt", "");
  writeFile(dir.path + "/t/d/b.log", "world\n");
  writeFile(dir.path + "/t/.git/x", "g\n");
}

// The stored files' names as -l lists them (folders left out), sorted and
// joined by blanks.
std::string storedFiles(const ScratchDir& dir, const std::string& archive) {
  const RunResult r = run(dir.path(), {"-l", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::set<std::string> names;
  while (std::getline(lines, line)) {
    const size_t tab = line.rfind('\t');
    if (tab != std::string::npos && line.back() != '/') names.insert(line.substr(tab + 1));
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

TEST(ChoosingNames, ExcludeAndNameLists) {
  struct Case {
    std::vector<std::string> args;  // before the archive's name
    std::vector<std::string> names;
    std::string list;  // the --files-from file "list" or standard input
    std::string stored;
  } cases[] = {
      {{"--exclude=.git"}, {"t"}, "", "t/a.txt t/d/b.log t/e.txt"},
      {{"--exclude=*.log", "--exclude=e.txt"}, {"t"}, "", "t/.git/x t/a.txt"},
      // A final part of the name, a folder with everything below it, a
      // given name.
      {{"--exclude=d/b.log"}, {"t"}, "", "t/.git/x t/a.txt t/e.txt"},
      {{"--exclude=t/d", "--exclude=t/.git"}, {"t"}, "", "t/a.txt t/e.txt"},
      {{"--exclude=*.txt"}, {"t/a.txt", "t/d"}, "", "t/d/b.log"},
      // Empty lines are skipped; the list's names follow the given ones.
      {{"--files-from=list"}, {"t/e.txt"}, "t/a.txt\n\n\nt/d\n", "t/a.txt t/d/b.log t/e.txt"},
      {{"--files-from=-"}, {}, "t/d/b.log\n\nt/a.txt", "t/a.txt t/d/b.log"},
      {{"--null", "--files-from=-"}, {}, std::string("t/a.txt\0\0t/.git\0", 17), "t/.git/x t/a.txt"},
      {{"--files-from=list", "--exclude=*.log"}, {}, "t\n", "t/.git/x t/a.txt t/e.txt"},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    writeTree(dir);
    dir.write("list", c.list);
    std::vector<std::string> args = c.args;
    args.push_back("-0");
    args.push_back("a.lx");
    args.insert(args.end(), c.names.begin(), c.names.end());
    RunOptions input;
    input.input = c.list;
    const RunResult r = run(dir.path(), args, input);
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(storedFiles(dir, "a.lx"), c.stored);
  }
}

TEST(ChoosingNames, BadNameOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--null", "a.lx", "t"}, "--null separates the names of --files-from\n"},
      {{"--files-from=none", "a.lx"}, "none: No such file or directory\n"},
      {{"--files-from=-", "a.lx", "-"},
       "- (standard input) cannot be stored when --files-from=- reads the names from it\n"},
      {{"--exclude=", "a.lx", "t"}, "Bad option --exclude=: it needs a pattern\n"},
      {{"--exclude", "a.lx", "t"}, "Bad option --exclude: it needs a pattern (--exclude=PATTERN)\n"},
      {{"--files-from=l", "--files-from=l", "a.lx"}, "--files-from can be given only once\n"},
  };
  for (const Case& c : cases) {
    ArchiveDir dir;
    writeTree(dir);
    dir.write("l", "t\n");
    const RunResult r = run(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.exists("a.lx"));
  }
}

// The regular files below dir (relative names, sorted) with their bytes,
// the run's own files left out.
void filesBelow(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const std::string& name : listDirectory(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      filesBelow(path, prefix + name + "/", out);
    } else if (name != "x.lx" && name != "to_train_models.dic" && name.rfind(".run-", 0) != 0) {
      out[prefix + name] = readFile(path);
    }
  }
}

// A tree of a few files, one of them long enough to run over two segments
// of 4 KiB.
std::map<std::string, std::string> memberTree() {
  std::string log;
  for (int i = 0; log.size() < 7000; i++) log += "line " + std::to_string(i * 7919 % 1000) + " of the log\n";
  return {{"t/a.txt", "hello\n"},          {"t/d/b.log", log},     {"t/d/c.txt", "world\n"},
          {"t/.git/x", "g\n"},             {"u.txt", "another file\n"}, {"t/e/f/g.txt", "deep\n"}};
}

TEST(ChoosingMembers, NamesFoldersAndPatterns) {
  const std::map<std::string, std::string> tree = memberTree();
  ArchiveDir source;
  for (const char* folder : {"t", "t/d", "t/.git", "t/e", "t/e/f"}) mkdir((source / folder).c_str(), 0755);
  for (const auto& file : tree) source.write(file.first, file.second);
  ASSERT_EQ(run(source.path(), {"-1", "one.lx", "t", "u.txt"}).status, 0);
  ASSERT_EQ(run(source.path(), {"-1", "-T2", "--segment-size=4K", "seg.lx", "t", "u.txt"}).status, 0);
  ASSERT_EQ(run(source.path(), {"-l", "seg.lx"}).out.find("segment,"), std::string::npos);

  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> chosen;
    std::string err;  // besides the files' lines
  } cases[] = {
      {{"t/d/c.txt"}, {"t/d/c.txt"}, ""},
      {{"t/d"}, {"t/d/b.log", "t/d/c.txt"}, ""},
      {{"./t/e/"}, {"t/e/f/g.txt"}, ""},
      {{"t/*.txt"}, {"t/a.txt", "t/d/c.txt", "t/e/f/g.txt"}, ""},
      {{"?.txt", "t/d/b.lo[g]"}, {"t/d/b.log", "u.txt"}, ""},
      {{"t/a.txt", "t/nope", "t/d/*.exe"}, {"t/a.txt"}, "t/nope: not found in x.lx\nt/d/*.exe: not found in x.lx\n"},
  };
  for (const char* archive : {"one.lx", "seg.lx"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archive) + " " + c.names[0]);
      std::map<std::string, std::string> expected;
      for (const std::string& name : c.chosen) expected[name] = tree.at(name);
      const int status = c.err.empty() ? 0 : 1;

      ArchiveDir out;
      copyFile(source / archive, out / "x.lx");
      std::vector<std::string> args = {"x.lx"};
      args.insert(args.end(), c.names.begin(), c.names.end());
      const RunResult x = run(out.path(), args);
      EXPECT_EQ(x.status, status) << x.out;
      EXPECT_EQ(x.err, c.err);
      std::map<std::string, std::string> found;
      filesBelow(out.path(), "", found);
      EXPECT_EQ(found, expected);
      for (const std::string& name : c.chosen) EXPECT_NE(x.out.find("\t" + name + ": extracted\n"), std::string::npos) << x.out;

      // -t and -l give the same members a line each; -c gives their bytes.
      for (const char* mode : {"-t", "-l"}) {
        args[0] = "x.lx";
        args.insert(args.begin(), mode);
        const RunResult r = run(out.path(), args);
        args.erase(args.begin());
        EXPECT_EQ(r.status, status) << mode;
        EXPECT_EQ(r.err, c.err) << mode;
        size_t lines = 0;
        for (const auto& file : tree) {
          const bool listed = r.out.find("\t" + file.first + (mode[1] == 't' ? ": verified\n" : "\n")) != std::string::npos;
          EXPECT_EQ(listed, expected.count(file.first) == 1) << mode << " " << file.first << "\n" << r.out;
          lines += listed;
        }
        EXPECT_EQ(lines, expected.size());
      }
      // Cut after its first segment, the archive is read by its frames:
      // still only chosen members come out.
      if (std::string(archive) == "seg.lx") {
        ArchiveDir cut;
        const std::string whole = source.read(archive);
        cut.write("x.lx", whole.substr(0, whole.size() / 2));
        args[0] = "x.lx";
        run(cut.path(), args);
        std::map<std::string, std::string> taken;
        filesBelow(cut.path(), "", taken);
        for (const auto& file : taken) EXPECT_EQ(expected.count(file.first), 1u) << file.first;
      }
      if (c.chosen.size() == 1) {
        args.insert(args.begin(), "-c");
        const RunResult r = run(out.path(), args);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, tree.at(c.chosen[0]));
      }
    }
  }
}

// -C DIR: the names stored are read in DIR, the files extracted,
// compared and tested there; the archive and the training file stay where
// the program runs, and the confinement holds below DIR.
TEST(WorkingFolder, CreateAndExtractInDir) {
  ArchiveDir dir;
  mkdir((dir / "src").c_str(), 0755);
  writeTree(ScratchDirView(dir / "src"));
  RunResult r = run(dir.path(), {"-0", "-C", "src", "a.lx", "t/a.txt", "t/d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(storedFiles(dir, "a.lx"), "t/a.txt t/d/b.log");
  ASSERT_EQ(run(dir.path(), {"-1", "--directory=src", "b.lx", "t"}).status, 0);

  for (const char* archive : {"a.lx", "b.lx"}) {
    SCOPED_TRACE(archive);
    const std::string out = std::string("out-") + archive;
    mkdir((dir / out).c_str(), 0755);
    r = run(dir.path(), {"-C", out, archive, "t/d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read(out + "/t/d/b.log"), "world\n");
    EXPECT_FALSE(dir.exists(out + "/t/a.txt"));
    EXPECT_FALSE(dir.exists("t"));
    r = run(dir.path(), {"-C", out, archive, "t/d"});  // compares now
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tt/d/b.log: identical\n"), std::string::npos) << r.out;
    r = run(dir.path(), {"-t", "-C", out, archive});
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // A link in DIR is not followed out of it; DIR must be a folder.
  mkdir((dir / "in").c_str(), 0755);
  mkdir((dir / "elsewhere").c_str(), 0755);
  ASSERT_EQ(symlink("../elsewhere", (dir / "in/t").c_str()), 0);
  r = run(dir.path(), {"-C", "in", "a.lx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(listDirectory(dir / "elsewhere").empty());
  r = run(dir.path(), {"-C", "none", "a.lx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "none: No such file or directory\n");
  r = run(dir.path(), {"-C", "a.lx", "a.lx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.lx: Not a directory\n");
  r = run(dir.path(), {"-C"});
  EXPECT_EQ(r.err, "Bad option -C: it needs a folder (-C DIR)\n");
}

}  // namespace
