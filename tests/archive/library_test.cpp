// The library: Archiver runs in one process, one after the other and at the
// same time on two threads, give the archives that separate runs of the
// program give, byte for byte; a failed run ends only itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumex.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// Runs of the library share the process's working directory: each test
// works in an ArchiveDir of its own and goes back where it was at the end.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    home_ = cwd;
    free(cwd);
    // A text that the dictionary transform takes, and a file that it does not.
    std::string text;
    for (int i = 0; i < 400; i++) {
      text += "The history of the world is the story of people and of their work, ";
      text += "their words and their cities; line " + std::to_string(i) + ".\n";
    }
    dir_.write("text.txt", text);
    dir_.write("tool.exe", "MZ" + randomBytes(20000, 7));
    dir_.write("other.txt", readFile(goldenDir() + "/model/train10k.txt").substr(0, 6000));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }

  // The archive the program makes of names at level, made here under name.
  std::string programArchive(const std::string& name, const std::string& level,
                             const std::vector<std::string>& names) {
    std::vector<std::string> args = {level, name};
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(run(dir_.path(), args).status, 0);
    return dir_.read(name);
  }

  static lumex::ArchiveOptions create(const std::string& name, int level, const std::vector<std::string>& names) {
    lumex::ArchiveOptions o;
    o.mode = lumex::ArchiveMode::kCreate;
    o.level = level;
    o.archive = name;
    o.names = names;
    return o;
  }

  ArchiveDir dir_;
  std::string home_;
};

const std::vector<std::string> kFirst = {"text.txt", "tool.exe"};
const std::vector<std::string> kSecond = {"other.txt", "text.txt"};

TEST_F(Library, TwoArchivesInOneProcessMatchSeparateRunsOfTheProgram) {
  const std::string first = programArchive("first.program", "-2", kFirst);
  const std::string second = programArchive("second.program", "-4", kSecond);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  // One after the other.
  EXPECT_EQ(lumex::Archiver(create("first.seq", 2, kFirst)).run().exitStatus(), 0);
  EXPECT_EQ(lumex::Archiver(create("second.seq", 4, kSecond)).run().exitStatus(), 0);
  EXPECT_EQ(dir_.read("first.seq"), first);
  EXPECT_EQ(dir_.read("second.seq"), second);

  // At the same time; each Archiver is made here and moved into its thread.
  lumex::Archiver a(create("first.par", 2, kFirst));
  lumex::Archiver b(create("second.par", 4, kSecond));
  int statusA = -1, statusB = -1;
  std::thread ta([&statusA, archiver = std::move(a)]() mutable { statusA = archiver.run().exitStatus(); });
  std::thread tb([&statusB, archiver = std::move(b)]() mutable { statusB = archiver.run().exitStatus(); });
  ta.join();
  tb.join();
  EXPECT_EQ(statusA, 0);
  EXPECT_EQ(statusB, 0);
  EXPECT_EQ(dir_.read("first.par"), first);
  EXPECT_EQ(dir_.read("second.par"), second);

  // Both decoded at the same time: the files exist, so each run compares
  // them with its stored copies and verifies the checksums.
  int restoredA = -1, restoredB = -1;
  std::thread ra([&restoredA] {
    lumex::ArchiveOptions o;
    o.mode = lumex::ArchiveMode::kExtract;
    o.archive = "first.par";
    restoredA = lumex::Archiver(o).run().exitStatus();
  });
  std::thread rb([&restoredB] {
    lumex::ArchiveOptions o;
    o.mode = lumex::ArchiveMode::kExtract;
    o.archive = "second.par";
    restoredB = lumex::Archiver(o).run().exitStatus();
  });
  ra.join();
  rb.join();
  EXPECT_EQ(restoredA, 0);
  EXPECT_EQ(restoredB, 0);
}

TEST_F(Library, AFailedRunEndsOnlyItselfAndLeavesNoArchive) {
  lumex::ArchiveOptions missing;
  missing.mode = lumex::ArchiveMode::kExtract;
  missing.archive = "absent.lx";
  EXPECT_EQ(lumex::Archiver(missing).run().exitStatus(), 1);

  // Nothing to store: the archive being created is removed again.
  EXPECT_EQ(lumex::Archiver(create("empty.lx", 1, {"no-such-file"})).run().exitStatus(), 1);
  EXPECT_FALSE(dir_.exists("empty.lx"));
  EXPECT_EQ(temporaryArchive(dir_.path(), "empty.lx"), "");

  // An existing archive is not replaced by an explicit create.
  ASSERT_EQ(lumex::Archiver(create("made.lx", 0, {"tool.exe"})).run().exitStatus(), 0);
  const std::string made = dir_.read("made.lx");
  EXPECT_EQ(lumex::Archiver(create("made.lx", 0, {"text.txt"})).run().exitStatus(), 1);
  EXPECT_EQ(dir_.read("made.lx"), made);

  // A run is done once.
  lumex::Archiver once(create("once.lx", 0, {"tool.exe"}));
  EXPECT_EQ(once.run().exitStatus(), 0);
  EXPECT_EQ(once.run().exitStatus(), 1);
}

// What an observer hears of a run, in order: the priming as one span with
// its level, the priming's dots inside it, the files' lines after it.
class EventLog : public lumex::RunObserver {
 public:
  void message(lumex::Severity, const std::string& text) override { log += text; }
  void primingStarted(int level) override { log += "[priming " + std::to_string(level) + "]"; }
  void primingEnded() override { log += "[primed]"; }
  std::string log;
};

TEST_F(Library, PrimingIsOneSpanWithItsLevel) {
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    EventLog events;
    lumex::ArchiveOptions options = create("primed" + std::to_string(level) + ".lx", level, {"tool.exe"});
    options.observer = &events;
    ASSERT_EQ(lumex::Archiver(options).run().exitStatus(), 0);
    const std::string opening = "[priming " + std::to_string(level) + "]...\n[primed]20002\ttool.exe: ";
    EXPECT_EQ(events.log.rfind(opening, 0), 0u) << events.log;
    EXPECT_EQ(events.log.find("[priming", 1), std::string::npos) << events.log;
  }
}

}  // namespace

namespace {

// Standard input and output through the library: a stream stored under a
// name gives the archive the program makes of a file of that name, and
// the output stream receives the stored bytes, from an existing archive
// only.
TEST_F(Library, StreamsInAndOut) {
  const std::string text = dir_.read("text.txt");
  const std::string expected = programArchive("file.lx", "-2", {"text.txt"});

  FILE* input = tmpfile();
  ASSERT_NE(input, nullptr);
  fwrite(text.data(), 1, text.size(), input);
  rewind(input);
  lumex::ArchiveOptions o = create("stream.lx", 2, {"-"});
  o.standardInput = input;
  o.standardInputName = "text.txt";
  EXPECT_EQ(lumex::Archiver(o).run().exitStatus(), 0);
  fclose(input);
  // Only the metadata differs: the time is that of the run, not the file's.
  EXPECT_EQ(withoutMetadata(dir_.read("stream.lx")), withoutMetadata(expected));

  for (const lumex::ArchiveMode mode : {lumex::ArchiveMode::kAuto, lumex::ArchiveMode::kExtract}) {
    FILE* output = tmpfile();
    ASSERT_NE(output, nullptr);
    lumex::ArchiveOptions x;
    x.mode = mode;
    x.archive = "stream.lx";
    x.output = output;
    EXPECT_EQ(lumex::Archiver(x).run().exitStatus(), 0);
    std::string written(text.size() + 1, '\0');
    rewind(output);
    written.resize(fread(&written[0], 1, written.size(), output));
    fclose(output);
    EXPECT_EQ(written, text);

    x.archive = "missing.lx";
    output = tmpfile();
    x.output = output;
    EXPECT_EQ(lumex::Archiver(x).run().exitStatus(), 1);
    EXPECT_EQ(ftell(output), 0);
    fclose(output);
    EXPECT_FALSE(dir_.exists("missing.lx"));
  }
}

}  // namespace
