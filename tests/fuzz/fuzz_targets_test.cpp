// The list of fuzz targets that CMake and `make fuzz` build from is
// complete: every target source under fuzz/ is listed (so each is built,
// run and replayed in ctest), and every listed target has its source.
#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// archive_extract_lN is archive_extract_fuzz.cpp built at level N.
std::string sourceOf(const std::string& target) {
  if (target.compare(0, 17, "archive_extract_l") == 0) return "archive_extract_fuzz.cpp";
  return target + "_fuzz.cpp";
}

TEST(FuzzTargets, TheListNamesEverySourceAndEverySourceExists) {
  const std::string folder = lumex_test::sourceDir() + "/fuzz/";
  std::set<std::string> sources;
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string tail = "_fuzz.cpp";
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      sources.insert(name);
    }
  }
  closedir(dir);
  ASSERT_FALSE(sources.empty());

  std::ifstream list(folder + "targets.txt");
  ASSERT_TRUE(list.good());
  std::set<std::string> listed;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] < 'a' || line[0] > 'z') continue;
    const std::string source = sourceOf(line);
    EXPECT_TRUE(sources.count(source)) << line << " is listed, but fuzz/" << source << " does not exist";
    listed.insert(source);
  }
  for (const std::string& source : sources) {
    EXPECT_TRUE(listed.count(source)) << "fuzz/" << source << " is no target of fuzz/targets.txt";
  }
  EXPECT_TRUE(listed.count("segmented_reader_fuzz.cpp"));
}

}  // namespace
