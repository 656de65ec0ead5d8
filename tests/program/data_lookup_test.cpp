// Where the program finds its data: the training file in the working
// directory, the data directory (LUMEX_DATA or the installed one) or beside
// the program; the dictionaries beside the program or in the data
// directory. And the installed program, which finds both on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

using namespace lumex_test;

namespace {

const char kTraining[] = "to_train_models.dic";

std::string trainingText(int variant) {
  return readFile(goldenDir() + "/model/train10k.txt") + std::string(variant, '#');
}

// The archive a level-1 run makes of one text file, which depends on the
// training file's bytes, in a fresh working directory holding what the
// test put there.
std::string archiveOf(const ProgramWithoutData& program, const std::string& workTraining) {
  ScratchDir work;
  work.write("a.txt", "the training file decides the bytes of this archive\n");
  if (!workTraining.empty()) work.write(kTraining, workTraining);
  RunResult r = run(work.path(), {"-1", "OUT", "a.txt"}, program.options());
  EXPECT_EQ(r.status, 0) << r.err;
  return work.read("OUT");
}

// The working directory first, then the data directory, then beside the
// program: each place is used only when the ones before hold nothing.
TEST(DataLookup, TrainingFileOrder) {
  ProgramWithoutData program;
  const std::string one = trainingText(1), two = trainingText(2), three = trainingText(3);
  writeFile(program.home() + "/" + kTraining, three);
  const std::string besideProgram = archiveOf(program, "");
  writeFile(program.data() + "/" + kTraining, two);
  const std::string inData = archiveOf(program, "");
  const std::string inWork = archiveOf(program, one);
  EXPECT_NE(besideProgram, inData);
  EXPECT_NE(inData, inWork);

  // Each is the archive of its training file alone in the working directory.
  ProgramWithoutData bare;
  EXPECT_EQ(besideProgram, archiveOf(bare, three));
  EXPECT_EQ(inData, archiveOf(bare, two));
  EXPECT_EQ(inWork, archiveOf(bare, one));
}

// A name that is the training file in use, by any path, is left out.
TEST(DataLookup, TrainingFileIsNotArchived) {
  ProgramWithoutData program;
  writeFile(program.data() + "/" + kTraining, trainingText(0));
  ScratchDir work;
  work.write("a.exe", "MZ");
  const std::string inData = program.data() + "/" + kTraining;
  RunResult r = run(work.path(), {"-0", "OUT", "a.exe", inData}, program.options());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, inData + ": removing leading '/'\n" + inData + ": left out, it is the training file\n");
  EXPECT_EQ(withoutTrailer(work.read("OUT")), std::string("lumex -0\r\n2\ta.exe\r\n\x1a\x02MZ", 23));

  // In the working directory it is the one in use, also when named on stdin.
  work.write(kTraining, trainingText(0));
  std::remove((work / "OUT").c_str());
  r = run(work.path(), {"-0", "OUT"}, program.options("to_train_models.dic\na.exe\n./to_train_models.dic\n\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "to_train_models.dic: left out, it is the training file\n"
            "./to_train_models.dic: left out, it is the training file\n");
  EXPECT_EQ(withoutTrailer(work.read("OUT")), std::string("lumex -0\r\n2\ta.exe\r\n\x1a\x02MZ", 23));
}

// Dictionaries come from beside the program when any lies there, else from
// the data directory; the archive is the same either way. Without any, the
// message for the dictionary an archive needs names the places searched.
TEST(DataLookup, DictionariesBesideTheProgramOrInTheDataDirectory) {
  const std::string dictionaries = goldenDir() + "/transform/dictionaries/";
  const std::string text = readFile(goldenDir() + "/transform/inputs/t01_english.txt");
  ASSERT_FALSE(text.empty());
  auto archiveWith = [&](const ProgramWithoutData& program) {
    ArchiveDir work;
    work.write("t.txt", text);
    RunResult r = run(work.path(), {"-1", "OUT", "t.txt"}, program.options());
    EXPECT_EQ(r.status, 0) << r.err;
    return work.read("OUT");
  };
  ProgramWithoutData beside, inData, none;
  for (const char* dic : {"temp_VOKA_dict_en.dic", "temp_VOKA_dict_sh1.dic"}) {
    copyFile(dictionaries + dic, beside.home() + "/" + dic);
    copyFile(dictionaries + dic, inData.data() + "/" + dic);
  }
  const std::string archive = archiveWith(beside);
  EXPECT_EQ(archiveWith(inData), archive);
  EXPECT_NE(archiveWith(none), archive);

  ArchiveDir work;
  work.write("OUT", archive);
  RunResult r = run(work.path(), {"OUT"}, none.options());
  EXPECT_NE(r.out.find("Can't open dictionary " + none.home() + "/./temp_VOKA_dict_en.dic\n"
                       "Dictionaries are looked for in the first of these that holds any:\n"
                       "  " + none.home() + "/./ (beside the program)\n"
                       "  " + none.data() + "/ (LUMEX_DATA)\n"),
            std::string::npos)
      << r.out;
}

// The records of the build tree's last install (its manifest and the
// folders it created), which `make uninstall` reads: a test that installs
// from the build tree into a scratch prefix puts them back as they were,
// so a developer's real install can still be uninstalled.
class KeptInstallRecords {
 public:
  explicit KeptInstallRecords(const std::string& build) {
    for (const char* name : {"install_manifest.txt", "install_folders.txt"}) {
      const std::string path = build + "/" + name;
      const bool existed = fileExists(path);
      kept_.push_back({path, existed, existed ? readFile(path) : std::string()});
    }
  }
  ~KeptInstallRecords() {
    for (const Record& r : kept_) {
      if (r.existed) {
        writeFile(r.path, r.bytes);
      } else {
        std::remove(r.path.c_str());
      }
    }
  }

 private:
  struct Record {
    std::string path;
    bool existed;
    std::string bytes;
  };
  std::vector<Record> kept_;
};

// Installed under a prefix, the program finds its data there from any
// working directory: an archive made and restored in empty directories is
// the archive of the build's program with the training file in the working
// directory.
TEST(Install, InstalledProgramFindsItsData) {
  const std::string build = binaryPath().substr(0, binaryPath().rfind('/'));
  const KeptInstallRecords kept(build);
  ScratchDir prefix;
  const std::string command =
      "cmake --install '" + build + "' --prefix '" + prefix.path() + "' > '" + prefix.path() + "/log' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(prefix / "log");
  for (const char* installed : {"bin/lumex", "share/lumex/temp_VOKA_dict_eng.dic", "share/lumex/to_train_models.dic",
                                "share/man/man1/lumex.1"}) {
    EXPECT_TRUE(prefix.exists(installed)) << installed;
  }
  EXPECT_TRUE(readFile(prefix / "share/lumex/to_train_models.dic") == readFile(sourceDir() + "/data/" + kTraining));

  const std::string text = readFile(sourceDir() + "/README.md");
  RunOptions installed;
  installed.program = prefix / "bin/lumex";
  installed.inChild = [] { unsetenv("LUMEX_DATA"); };
  ScratchDir create, restore;
  create.write("readme.txt", text);
  create.write("bytes.bin", randomBytes(5000, 11));
  RunResult r = run(create.path(), {"-2", "a.lx", "readme.txt", "bytes.bin"}, installed);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("readme.txt: -> "), std::string::npos) << "not stored transformed:\n" << r.out;
  copyFile(create / "a.lx", restore / "a.lx");
  r = run(restore.path(), {"a.lx"}, installed);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(restore.read("readme.txt") == text);
  EXPECT_TRUE(restore.read("bytes.bin") == create.read("bytes.bin"));

  ArchiveDir oldWay(readFile(sourceDir() + "/data/" + kTraining));
  copyFile(create / "readme.txt", oldWay / "readme.txt");
  copyFile(create / "bytes.bin", oldWay / "bytes.bin");
  RunOptions fromBuild;
  fromBuild.inChild = [] { unsetenv("LUMEX_DATA"); };
  r = run(oldWay.path(), {"-2", "a.lx", "readme.txt", "bytes.bin"}, fromBuild);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(oldWay.read("a.lx") == create.read("a.lx"));
}

}  // namespace

// A FIFO (or anything but a regular file) planted under the name of a
// dictionary is not loaded, never waited on: the text is stored plainly and
// extracts again. (The training file may be a pipe: its bytes are the
// user's own and are read as a stream.)
TEST(DataLookup, DictionaryThatIsNoRegularFileIsNotLoaded) {
  {
    // A dictionary that is a FIFO is not loaded: the text is stored plainly
    // and extracts again.
    ProgramWithoutData program;
    writeFile(program.data() + "/" + kTraining, trainingText(0));
    ASSERT_EQ(mkfifo((program.home() + "/temp_VOKA_dict_en.dic").c_str(), 0644), 0);
    ScratchDir work;
    work.write("a.txt", "the words of a text that a dictionary would code\n");
    RunOptions options = program.options();
    const auto setData = options.inChild;
    options.inChild = [setData] {
      setData();
      alarm(20);
    };
    RunResult r = run(work.path(), {"-1", "OUT", "a.txt"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    ScratchDir out;
    copyFile(work / "OUT", out / "OUT");
    r = run(out.path(), {"OUT"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out.read("a.txt"), work.read("a.txt"));
  }
}
