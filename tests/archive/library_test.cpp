// The library: Archiver runs in one process, one after the other and at the
// same time on two threads, give the archives that separate runs of the
// program give, byte for byte; a failed run ends only itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// What an embedder hears as events: each file's start and result, the
// totals, and every fault with its code.
class Recorder : public lumex::RunObserver {
 public:
  void fileBegun(const std::string& name, int64_t size) override {
    events.push_back("begun " + name + " " + std::to_string(size));
  }
  void fileFinished(const lumex::FileReport& file) override {
    events.push_back("finished " + file.name + " " + lumex::resultText(file));
    codes.push_back(file.error);
  }
  void runFinished(const lumex::RunTotals& t) override {
    totals = t;
    events.push_back("totals");
  }
  void notice(lumex::Severity severity, lumex::ErrorCode code, const std::string& text) override {
    if (severity == lumex::Severity::kError || severity == lumex::Severity::kWarning) faults.push_back({code, text});
  }
  std::vector<std::string> events;
  std::vector<lumex::ErrorCode> codes;
  std::vector<std::pair<lumex::ErrorCode, std::string>> faults;
  lumex::RunTotals totals;
};

}  // namespace

// The events of one create and one extract, as data; an observer that
// reads only messages still gets the lines, formatted by the defaults.
TEST_F(Library, EventsOfACreateAndAnExtract) {
  const auto has = [](const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  };
  Recorder made;
  lumex::ArchiveOptions o = create("e.lx", 1, {"text.txt", "tool.exe"});
  o.observer = &made;
  ASSERT_EQ(lumex::Archiver(o).run().exitStatus(), 0);
  ASSERT_EQ(made.events.size(), 5u);
  EXPECT_TRUE(has(made.events, "begun text.txt " + std::to_string(dir_.read("text.txt").size())));
  EXPECT_TRUE(has(made.events, "begun tool.exe 20002"));
  EXPECT_EQ(made.events[1].rfind("finished ", 0), 0u) << made.events[1];
  EXPECT_NE(made.events[1].find(" -> "), std::string::npos) << made.events[1];
  EXPECT_EQ(made.events[4], "totals");
  const int64_t archiveBytes = static_cast<int64_t>(dir_.read("e.lx").size());
  EXPECT_EQ(made.totals.from, made.totals.fileBytes);
  EXPECT_EQ(made.totals.to, archiveBytes);
  EXPECT_EQ(made.totals.archiveBytes, archiveBytes);
  EXPECT_GT(made.totals.memoryBytes, 0u);
  EXPECT_TRUE(made.faults.empty());

  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(chdir("out"), 0);
  Recorder read;
  EventLog lines;
  for (lumex::RunObserver* observer : std::vector<lumex::RunObserver*>{&read, &lines}) {
    lumex::ArchiveOptions x;
    x.mode = lumex::ArchiveMode::kExtract;
    x.archive = "../e.lx";
    x.observer = observer;
    x.force = true;
    x.dataDirectories = {dir_.path()};
    ASSERT_EQ(lumex::Archiver(x).run().exitStatus(), 0);
  }
  ASSERT_EQ(chdir(".."), 0);
  ASSERT_EQ(read.events.size(), 5u);
  EXPECT_TRUE(has(read.events, "finished text.txt extracted"));
  EXPECT_TRUE(has(read.events, "finished tool.exe extracted"));
  EXPECT_EQ(read.codes, std::vector<lumex::ErrorCode>(2, lumex::ErrorCode::kNone));
  EXPECT_EQ(read.totals.from, archiveBytes);
  EXPECT_EQ(read.totals.to, made.totals.fileBytes);
  // The second run found both files identical; its lines as the defaults
  // format them.
  EXPECT_NE(lines.log.find("\n20002\ttool.exe: identical\n"), std::string::npos) << lines.log;
  EXPECT_NE(lines.log.find("\ttext.txt: identical\n"), std::string::npos) << lines.log;
  EXPECT_NE(lines.log.find("\n" + std::to_string(archiveBytes) + " -> " + std::to_string(read.totals.to) + " ("),
            std::string::npos)
      << lines.log;
}

// Each kind of failing run gives its code on the report (and, for a file
// of it, on that file's report and with its message).
TEST_F(Library, FailingRunsGiveTheirCodes) {
  ASSERT_EQ(lumex::Archiver(create("good.lx", 0, {"text.txt", "tool.exe"})).run().exitStatus(), 0);
  const std::string good = dir_.read("good.lx");
  std::string damaged = good;
  damaged[damaged.find('\x1a') + 40] ^= 1;  // a byte of text.txt's stored data
  dir_.write("damaged.lx", damaged);
  dir_.write("cut.lx", good.substr(0, good.size() / 2));
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(mkdir("fresh", 0755), 0);
  dir_.write("out/tool.exe", "something else");

  const auto extract = [](const std::string& archive) {
    lumex::ArchiveOptions o;
    o.mode = lumex::ArchiveMode::kExtract;
    o.archive = archive;
    return o;
  };
  struct Case {
    const char* what;
    lumex::ArchiveOptions options;
    // "out": where a different tool.exe exists; "fresh": an empty folder;
    // "other": one with another training file
    const char* where;
    lumex::ErrorCode run;
    lumex::ErrorCode file;  // of the file that failed (kNone: no file failed)
  } cases[] = {
      {"not an archive", extract("text.txt"), "", lumex::ErrorCode::kNotAnArchive, lumex::ErrorCode::kNone},
      {"no archive", extract("absent.lx"), "", lumex::ErrorCode::kCannotRead, lumex::ErrorCode::kNone},
      {"an archive that exists", create("good.lx", 0, {"text.txt"}), "", lumex::ErrorCode::kExists,
       lumex::ErrorCode::kNone},
      {"a bad level", create("new.lx", 12, {"text.txt"}), "", lumex::ErrorCode::kUsage, lumex::ErrorCode::kNone},
      {"a name that cannot be read", create("new.lx", 0, {"text.txt", "absent"}), "",
       lumex::ErrorCode::kNameLeftOut, lumex::ErrorCode::kNone},
      {"a file's bytes damaged", extract("../damaged.lx"), "fresh", lumex::ErrorCode::kDamagedArchive,
       lumex::ErrorCode::kDamagedArchive},
      {"a cut archive", extract("cut.lx"), "", lumex::ErrorCode::kDamagedChecksums, lumex::ErrorCode::kNone},
      {"a file that differs", extract("../good.lx"), "out", lumex::ErrorCode::kDiffers, lumex::ErrorCode::kDiffers},
      {"a name not in the archive", extract("../good.lx"), "out", lumex::ErrorCode::kNotFound, lumex::ErrorCode::kNone},
      {"another training file", extract("../primed.lx"), "other", lumex::ErrorCode::kPrimingData,
       lumex::ErrorCode::kNone},
  };
  cases[8].options.names = {"text.txt", "absent.txt"};
  // The training file of the working folder comes first.
  ASSERT_EQ(lumex::Archiver(create("primed.lx", 1, {"tool.exe"})).run().exitStatus(), 0);
  ASSERT_EQ(mkdir("other", 0755), 0);
  dir_.write("other/to_train_models.dic", "another training text\n");
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder heard;
    c.options.observer = &heard;
    if (*c.where) {
      ASSERT_EQ(chdir(c.where), 0);
    }
    const lumex::RunReport report = lumex::Archiver(c.options).run();
    if (*c.where) {
      ASSERT_EQ(chdir(".."), 0);
    }
    EXPECT_EQ(report.exitStatus(), 1);
    EXPECT_EQ(report.error, c.run);
    // A file that differs is said by its line alone; every other fault has
    // its message, with the code.
    if (c.run != lumex::ErrorCode::kDiffers) {
      ASSERT_FALSE(heard.faults.empty());
      EXPECT_EQ(heard.faults[0].first, c.run) << heard.faults[0].second;
    }
    lumex::ErrorCode failed = lumex::ErrorCode::kNone;
    for (const lumex::FileReport& f : report.files) {
      if (f.error != lumex::ErrorCode::kNone && failed == lumex::ErrorCode::kNone) failed = f.error;
    }
    EXPECT_EQ(failed, c.file);
    unlink("out/text.txt");
  }
}
