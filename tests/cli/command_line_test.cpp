// The options people try first (help, version), the notice for names that
// extraction ignores, and what the program draws on a terminal: the
// progress part and the prompt for names, both absent in pipes and files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "lumex.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// The usage text: a banner naming the version, then the fixed lines (with
// others between them). -h and --help follow it with one line per option in
// two columns and the environment; a bare -l prints the usage and fails.
// Each option and variable the program reads is there; no line is wider
// than a terminal's 80 columns.
TEST(Options, UsageAndHelpKeepTheirShape) {
  ScratchDir dir;
  const RunResult usage = run(dir.path(), {}, withNullInput());
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.err, "");
  const std::vector<std::string> lines = linesOf(usage.out);
  ASSERT_GT(lines.size(), 2u) << usage.out;
  EXPECT_EQ(lines[0].rfind("lumex " LUMEX_VERSION_STRING ": ", 0), 0u) << lines[0];
  EXPECT_EQ(missingInOrder({lines.begin() + 2, lines.end()}, kFixedUsageLines), "") << usage.out;
  EXPECT_EQ(missingInOrder(lines, {"-9 = smallest (uses 3600 MB)"}), "") << usage.out;

  const RunResult bareList = run(dir.path(), {"-l"}, withNullInput());
  EXPECT_EQ(bareList.status, 1);
  EXPECT_EQ(bareList.out, usage.out);

  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const RunResult help = run(dir.path(), {option}, withNullInput());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    ASSERT_EQ(help.out.rfind(usage.out, 0), 0u) << help.out;
    const std::vector<std::string> rest = linesOf(help.out.substr(usage.out.size()));
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest[0], "Usage: lumex [options] archive [names...]   (options before the archive)");
    // An option or variable in the first column, its text from column 25 on
    // (or a continuation there); a title ending in ':'; an example line
    // indented by two; or an empty line.
    const std::regex shape(R"((  [-A-Z][^ ]*( [^ ]+)*? +  | {24})[^ ].*|[A-Z][^:]*:|  [a-z].*|)");
    for (size_t i = 1; i < rest.size(); i++) {
      EXPECT_LE(rest[i].size(), 79u) << rest[i];
      EXPECT_TRUE(std::regex_match(rest[i], shape)) << "\"" << rest[i] << "\"";
    }
    for (const char* name : {"-0 ... -9", "-l ", "-t ", "-c, --stdout", "--force", "  - ", "--stdin-name=NAME",
                             "-T N, --threads=N", "--segment-size=SIZE", "--memory=SIZE", "--plan NAMES", "-h, --help", "--version",
                             "--  ", "LUMEX_DATA ", "LUMEX_CACHE ", "LUMEX_CACHE_MAX ", "-C DIR", "--directory=DIR",
                             "--exclude=PATTERN", "--files-from=FILE", "--null", "  -q ", "  -v "}) {
      EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }
  }

  const RunResult version = run(dir.path(), {"--version"}, withNullInput());
  EXPECT_EQ(version.out, "lumex " LUMEX_VERSION_STRING "\n");
  // The manual names the same version.
  EXPECT_NE(readFile(sourceDir() + "/docs/lumex.1").find("\"lumex " LUMEX_VERSION_STRING "\""), std::string::npos);
}

// The runs in a directory holding the level-0 archive OUT of f.exe, the
// same archive without its checksum trailer (OLD, as a writer without
// checksums makes it) and with its stored data changed (BAD). Where a statistics line is
// expected, whose figures vary, the file lines must match and the last line
// must start with the statistics given.
TEST(Options, ExactOutputAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err, statistics;
  } cases[] = {
      {{"--version", "OUT"}, 0, "lumex " LUMEX_VERSION_STRING "\n", "", ""},
      {{"-q", "-v", "OUT"}, 1, "", "Options -q and -v cannot be combined\n", ""},
      {{"--verbose", "OUT"}, 1, "", "Bad option --verbose (lumex --help lists the options)\n", ""},
      {{"-help", "OUT"}, 1, "", "Bad option -h (use -0 to -9)\n", ""},
      {{"OUT", "new.txt", "f.exe"},
       1,
       "2\tf.exe: identical\nNo more files to extract\n",
       "new.txt: not found in OUT\n", "SIZE -> 2"},
      {{"-l", "OUT"}, 0, "OUT: level 0, checksums stored\n-rw-r--r-- 2001-02-03 04:05:06 2\texe\tf.exe\n"
       "1 file, 2 bytes, archive SIZE bytes\n", "", ""},
      {{"-l", "OLD", "f.exe"},
       0,
       "OLD: level 0, no checksums stored\n2\texe\tf.exe\n1 file, 2 bytes, archive 23 bytes\n",
       "", ""},
      {{"-l", "none"}, 1, "", "none: No such file or directory\n", ""},
      {{"-l", "f.exe"}, 1, "", "f.exe: not a lumex file\n", ""},
      {{"-t", "OUT"}, 0, "2\tf.exe: verified\n", "", "SIZE -> 2"},
      {{"-t", "OLD"},
       0,
       "OLD holds no checksums: its files cannot be verified\n"
       "2\tf.exe: decoded\n"
       "OLD decoded completely; without checksums it could only be checked for completeness\n",
       "", "23 -> 2"},
      {{"-t", "BAD"}, 1, "2\tf.exe: not verified\n", "f.exe: checksum mismatch\n", "SIZE -> 2"},
      {{"-t", "none"}, 1, "", "none: No such file or directory\n", ""},
      {{"-tx", "OUT"}, 1, "", "Bad option -t (use -0 to -9)\n", ""},
  };
  ArchiveDir dir;
  dir.write("f.exe", "MZ");
  chmod((dir / "f.exe").c_str(), 0644);
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "f.exe"}).status, 0);
  const std::string archive = dir.read("OUT");
  // SIZE: the archive's, 101 bytes but for the names of the file's owner
  // and group in its record, which are the system's.
  const Trailer t = readTrailer(archive);
  ASSERT_EQ(t.fileMeta.size(), 1u);
  EXPECT_EQ(archive.size(), 101 + 14 + t.fileMeta[0].owner.user.size() + t.fileMeta[0].owner.group.size());
  const auto sized = [&archive](std::string text) {
    const size_t at = text.find("SIZE");
    return at == std::string::npos ? text : text.replace(at, 4, std::to_string(archive.size()));
  };
  dir.write("OLD", withoutTrailer(archive));
  std::string bad = archive;
  bad[bad.find('\x1a') + 2] = 'N';  // after the type byte: "MZ" becomes "NZ"
  dir.write("BAD", bad);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = run(dir.path(), c.args, withNullInput());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.statistics.empty()) {
      EXPECT_EQ(r.out, sized(c.out));
    } else {
      EXPECT_EQ(fileLines(r.out), c.out);
      EXPECT_EQ(r.out.substr(fileLines(r.out).size()).rfind(sized(c.statistics), 0), 0u) << r.out;
    }
  }
  EXPECT_EQ(dir.read("f.exe"), "MZ");
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"BAD", "OLD", "OUT", "f.exe", "to_train_models.dic"}));
}

// ---- the terminal ----

struct TerminalRun {
  int status = -1;
  std::string screen;  // what the terminal received, in order
  std::string out;     // standard output when it was not the terminal
};

// Runs the program in dir with a pseudo-terminal of the given width as its
// standard output (toTerminal) or as its standard input (fed with input).
TerminalRun runOnTerminal(const std::string& dir, const std::vector<std::string>& args, int width,
                          bool toTerminal, const std::string& input = std::string()) {
  TerminalRun result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slaveName = ptsname(master);
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(width);
  ioctl(master, TIOCSWINSZ, &ws);
  const std::string outPath = dir + "/.terminal-out";
  // Opened here, so that input written before the child reads is kept.
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_RDWR);
    dup2(toTerminal ? devnull : slave, 0);
    dup2(toTerminal ? slave : out, 1);
    dup2(devnull, 2);
    std::string program = binaryPath();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (!input.empty()) {
    if (write(master, input.data(), input.size()) < 0) {
    }
  }
  close(slave);
  // Read until the child has closed the terminal (EIO) and exited.
  char buffer[4096];
  int wstatus = 0;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      result.screen.append(buffer, static_cast<size_t>(n));
    } else if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      pid = -1;
      break;
    }
  }
  if (pid > 0) waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  close(master);
  result.out = readFile(outPath);
  unlink(outPath.c_str());
  return result;
}

// The rows a terminal of the given width shows after receiving bytes:
// CR goes to column 0, LF to the next row, BS one column left (not past
// the row's start), ESC [ K erases the row from the column on, and text at
// the last column wraps to the next row.
std::vector<std::string> render(const std::string& bytes, int width) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    const char ch = bytes[i];
    if (bytes.compare(i, 3, "\033[K") == 0) {
      if (rows[row].size() > column) rows[row].resize(column);
      i += 2;
    } else if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      rows.emplace_back();
      row++;
      column = 0;
    } else if (ch == '\b') {
      if (column > 0) column--;
    } else {
      if (column == static_cast<size_t>(width)) {
        rows.emplace_back();
        row++;
        column = 0;
      }
      std::string& r = rows[row];
      if (r.size() <= column) r.resize(column + 1, ' ');
      r[column++] = ch;
    }
  }
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

// The bytes with each TAB replaced by the blanks up to the next multiple of
// 8, as a terminal shows it on a fresh row (ESC [ K kept as it is).
std::string tabsExpanded(const std::string& bytes) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    const char ch = bytes[i];
    if (bytes.compare(i, 3, "\033[K") == 0) {  // takes no column
      out.append(bytes, i, 3);
      i += 2;
      continue;
    }
    if (ch == '\t') {
      out.append(8 - column % 8, ' ');
      column += 8 - column % 8;
      continue;
    }
    out += ch;
    if (ch == '\r' || ch == '\n') column = 0;
    else if (ch == '\b') column = column > 0 ? column - 1 : 0;
    else column++;
  }
  return out;
}

// On a terminal, compressing and extracting a file that takes a few
// seconds draws the percentage, speed and time left after the file's line
// and erases it again: the finished screen shows exactly the lines a pipe
// gets, even on a narrow terminal where only part of it fits. In a pipe no
// progress is drawn at all.
TEST(Terminal, ProgressIsDrawnAndErasedOnATerminalOnly) {
  const std::string data = "MZ" + randomBytes(700000, 5);
  ArchiveDir piped;
  piped.write("big.exe", data);
  RunResult r = run(piped.path(), {"-1", "OUT", "big.exe"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;

  for (int width : {100, 34}) {
    SCOPED_TRACE(width);
    ArchiveDir dir;
    dir.write("big.exe", data);
    TerminalRun created = runOnTerminal(dir.path(), {"-1", "OUT", "big.exe"}, width, true);
    ASSERT_EQ(created.status, 0);
    EXPECT_EQ(dir.read("OUT"), piped.read("OUT"));
    EXPECT_NE(created.screen.find('%'), std::string::npos) << created.screen;
    // The priming is labelled while it lasts, then the label is erased.
    EXPECT_NE(created.screen.find("priming the level-1 model"), std::string::npos) << created.screen;
    if (width == 100) {
      EXPECT_NE(created.screen.find(" kB/s  "), std::string::npos) << created.screen;
      EXPECT_NE(created.screen.find(" left"), std::string::npos) << created.screen;
    }
    // Every row but the statistics line is the pipe's.
    std::vector<std::string> shown = render(tabsExpanded(created.screen), width);
    std::vector<std::string> expected = render(tabsExpanded(r.out), width);
    ASSERT_GE(shown.size(), 2u);
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(shown[0], expected[0]) << created.screen;
  }

  std::remove((piped / "big.exe").c_str());
  TerminalRun extracted = runOnTerminal(piped.path(), {"OUT"}, 80, true);
  ASSERT_EQ(extracted.status, 0);
  EXPECT_TRUE(piped.read("big.exe") == data);
  EXPECT_NE(extracted.screen.find('%'), std::string::npos) << extracted.screen;
  std::vector<std::string> shown = render(tabsExpanded(extracted.screen), 80);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "700002  big.exe: extracted") << extracted.screen;
}

// Names read from a terminal are asked for; piped names are not (the
// level-0 archive tests see no prompt in their output).
TEST(Terminal, PromptOnlyWhenNamesComeFromATerminal) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  TerminalRun r = runOnTerminal(dir.path(), {"-0", "OUT"}, 80, false, "a.exe\n\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Enter names of files to compress, followed by blank line\n2\ta.exe: ", 0), 0u)
      << r.out;
  EXPECT_EQ(withoutTrailer(dir.read("OUT")), std::string("lumex -0\r\n2\ta.exe\r\n\x1a\x02MZ", 23));
}

}  // namespace
