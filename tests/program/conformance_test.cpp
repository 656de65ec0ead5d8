// Golden archives: lumex must reproduce them byte for byte, and restore the
// inputs from them.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

using namespace lumex_test;

namespace {

struct ModelCase {
  const char* level;
  std::vector<std::string> inputs;  // names in the working directory
  const char* expected;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.level << " -> " << c.expected; }

// Maps the working-directory names of the multi-file case to golden inputs.
std::string goldenInputFor(const std::string& name) {
  if (name == "a.exe") return "input20k.exe";
  if (name == "b.exe") return "small5k.exe";
  return name;
}

class ModelConformance : public ::testing::TestWithParam<ModelCase> {};

// The archive equals the vector up to its checksum trailer; the trailer
// holds the checksums of the inputs and of the training bytes. Both our
// archive and the vector (which has no trailer) restore every input. The
// archive is made twice over one fresh cache of primed models: the first
// run primes the model and saves it, the second and the restores load it.
TEST_P(ModelConformance, ArchiveMatchesAndRestores) {
  const ModelCase& c = GetParam();
  ScratchDir cacheRoot;
  const RunOptions cached = withCache(cacheRoot / "cache");
  for (const char* model : {"primed", "loaded from the cache"}) {
    SCOPED_TRACE(model);
    ArchiveDir dir;
    std::vector<std::string> args = {c.level, "OUT"};
    for (const std::string& name : c.inputs) {
      copyFile(goldenDir() + "/model/" + goldenInputFor(name), dir / name);
      args.push_back(name);
    }
    RunResult r = run(dir.path(), args, cached);
    ASSERT_EQ(r.status, 0) << r.err;
    // Level 0 primes no model.
    EXPECT_EQ(listDirectory(cacheRoot / "cache").size(), std::string(c.level) == "-0" ? 0u : 1u);
    const std::string expected = readFile(goldenDir() + "/model/" + c.expected);
    const std::string archive = dir.read("OUT");
    const std::string actual = withoutTrailer(archive);
    ASSERT_EQ(actual.size(), expected.size());
    size_t firstDiff = 0;
    while (firstDiff < actual.size() && actual[firstDiff] == expected[firstDiff]) firstDiff++;
    EXPECT_EQ(firstDiff, actual.size()) << "first differing byte at offset " << firstDiff;

    const Trailer trailer = readTrailer(archive);
    ASSERT_TRUE(trailer.wellFormed);
    EXPECT_EQ(trailer.version, 4);
    EXPECT_EQ(trailer.fileMeta.size(), c.inputs.size());
    EXPECT_EQ(trailer.header, checksumOf(headerOf(archive)));
    ASSERT_EQ(trailer.files.size(), c.inputs.size());
    for (size_t i = 0; i < c.inputs.size(); i++) EXPECT_EQ(trailer.files[i], checksumOf(dir.read(c.inputs[i])));
    EXPECT_EQ(trailer.training, trainingChecksum(ArchiveDir::defaultTraining()));
    EXPECT_TRUE(trailer.dictionaries.empty());
    if (std::string(model) == "primed") continue;

    for (const std::string& source : {dir / "OUT", goldenDir() + "/model/" + c.expected}) {
      SCOPED_TRACE(source);
      ArchiveDir restore;
      copyFile(source, restore / "OUT");
      r = run(restore.path(), {"OUT"}, cached);
      ASSERT_EQ(r.status, 0) << r.err;
      for (const std::string& name : c.inputs) EXPECT_EQ(restore.read(name), dir.read(name)) << name;
      const bool vector = source != dir / "OUT";
      EXPECT_EQ(r.out.find("OUT holds no checksums") != std::string::npos, vector) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Golden, ModelConformance,
    ::testing::Values(ModelCase{"-0", {"small5k.exe"}, "small5k.L0.lx"},
                      ModelCase{"-1", {"input20k.exe"}, "input20k.L1.lx"},
                      ModelCase{"-2", {"input20k.exe"}, "input20k.L2.lx"},
                      ModelCase{"-3", {"small5k.exe"}, "small5k.L3.lx"},
                      ModelCase{"-4", {"input20k.exe"}, "input20k.L4.lx"},
                      ModelCase{"-5", {"small5k.exe"}, "small5k.L5.lx"},
                      ModelCase{"-9", {"input20k.exe"}, "input20k.L9.lx"},
                      ModelCase{"-4", {"a.exe", "b.exe", "a.exe"}, "multi_a_b_a.L4.lx"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
      std::string name = std::string(info.param.expected);
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The program with the test dictionaries beside it, and a working directory
// with the transform inputs.
class TransformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : inputs()) copyFile(goldenDir() + "/transform/inputs/" + name, work / name);
  }

  static std::vector<std::string> inputs() {
    return {"t01_english.txt", "t02_crlf.txt",      "t03_utf8.txt",      "t04_restart.txt", "t05_empty.txt",
            "t06_mz.exe",      "t07_french.txt",    "t08_pair1.txt",     "t12_upper1023.txt",
            "t13_long1500.txt", "t15_partial.txt",  "g02_punct.txt",     "g03_short.txt"};
  }

  RunResult runProgram(const std::vector<std::string>& args) { return run(work.path(), args, program.options()); }

  ProgramWithTestDictionaries program;
  ArchiveDir work;
};

TEST_F(TransformFixture, EachInputMatches) {
  for (const std::string& name : inputs()) {
    SCOPED_TRACE(name);
    std::remove((work / "OUT").c_str());
    RunResult r = runProgram({"-0", "OUT", name});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string archive = work.read("OUT");
    EXPECT_TRUE(withoutTrailer(archive) == readFile(goldenDir() + "/transform/expected/" + name + ".L0.lx"))
        << r.out;
    const Trailer trailer = readTrailer(archive);
    ASSERT_TRUE(trailer.wellFormed);
    ASSERT_EQ(trailer.files.size(), 1u);
    EXPECT_EQ(trailer.files[0], checksumOf(work.read(name)));
  }
}

// The defined output of a run with its column padding taken out, as the
// program prints it: runs of blanks are one blank, no line ends in one
// (the names here hold no blanks of their own).
std::string withoutPadding(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    if (c == '\n' && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  return out;
}

TEST_F(TransformFixture, AllInputsInOneArchive) {
  std::vector<std::string> args = {"-0", "OUT"};
  for (const std::string& name : inputs()) args.push_back(name);
  RunResult r = runProgram(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The transform's notes on the files it gives up on ("filter 4 reads
  // 0/13 bytes, skipping") are the model's: the program leaves them out
  // but with -v.
  const std::string expected = withoutPadding(readFile(goldenDir() + "/transform/expected/all.L0.out"));
  EXPECT_EQ(fileLines(r.out), std::regex_replace(expected, std::regex("filter [^\n]*, skipping\n "), ""));
  args.insert(args.begin(), "-v");
  std::remove((work / "OUT").c_str());
  const RunResult verbose = runProgram(args);
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(std::regex_replace(fileLines(verbose.out), std::regex("\t[^\n]*: \\d+ bytes, \\d+ in the archive\n"), ""),
            expected);
  const std::string archive = work.read("OUT");
  EXPECT_TRUE(withoutTrailer(archive) == readFile(goldenDir() + "/transform/expected/all.L0.lx"));

  // The trailer names the dictionaries the transformed streams use, with
  // the checksums of their files.
  const Trailer trailer = readTrailer(archive);
  ASSERT_TRUE(trailer.wellFormed);
  EXPECT_EQ(trailer.files.size(), inputs().size());
  ASSERT_FALSE(trailer.dictionaries.empty());
  const std::string dictionaries = goldenDir() + "/transform/dictionaries";
  for (const auto& d : trailer.dictionaries) {
    std::string file;  // names in the trailer are in lower case
    for (const std::string& entry : listDirectory(dictionaries)) {
      std::string lower = entry;
      for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (lower == d.first) file = entry;
    }
    ASSERT_FALSE(file.empty()) << d.first;
    EXPECT_EQ(d.second, checksumOf(readFile(dictionaries + "/" + file))) << d.first;
  }

  // Restoring in a fresh directory with the same program gives every input
  // back, from our archive and from the vector without checksums.
  for (const std::string& source : {work / "OUT", goldenDir() + "/transform/expected/all.L0.lx"}) {
    SCOPED_TRACE(source);
    ArchiveDir restore;
    copyFile(source, restore / "OUT");
    r = run(restore.path(), {"OUT"}, program.options());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : inputs()) EXPECT_EQ(restore.read(name), work.read(name)) << name;
  }
}

}  // namespace
