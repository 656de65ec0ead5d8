// Choosing what a run takes: --exclude and --files-from (with --null) for
// what goes in, seen from outside through the stored names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "test_support.h"

using namespace lumex_test;

namespace {

// A small tree: t/a.txt, t/e.txt (empty), t/d/b.log, t/.git/x.
void writeTree(const ScratchDir& dir) {
  mkdir((dir / "t").c_str(), 0755);
  mkdir((dir / "t/d").c_str(), 0755);
  mkdir((dir / "t/.git").c_str(), 0755);
  dir.write("t/a.txt", "hello\n");
  dir.write("t/e.txt", "");
  dir.write("t/d/b.log", "world\n");
  dir.write("t/.git/x", "g\n");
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

}  // namespace
