// Stored names are opened and created strictly below the working directory,
// through no symbolic link, by the folder walk and by openat2 alike.
#include "archive/files/confined_path.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A working directory "work" beside a folder "outside" that holds a secret,
// with links from inside pointing out. The test runs inside "work".
class ConfinedPath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    confined_path_detail::alwaysWalk = GetParam();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    previous_ = buf;
    ASSERT_EQ(mkdir((dir_ / "outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "work/sub").c_str(), 0755), 0);
    dir_.write("outside/secret", "secret");
    dir_.write("work/sub/here", "here");
    ASSERT_EQ(symlink("../outside", (dir_ / "work/link").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", (dir_ / "work/sub/inner").c_str()), 0);
    ASSERT_EQ(symlink("../outside/planted", (dir_ / "work/dang").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret", (dir_ / "work/flink").c_str()), 0);
    ASSERT_EQ(chdir((dir_ / "work").c_str()), 0);
  }
  void TearDown() override {
    confined_path_detail::alwaysWalk = false;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
  }
  std::vector<std::string> outside() const { return listFolder(dir_ / "outside"); }

  ScratchDir dir_;
  std::string previous_;
};

TEST_P(ConfinedPath, RefusesEveryWayOut) {
  struct Case {
    const char* name;
    int readErrno;    // from openBelowForReading
    int createErrno;  // from create, or 0 when create works and commit fails
    int commitErrno;
  } cases[] = {
      {"link/x", ELOOP, ELOOP, 0},           // the symbolic link is never opened as a folder
      {"link/secret", ELOOP, ELOOP, 0},
      {"sub/inner/secret", ELOOP, ELOOP, 0},  // a link deeper down
      {"dang", ELOOP, 0, EEXIST},             // dangling final link: not replaced, not followed
      {"flink", ELOOP, 0, EEXIST},            // a link to a file outside is not read
      {"/etc/passwd", EPERM, EPERM, 0},
      {"a/../../x", EPERM, EPERM, 0},
      {"..", EPERM, EPERM, 0},
      {"", ENOENT, ENOENT, 0},
      {"sub", EISDIR, 0, EEXIST},
      {"sub/", EISDIR, EISDIR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    FILE* f = openBelowForReading(c.name);
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    EXPECT_EQ(errno, c.readErrno) << std::strerror(errno);

    PendingFile pending;
    errno = 0;
    bool created = pending.create(c.name);
    EXPECT_EQ(created, c.createErrno == 0);
    if (!created) {
      EXPECT_EQ(errno, c.createErrno) << std::strerror(errno);
      continue;
    }
    std::fputs("data", pending.stream());
    errno = 0;
    EXPECT_FALSE(pending.commit());
    EXPECT_EQ(errno, c.commitErrno) << std::strerror(errno);
  }
  EXPECT_EQ(outside(), std::vector<std::string>{"secret"});
  EXPECT_EQ(readFile(dir_ / "outside/secret"), "secret");
  // Nothing left behind inside either: no temporary files, no new folders.
  EXPECT_EQ(listFolder("."), (std::vector<std::string>{"dang", "flink", "link", "sub"}));
  EXPECT_EQ(listFolder("sub"), (std::vector<std::string>{"here", "inner"}));
}

TEST_P(ConfinedPath, ReadsBelow) {
  for (const char* name : {"sub/here", "./sub/here", "sub//here", "./sub/./here"}) {
    FILE* f = openBelowForReading(name);
    ASSERT_NE(f, nullptr) << name << ": " << std::strerror(errno);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    EXPECT_STREQ(buf, "here");
    std::fclose(f);
  }
  errno = 0;
  EXPECT_EQ(openBelowForReading("sub/missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(openBelowForReading("missing/x"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_P(ConfinedPath, CreatesFoldersAndCommitsWithoutReplacing) {
  const mode_t mask = umask(027);
  PendingFile pending;
  ASSERT_TRUE(pending.create("new/deep/file name")) << std::strerror(errno);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat("new/deep", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // The temporary file lives in the final folder, under a hidden name.
  const std::string temp = pending.tempPath();
  EXPECT_EQ(temp.rfind("new/deep/.", 0), 0u) << temp;
  EXPECT_TRUE(fileExists(temp));
  EXPECT_FALSE(fileExists("new/deep/file name"));
  std::fputs("contents", pending.stream());
  ASSERT_TRUE(pending.commit()) << std::strerror(errno);
  EXPECT_EQ(readFile("new/deep/file name"), "contents");
  EXPECT_FALSE(fileExists(temp));
  EXPECT_EQ(listFolder("new/deep"), std::vector<std::string>{"file name"});

  // A name that exists by commit time is left as it is.
  ASSERT_TRUE(pending.create("sub/late"));
  writeFile("sub/late", "first");
  std::fputs("second", pending.stream());
  errno = 0;
  EXPECT_FALSE(pending.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile("sub/late"), "first");
  EXPECT_EQ(listFolder("sub"), (std::vector<std::string>{"here", "inner", "late"}));

  // A file in the way of a folder.
  EXPECT_FALSE(pending.create("sub/here/x"));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_P(ConfinedPath, DiscardAndDestructorRemoveTheTemporaryFile) {
  std::string temp;
  {
    PendingFile pending;
    ASSERT_TRUE(pending.create("sub/a"));
    temp = pending.tempPath();
    EXPECT_TRUE(fileExists(temp));
    pending.discard();
    EXPECT_FALSE(fileExists(temp));
    EXPECT_STREQ(pending.tempPath(), "");
    EXPECT_FALSE(pending.commit());
    ASSERT_TRUE(pending.create("sub/b"));
    temp = pending.tempPath();
  }
  EXPECT_FALSE(fileExists(temp));
  EXPECT_EQ(listFolder("sub"), (std::vector<std::string>{"here", "inner"}));
}

INSTANTIATE_TEST_SUITE_P(WalkAndOpenat2, ConfinedPath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FolderWalk" : "Openat2WhereAvailable";
                         });

TEST(StoredName, Problems) {
  struct Case {
    const char* name;
    NameProblem problem;
  } cases[] = {
      {"", NameProblem::kEmpty},
      {"/x", NameProblem::kAbsolute},
      {"//x", NameProblem::kAbsolute},
      {"..", NameProblem::kParentComponent},
      {"../x", NameProblem::kParentComponent},
      {"a/..", NameProblem::kParentComponent},
      {"a/../b", NameProblem::kParentComponent},
      {"a/b", NameProblem::kNone},
      {"..a/b..", NameProblem::kNone},
      {"./.../x", NameProblem::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(checkStoredName(c.name), c.problem) << c.name;
}

}  // namespace
