// Round trips of real text with the shipped dictionaries and training file:
// every text file is stored transformed (no fallback) and restored byte for
// byte, at several levels. Uses slices of the development corpus beside the
// repository, when it is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

using namespace lumex_test;

namespace {

// An empty name gives the corpus folder itself, which the skip message prints.
std::string corpusFile(const std::string& name) { return sourceDir() + "/../shared/corpus/" + name; }

class CorpusRoundTripSlow : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRoundTripSlow, TextIsTransformedAndRestored) {
  const std::string world = readFile(corpusFile("world192.txt"));
  const std::string reviews = readFile(corpusFile("reviews.txt"));
  // A missing corpus only skips the test, while the training file below belongs to the repository
  // and has to be there.
  if (world.empty() || reviews.empty()) {
    GTEST_SKIP() << "needs the development corpus (world192.txt and reviews.txt) in " << corpusFile("");
  }
  const std::string training = readFile(sourceDir() + "/data/to_train_models.dic");
  ASSERT_FALSE(training.empty());

  ArchiveDir dir(training);
  dir.write("world.txt", world.substr(0, 150000));
  // substr throws when the start lies past the end, so reviews.txt must hold at least 4000000
  // bytes; a shorter remainder is just cut.
  dir.write("reviews.txt", reviews.substr(4000000, 150000));
  // Each line feed becomes CR LF, so the file outgrows its 40000-byte slice by one byte per line.
  dir.write("crlf.txt", [&] {
    std::string s;
    for (char c : world.substr(300000, 40000)) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  }());
  dir.write("noise.bin", randomBytes(20000, 3));
  dir.write("empty.txt", "");
  const std::vector<std::string> names = {"world.txt", "reviews.txt", "crlf.txt", "noise.bin", "empty.txt"};
  std::vector<std::string> args = {GetParam(), "OUT"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = run(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = fileLines(r.out);
  // Noise and the empty file are left out here; they only have to come back unchanged.
  for (const char* text : {"world.txt", "reviews.txt", "crlf.txt"}) {
    size_t at = lines.find(std::string("\t") + text + ": -> ");
    EXPECT_NE(at, std::string::npos) << text << " was not stored transformed:\n" << lines;
  }
  EXPECT_EQ(lines.find("failed"), std::string::npos) << lines;

  // Only the archive is copied over, so the files read back can come from nowhere else.
  ArchiveDir restore(training);
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : names) EXPECT_TRUE(restore.read(name) == dir.read(name)) << name;
  // The files now exist, so the same command compares them with the archive instead of extracting,
  // and should report each of the five as identical.
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t identical = 0;
  for (size_t at = 0; (at = r.out.find("identical", at)) != std::string::npos; at++) identical++;
  EXPECT_EQ(identical, names.size()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, CorpusRoundTripSlow, ::testing::Values("-0", "-1", "-2", "-3", "-4", "-6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Skips the dash, which gtest does not allow in test names: "-6"
                           // becomes "level6".
                           return std::string("level") + (info.param + 1);
                         });

}  // namespace
