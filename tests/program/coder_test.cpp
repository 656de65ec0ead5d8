// The coder and the model through the program: archives at levels 1 to 3,
// and a model too big for the memory it may take.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "coding/byte_permutation.h"
#include "test_support.h"
#include "transform/codeword.h"

using namespace lumex_test;

// The model's escape byte is the transform's escape code as coded.
static_assert(lumex::kCodedEscape == lumex::permuteByte(lumex::kEscapeCode), "one escape byte");

namespace {

struct Inputs {
  std::string text, binary, mz;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    r.text = readFile(sourceDir() + "/../shared/corpus/world192.txt").substr(0, 30000);
    if (r.text.empty()) r.text = readFile(goldenDir() + "/model/train10k.txt");
    r.binary = randomBytes(20000, 7) + std::string(5000, '\x01');
    r.mz = readFile(goldenDir() + "/model/small5k.exe");
    return r;
  }();
  return in;
}

}  // namespace

class CoreRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CoreRoundTrip, SeveralFilesRestoreAndCompareIdentical) {
  const Inputs& in = inputs();
  ArchiveDir dir;
  dir.write("text.txt", in.text);
  dir.write("data.bin", in.binary);
  dir.write("empty", "");
  dir.write("prog.exe", in.mz);
  RunResult r = run(dir.path(), {GetParam(), "OUT", "text.txt", "data.bin", "empty", "prog.exe"});
  ASSERT_EQ(r.status, 0) << r.err;

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(restore.read("text.txt") == in.text);
  EXPECT_TRUE(restore.read("data.bin") == in.binary);
  EXPECT_TRUE(restore.exists("empty"));
  EXPECT_EQ(restore.read("empty"), "");
  EXPECT_TRUE(restore.read("prog.exe") == in.mz);

  r = run(restore.path(), {"OUT"});  // the files exist now: compared
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = fileLines(r.out);
  size_t identical = 0;
  for (size_t p = lines.find("identical"); p != std::string::npos; p = lines.find("identical", p + 1)) identical++;
  EXPECT_EQ(identical, 4u) << lines;
}

INSTANTIATE_TEST_SUITE_P(Levels, CoreRoundTrip, ::testing::Values("-1", "-2", "-3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Level") + (info.param + 1);
                         });

// Level 9's word table alone is 2^31 bytes: with room for everything else
// but not for it, the run ends with "Out of memory" and a failure status.
TEST(CoreRun, OutOfMemoryAtTheWordTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  ArchiveDir dir;
  dir.write("a.exe", "MZ");
  RunOptions limited;
  limited.addressSpaceLimit = 2560L << 20;
  RunResult r = run(dir.path(), {"-9", "OUT", "a.exe"}, limited);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Out of memory\n");
}
