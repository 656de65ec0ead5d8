// Nothing lost, nothing silent: damaged archives, wrong training files and
// dictionaries, write failures, signals and files that change while they
// are archived are reported with exit status 1, and no file under a stored
// name ever holds wrong bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "test_support.h"

using namespace lumex_test;

namespace {

const std::vector<std::string> kInputs = {"t01_english.txt", "t07_french.txt", "bin.dat"};

std::string inputContent(const std::string& name) {
  if (name == "bin.dat") return randomBytes(3000, 11);
  return readFile(goldenDir() + "/transform/inputs/" + name);
}

// Where the coded data of an archive begins and ends (before the trailer).
size_t dataStart(const std::string& archive) { return archive.find('\x1a') + 1; }
size_t dataEnd(const std::string& archive) {
  const Trailer t = readTrailer(archive);
  return t.present ? t.start : archive.size();
}

struct Damage {
  const char* what;
  // Changes the archive, the training file or the dictionaries beside the
  // program that extracts.
  std::function<void(std::string& archive, std::string& training, ProgramWithTestDictionaries& program)> apply;
  const char* message;       // part of the error stream ("": any report of damage)
  bool levelZeroUnaffected;  // at level 0 the run is correct and complete
};

const Damage kDamages[] = {
    {"bit flip in the middle of the coded data",
     [](std::string& a, std::string&, ProgramWithTestDictionaries&) {
       a[(dataStart(a) + dataEnd(a)) / 2] ^= 0x10;
     },
     "", false},
    {"cut at half length", [](std::string& a, std::string&, ProgramWithTestDictionaries&) { a.resize(a.size() / 2); },
     "cut short or damaged", false},
    {"header only", [](std::string& a, std::string&, ProgramWithTestDictionaries&) { a.resize(dataStart(a)); },
     "cut short or damaged", false},
    {"wrong training file",
     [](std::string&, std::string& t, ProgramWithTestDictionaries&) { t = randomBytes(5000, 3); },
     "to_train_models.dic differs from the training file OUT was made with", true},
    {"missing dictionary",
     [](std::string&, std::string&, ProgramWithTestDictionaries& p) {
       std::remove((p / "temp_VOKA_dict_en.dic").c_str());
     },
     "t01_english.txt: dictionary temp_voka_dict_en.dic is missing beside the program, not extracted", false},
    {"different dictionary",
     [](std::string&, std::string&, ProgramWithTestDictionaries& p) {
       std::string d = p.read("temp_VOKA_dict_en.dic");
       const size_t at = d.find("\nquestion\n");
       ASSERT_NE(at, std::string::npos);
       d.replace(at, 10, "\nquestions\n");
       p.write("temp_VOKA_dict_en.dic", d);
     },
     "t01_english.txt: dictionary temp_voka_dict_en.dic differs from the one the archive was made with", false},
};

class DamagedArchives : public ::testing::TestWithParam<const char*> {};

// Every damage gives a message and exit status 1, and every file that the
// run reports extracted (or that exists afterwards) holds its original
// bytes; no temporary file is left behind. Testing the archive (-t) passes
// the sound archive and fails each damaged one, writing nothing.
TEST_P(DamagedArchives, AreReportedAndNothingWrongIsWritten) {
  ProgramWithTestDictionaries program;
  ArchiveDir source;
  std::vector<std::string> args = {GetParam(), "OUT"};
  for (const std::string& name : kInputs) {
    source.write(name, inputContent(name));
    args.push_back(name);
  }
  RunResult r = run(source.path(), args, program.options());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string good = source.read("OUT");
  ASSERT_TRUE(readTrailer(good).wellFormed);
  const bool levelZero = std::string(GetParam()) == "-0";
  const RunResult tested = run(source.path(), {"-t", "OUT"}, program.options());
  EXPECT_EQ(tested.status, 0) << tested.err;
  for (const std::string& name : kInputs) {
    EXPECT_NE(withoutProgress(tested.out).find(name + ": verified\n"), std::string::npos) << tested.out;
  }

  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    ProgramWithTestDictionaries extractor;
    std::string archive = good, training = ArchiveDir::defaultTraining();
    damage.apply(archive, training, extractor);
    ArchiveDir restore(training);
    restore.write("OUT", archive);
    r = run(restore.path(), {"OUT"}, extractor.options());
    const std::string out = withoutProgress(r.out);

    std::vector<std::string> expectedFiles = {"OUT", "to_train_models.dic"};
    for (const std::string& name : kInputs) {
      const bool reported = out.find(name + ": extracted") != std::string::npos;
      if (restore.exists(name)) {
        EXPECT_TRUE(restore.read(name) == inputContent(name)) << name << " holds wrong bytes";
        expectedFiles.push_back(name);
      }
      EXPECT_EQ(reported, restore.exists(name)) << name << "\n" << out;
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(listDirectory(restore.path()), expectedFiles) << "a temporary file was left behind";

    // Testing the damaged archive (-t) finds the fault too, and writes nothing.
    ArchiveDir testDir(training);
    testDir.write("OUT", archive);
    const RunResult t = run(testDir.path(), {"-t", "OUT"}, extractor.options());
    EXPECT_EQ(t.status, levelZero && damage.levelZeroUnaffected ? 0 : 1) << t.out << t.err;
    EXPECT_EQ(listDirectory(testDir.path()), (std::vector<std::string>{"OUT", "to_train_models.dic"}));

    if (levelZero && damage.levelZeroUnaffected) {
      // Level 0 stores the bytes as they are: the training file does not
      // take part, so a different one only earns a note.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(expectedFiles.size(), kInputs.size() + 2);
      EXPECT_NE(out.find("to_train_models.dic differs"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << out << r.err;
    EXPECT_FALSE(r.err.empty());
    if (*damage.message) {
      EXPECT_NE(r.err.find(damage.message), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.err.find("checksum mismatch") != std::string::npos ||
                  r.err.find("truncated") != std::string::npos || r.err.find("damaged") != std::string::npos)
          << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedArchives, ::testing::Values("-0", "-1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Level") + (info.param + 1);
                         });
INSTANTIATE_TEST_SUITE_P(Slow, DamagedArchives, ::testing::Values("-4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Level") + (info.param + 1);
                         });

// A damaged transformed stream says "File is corrupted!" once, however many
// invalid codewords follow.
TEST(DamagedStream, CorruptionIsReportedOncePerFile) {
  ProgramWithTestDictionaries program;
  ArchiveDir dir;
  dir.write("a.txt", inputContent("t01_english.txt"));
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.txt"}, program.options()).status, 0);
  std::string archive = dir.read("OUT");
  const size_t start = dataStart(archive);
  ASSERT_EQ(archive[start], '\x04');
  for (size_t i = start + 30; i < start + 300; i++) archive[i] = '\xff';
  ArchiveDir restore;
  restore.write("OUT", archive);
  RunResult r = run(restore.path(), {"OUT"}, program.options());
  EXPECT_EQ(r.status, 1);
  const std::string out = withoutProgress(r.out);
  const size_t first = out.find("File is corrupted!");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("File is corrupted!", first + 1), std::string::npos) << out;
  EXPECT_EQ(r.err, "a.txt: checksum mismatch, not extracted\n");
  EXPECT_FALSE(restore.exists("a.txt"));
}

// An archive without its trailer, or with the trailer's bytes all 0xFF,
// decodes to the same files: the trailer begins where a reader without
// checksums reads 0xFF past the end of the file.
TEST(Trailer, DecodingIsTheSameWithoutIt) {
  for (const char* level : {"-0", "-2"}) {
    SCOPED_TRACE(level);
    ArchiveDir dir;
    std::vector<std::string> args = {level, "OUT"};
    for (const std::string& name : kInputs) {
      dir.write(name, inputContent(name));
      args.push_back(name);
    }
    ASSERT_EQ(run(dir.path(), args).status, 0);
    const std::string archive = dir.read("OUT");
    const Trailer trailer = readTrailer(archive);
    ASSERT_TRUE(trailer.wellFormed);
    // As an earlier writer makes it: no flag in the magic line, no trailer.
    const std::string defined = withoutTrailer(archive);
    struct Variant {
      std::string archive;
      int status;
      const char* note;
    } variants[] = {
        {archive, 0, nullptr},
        {defined, 0, "OUT holds no checksums"},
        {defined + std::string(archive.size() - trailer.start, '\xff'), 1, "OUT holds no checksums"},
    };
    for (const Variant& v : variants) {
      ArchiveDir restore;
      restore.write("OUT", v.archive);
      RunResult r = run(restore.path(), {"OUT"});
      EXPECT_EQ(r.status, v.status) << r.err;
      for (const std::string& name : kInputs) EXPECT_TRUE(restore.read(name) == dir.read(name)) << name;
      EXPECT_EQ(v.note != nullptr, v.note && r.out.find(v.note) != std::string::npos) << r.out;
      // Bytes after the coded data are not silently ignored in an archive
      // that has no trailer to explain them.
      if (v.status == 1) {
        EXPECT_NE(r.err.find("goes on after the last file"), std::string::npos) << r.err;
      }
    }
  }
}

// A damaged checksum record stops the run before anything is written; a
// record of a later version still tells where the coded data ends, and the
// files are extracted unverified, with a note.
TEST(Trailer, DamagedOrLaterRecord) {
  ArchiveDir dir;
  dir.write("a.exe", "MZ" + randomBytes(1000, 2));
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "a.exe"}).status, 0);
  const std::string archive = dir.read("OUT");
  const Trailer trailer = readTrailer(archive);
  ASSERT_TRUE(trailer.wellFormed);

  std::string damaged = archive;
  damaged[trailer.start + 6] ^= 1;  // inside the record
  ArchiveDir restore;
  restore.write("OUT", damaged);
  RunResult r = run(restore.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OUT: the archive's checksum record is damaged; nothing is extracted\n");
  EXPECT_FALSE(restore.exists("a.exe"));

  // Version 5, with the footer's checksum made to fit.
  std::string later = archive;
  const size_t recordStart = trailer.start + 4, recordLength = archive.size() - 20 - recordStart;
  later[recordStart] = 5;
  const std::string covered = later.substr(recordStart, recordLength + 4);
  const uint64_t sum = checksumOf(covered);
  for (int i = 0; i < 8; i++) later[archive.size() - 16 + i] = static_cast<char>(sum >> (56 - 8 * i));
  restore.write("OUT", later);
  r = run(restore.path(), {"OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("OUT holds checksums of a later record version"), std::string::npos) << r.out;
  EXPECT_TRUE(restore.read("a.exe") == dir.read("a.exe"));
}

// Writes fail once the files reach the size limit. SIGXFSZ has its default
// action, as under a shell's `ulimit -f`: the program itself must ignore it
// for the writes to fail with EFBIG instead of ending the process.
RunOptions fileSizeLimit(rlim_t bytes) {
  RunOptions options;
  options.inChild = [bytes] {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  return options;
}

// Files starting "MZ" are stored plainly, so the extraction writes nothing
// but the file itself.
TEST(WriteFailure, CreateLeavesNoArchive) {
  ArchiveDir dir;
  dir.write("big.bin", "MZ" + randomBytes(600000, 5));
  RunResult r = run(dir.path(), {"-0", "OUT", "big.bin"}, fileSizeLimit(500000));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OUT: File too large\n");
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"big.bin", "to_train_models.dic"}));
}

TEST(WriteFailure, ExtractLeavesNoPartialFile) {
  ArchiveDir dir;
  dir.write("big.bin", "MZ" + randomBytes(600000, 5));
  dir.write("small.bin", "MZ" + randomBytes(1000, 6));
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "big.bin", "small.bin"}).status, 0);
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  RunResult r = run(restore.path(), {"OUT"}, fileSizeLimit(500000));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "big.bin: File too large\n");
  EXPECT_NE(withoutProgress(r.out).find("big.bin: not extracted\n"), std::string::npos) << r.out;
  // The run goes on with the next file.
  EXPECT_TRUE(restore.read("small.bin") == dir.read("small.bin"));
  EXPECT_EQ(listDirectory(restore.path()), (std::vector<std::string>{"OUT", "small.bin", "to_train_models.dic"}));
}

// The training file is a pipe: the run waits there, after the header, with
// the archive open under its temporary name, until the test lets it go on.
class WaitingCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove((dir / "to_train_models.dic").c_str());
    ASSERT_EQ(mkfifo((dir / "to_train_models.dic").c_str(), 0644), 0);
    dir.write("a.exe", "MZ" + randomBytes(5000, 8));
  }
  void feedTraining() {
    FILE* pipe = std::fopen((dir / "to_train_models.dic").c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    std::fputs(ArchiveDir::defaultTraining().c_str(), pipe);
    std::fclose(pipe);
  }
  ArchiveDir dir;
};

// Every signal that ends the program and can be caught removes the
// temporary archive (the CPU time limit's SIGXCPU ends it as a failed run,
// with exit status 1 and a message); SIGKILL cannot be caught and leaves
// it, but never a file under the archive's name. The same command then
// creates the archive, and removes what the killed run left.
TEST_F(WaitingCreate, SignalsLeaveNoArchive) {
  struct Case {
    int signal, status;
  } cases[] = {{SIGINT, 128 + SIGINT},   {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP},
               {SIGQUIT, 128 + SIGQUIT}, {SIGALRM, 128 + SIGALRM}, {SIGUSR1, 128 + SIGUSR1},
               {SIGXCPU, 1},             {SIGKILL, 128 + SIGKILL}};
  RunOptions defaults;
  defaults.inChild = [] {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);  // SIGQUIT dumps none
    for (int sig : {SIGINT, SIGQUIT}) signal(sig, SIG_DFL);  // as a shell's background job has them ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    StartedRun started = start(dir.path(), {"-1", "OUT", "a.exe"}, defaults);
    const std::string temporary = waitForHeader(dir.path(), "OUT");
    ASSERT_FALSE(temporary.empty());
    kill(started.pid, c.signal);
    RunResult r = finish(started);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.signal == SIGXCPU ? "lumex: the CPU time limit was reached; the run is stopped\n" : "");
    EXPECT_FALSE(dir.exists("OUT"));
    EXPECT_EQ(dir.exists(temporary), c.signal == SIGKILL);
  }
  std::thread feeder([&] {
    waitForHeader(dir.path(), "OUT");
    feedTraining();
  });
  RunResult r = run(dir.path(), {"-1", "OUT", "a.exe"});
  feeder.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"OUT", "a.exe", "to_train_models.dic"}));
}

// What runs that were killed left in a folder is removed by the next run
// there, once their process is gone: the archive's temporaries at create,
// extracted files' at extraction. The temporaries of live processes and
// names that only look like them stay.
TEST(Leftovers, OfEndedRunsAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  const std::vector<std::string> removedAtCreate = {"OUT.tmp-" + dead, "OUT.tmp-" + dead + "-2",
                                                    "lumex.tmp-" + dead};
  const std::vector<std::string> keptAtCreate = {"OUT.tmp-" + live, "OUT.tmp-" + dead + ".bak",
                                                 "OUT.tmp-0" + dead, "OUTX.tmp-" + dead, "OUT.tmp-" + dead + "-"};
  ArchiveDir dir;
  dir.write("a.exe", "MZ" + randomBytes(3000, 4));
  for (const std::string& name : removedAtCreate) dir.write(name, "left");
  for (const std::string& name : keptAtCreate) dir.write(name, "left");
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.exe"}).status, 0);
  std::vector<std::string> expected = keptAtCreate;
  for (const char* name : {"OUT", "a.exe", "to_train_models.dic"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDirectory(dir.path()), expected);

  const std::vector<std::string> removedAtExtraction = {".a.exe.lumex-" + dead + "-0", ".a.exe.lumex-" + dead + "-7",
                                                        ".other.lumex-" + dead + "-1"};
  const std::vector<std::string> keptAtExtraction = {".a.exe.lumex-" + live + "-0", "a.exe.lumex-" + dead + "-0",
                                                     ".a.exe.lumex-" + dead, ".lumex-" + dead + "-0"};
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  for (const std::string& name : removedAtExtraction) restore.write(name, "left");
  for (const std::string& name : keptAtExtraction) restore.write(name, "left");
  ASSERT_EQ(run(restore.path(), {"OUT"}).status, 0);
  expected = keptAtExtraction;
  for (const char* name : {"OUT", "a.exe", "to_train_models.dic"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDirectory(restore.path()), expected);
}

// Two SIGTERMs in quick succession (as `timeout` sends one to the program
// and one to its group): the second waits for the first one's cleanup.
TEST_F(WaitingCreate, SecondSignalDuringCleanupLeavesNoArchive) {
  for (int attempt = 0; attempt < 5; attempt++) {
    SCOPED_TRACE(attempt);
    StartedRun started = start(dir.path(), {"-1", "OUT", "a.exe"});
    ASSERT_FALSE(waitForHeader(dir.path(), "OUT").empty());
    kill(started.pid, SIGTERM);
    kill(started.pid, SIGTERM);
    RunResult r = finish(started);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"a.exe", "to_train_models.dic"}));
  }
}

// Standard output a pipe whose reader has gone (`lumex ... | head -1`):
// the writes fail with EPIPE instead of ending the run, so the archive is
// finished or removed, never left under its temporary name.
TEST(ClosedPipe, CreateIsNotCutShort) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "many").c_str(), 0755), 0);
  for (int i = 0; i < 300; i++) dir.write("many/file" + std::to_string(i), "MZ" + std::to_string(i));
  RunOptions options;
  options.inChild = [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(125);
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);
  };
  RunResult r = run(dir.path(), {"-0", "OUT", "many"}, options);
  // The lost output is an error of the run; the archive, complete, is kept.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error on standard output"), std::string::npos) << r.err;
  EXPECT_EQ(temporaryArchive(dir.path(), "OUT"), "");
  ASSERT_TRUE(dir.exists("OUT"));
  EXPECT_EQ(run(dir.path(), {"-t", "OUT"}).status, 0);
}

// An archive that appears under the name while the run creates one is not
// replaced.
TEST_F(WaitingCreate, ArchiveThatAppearsMeanwhileIsKept) {
  std::thread feeder([&] {
    waitForHeader(dir.path(), "OUT");
    dir.write("OUT", "precious");
    feedTraining();
  });
  RunResult r = run(dir.path(), {"-0", "OUT", "a.exe"});
  feeder.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "OUT: a file of this name appeared during the run; it is not replaced, and no archive was made\n");
  EXPECT_EQ(dir.read("OUT"), "precious");
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"OUT", "a.exe", "to_train_models.dic"}));
}

// A file that shrinks or grows after the header was written is stored with
// the header's size (padded with 255 or cut) and reported; the archive
// verifies what it stored.
TEST_F(WaitingCreate, FileThatChangesSizeIsReported) {
  const std::string original = dir.read("a.exe");
  struct Case {
    std::string now, stored;
  } cases[] = {
      {original.substr(0, 3000), original.substr(0, 3000) + std::string(original.size() - 3000, '\xff')},
      {original + "more", original},
  };
  for (const Case& c : cases) {
    std::remove((dir / "OUT").c_str());
    dir.write("a.exe", original);
    std::thread feeder([&] {
      waitForHeader(dir.path(), "OUT");
      dir.write("a.exe", c.now);
      feedTraining();
    });
    RunResult r = run(dir.path(), {"-0", "OUT", "a.exe"});
    feeder.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.exe: changed size while it was archived; stored as 5002 bytes\n");
    ArchiveDir restore;
    copyFile(dir / "OUT", restore / "OUT");
    r = run(restore.path(), {"OUT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(restore.read("a.exe") == c.stored);
  }
}

// A file of a folder being archived is replaced by a link to an outside
// file of the same size after the header was written: the link is not
// followed, and with the file's header line written there is no archive.
TEST_F(WaitingCreate, FileSwappedForALinkIsNotFollowed) {
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  dir.write("d/a.exe", dir.read("a.exe"));
  dir.write("outside", "MZ" + randomBytes(5000, 9));
  std::thread feeder([&] {
    waitForHeader(dir.path(), "OUT");
    std::remove((dir / "d/a.exe").c_str());
    EXPECT_EQ(symlink((dir / "outside").c_str(), (dir / "d/a.exe").c_str()), 0);
    feedTraining();
  });
  RunResult r = run(dir.path(), {"-0", "OUT", "d"});
  feeder.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d/a.exe: changed while the archive was made; no archive is made\n");
  EXPECT_FALSE(dir.exists("OUT"));
  EXPECT_EQ(temporaryArchive(dir.path(), "OUT"), "");
}

// Compare mode tells a damaged archive apart from a file that differs.
TEST(Compare, ChecksumMismatchOfTheArchiveIsReported) {
  ArchiveDir dir;
  dir.write("a.bin", "MZ" + randomBytes(2000, 4));
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.bin"}).status, 0);
  std::string archive = dir.read("OUT");
  archive[dataStart(archive) + 1000] ^= 1;
  dir.write("OUT", archive);
  RunResult r = run(dir.path(), {"OUT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(withoutProgress(r.out).find("a.bin: differ at 999:"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "a.bin: checksum mismatch: the archive's copy is damaged\n");
}

}  // namespace
