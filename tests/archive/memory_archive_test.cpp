// Archives in memory: the bytes the program makes of the same files, the
// files back after extraction, the same verification, and one primed model
// shared by runs on two threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "archive/priming/model_priming.h"
#include "lumex.h"
#include "test_support.h"
#include "transform/dictionary_loader.h"
#include "transform/word_transform.h"

using namespace lumex_test;

namespace {

std::vector<lumex::MemoryFile> sampleFiles() {
  std::string text;
  for (int i = 0; i < 300; i++) text += "The words of the world and of their cities; line " + std::to_string(i) + ".\n";
  return {{"text.txt", text}, {"tool.exe", "MZ" + randomBytes(5000, 3)}, {"empty", ""}};
}

// Collects what the run says.
struct Collector : lumex::RunObserver {
  void message(lumex::Severity s, const std::string& text) override {
    (s == lumex::Severity::kNote ? notes : errors) += text;
  }
  std::string notes, errors;
};

TEST(MemoryArchive, MatchesTheProgramAndComesBackVerified) {
  const std::vector<lumex::MemoryFile> files = sampleFiles();
  ScratchDir dir;  // the training file beside the program, as the library finds it
  for (const lumex::MemoryFile& f : files) dir.write(f.name, f.bytes);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "text.txt", "tool.exe", "empty"}).status, 0);

  lumex::MemoryOptions options;
  options.level = 1;
  Collector said;
  options.observer = &said;
  std::string archive;
  const lumex::RunReport made = lumex::createInMemory(files, archive, options);
  ASSERT_EQ(made.exitStatus(), 0) << said.errors;
  // The program keeps the files' metadata in the record besides.
  EXPECT_EQ(readTrailer(archive).version, 2);
  EXPECT_TRUE(archive == withoutMetadata(dir.read("OUT")));
  ASSERT_EQ(made.files.size(), 3u);
  EXPECT_EQ(made.files[0].status, lumex::FileStatus::kStored);

  std::vector<lumex::MemoryFile> back;
  const lumex::RunReport extracted = lumex::extractInMemory(archive, back, options);
  EXPECT_EQ(extracted.exitStatus(), 0) << said.errors;
  EXPECT_EQ(extracted.checksums, lumex::ChecksumState::kVerified);
  ASSERT_EQ(back.size(), files.size());
  for (const lumex::MemoryFile& f : files) {
    bool found = false;
    for (const lumex::MemoryFile& b : back) found = found || (b.name == f.name && b.bytes == f.bytes);
    EXPECT_TRUE(found) << f.name;
  }
  EXPECT_EQ(lumex::testInMemory(archive, options).exitStatus(), 0);
  EXPECT_EQ(said.errors, "");
}

TEST(MemoryArchive, DamageAndRefusedNamesKeepNothingWrong) {
  lumex::MemoryOptions options;
  options.level = 1;
  std::string archive;
  ASSERT_EQ(lumex::createInMemory(sampleFiles(), archive, options).exitStatus(), 0);

  // A flipped byte in the coded data: the record no longer checks out, or
  // a file's checksum differs; either way no damaged file comes back.
  std::string damaged = archive;
  damaged[damaged.find('\x1a') + 40] ^= 0x10;
  Collector said;
  options.observer = &said;
  std::vector<lumex::MemoryFile> back;
  const lumex::RunReport r = lumex::extractInMemory(damaged, back, options);
  EXPECT_NE(r.exitStatus(), 0);
  EXPECT_NE(said.errors, "");
  EXPECT_FALSE(r.failures.empty());
  for (const lumex::MemoryFile& b : back) {
    for (const lumex::MemoryFile& f : sampleFiles()) {
      if (b.name == f.name) {
        EXPECT_EQ(b.bytes, f.bytes) << b.name;
      }
    }
  }

  // A name that extraction refuses is skipped, and the run fails.
  std::string escaping;
  ASSERT_EQ(lumex::createInMemory({{"../up.txt", "x"}}, escaping, options).exitStatus(), 0);
  back.clear();
  const lumex::RunReport refused = lumex::extractInMemory(escaping, back, options);
  EXPECT_NE(refused.exitStatus(), 0);
  EXPECT_TRUE(back.empty());
  ASSERT_EQ(refused.files.size(), 1u);
  EXPECT_EQ(refused.files[0].status, lumex::FileStatus::kSkipped);
}

TEST(MemoryArchive, OnePrimedModelServesRunsOnTwoThreads) {
  lumex::ArchiveOptions settings;
  lumex::RunReport primedReport;
  const auto model = lumex::PrimedModel::make(1, settings, &primedReport);
  ASSERT_TRUE(model) << (primedReport.failures.empty() ? "" : primedReport.failures[0]);

  lumex::MemoryOptions own;
  own.level = 1;
  std::string expected;
  ASSERT_EQ(lumex::createInMemory(sampleFiles(), expected, own).exitStatus(), 0);

  lumex::MemoryOptions shared = own;
  shared.model = model;
  std::string a, b;
  std::thread ta([&] { lumex::createInMemory(sampleFiles(), a, shared); });
  std::thread tb([&] { lumex::createInMemory(sampleFiles(), b, shared); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  std::vector<lumex::MemoryFile> back;
  EXPECT_EQ(lumex::extractInMemory(a, back, shared).exitStatus(), 0);
  EXPECT_EQ(back.size(), 3u);
}

// Runs from one primed model load a dictionary once between them: two
// loads that begin together on two threads wait for each other, and the
// second takes the first one's words back without a copy.
TEST(MemoryArchive, RunsFromOnePrimedModelShareTheDictionaryWords) {
  lumex::ArchiveOptions settings;
  const auto model = lumex::PrimedModel::make(1, settings);
  ASSERT_TRUE(model);
  lumex::SharedWordsExchange exchangeA(*model), exchangeB(*model);
  lumex::Transform a, b;
  a.wordsExchange = &exchangeA;
  b.wordsExchange = &exchangeB;
  const std::string dictionary = a.directory() + "temp_VOKA_dict_eng.dic";
  const auto load = [&dictionary](lumex::Transform& t, bool& loaded) {
    loaded = lumex::loadDecoderDictionaries(t, dictionary.c_str(), nullptr, lumex::kDefaultOptions);
  };
  bool loadedA = false, loadedB = false;
  std::thread ta([&] { load(a, loadedA); });
  std::thread tb([&] { load(b, loadedB); });
  ta.join();
  tb.join();
  ASSERT_TRUE(loadedA && loadedB);
  EXPECT_GT(a.words.wordCount(), 1000);
  EXPECT_TRUE(a.words.sharesWordsWith(b.words));
  // A run after them starts with those words.
  EXPECT_TRUE(lumex::sparedWords(*model).sharesWordsWith(a.words));
}

// Runs that start from one primed model take over the model and the
// dictionary words the run before left: each must still start from
// exactly the primed state. The program's archive is extracted, made again
// and tested after runs of other files, of other words and of a damaged
// archive that fails half-way, and is the same every time.
TEST(MemoryArchive, EachRunFromASharedModelStartsPrimed) {
  const std::vector<lumex::MemoryFile> files = sampleFiles();
  ScratchDir dir;
  for (const lumex::MemoryFile& f : files) dir.write(f.name, f.bytes);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "text.txt", "tool.exe", "empty"}).status, 0);
  const std::string program = dir.read("OUT");

  lumex::ArchiveOptions settings;
  const auto model = lumex::PrimedModel::make(1, settings);
  ASSERT_TRUE(model);
  lumex::MemoryOptions shared;
  shared.level = 1;
  shared.model = model;
  std::string other;
  const std::vector<lumex::MemoryFile> otherFiles = {
      {"notes.txt", "Other words, in other lines: the cities of the river.\n" + randomBytes(300, 9)},
      {"more.txt", std::string(4000, 'x')}};
  ASSERT_EQ(lumex::createInMemory(otherFiles, other, shared).exitStatus(), 0);
  std::string damaged = program;
  damaged[damaged.find('\x1a') + 60] ^= 0x04;

  auto extractsAsMade = [&] {
    std::vector<lumex::MemoryFile> back;
    Collector said;
    lumex::MemoryOptions o = shared;
    o.observer = &said;
    ASSERT_EQ(lumex::extractInMemory(program, back, o).exitStatus(), 0) << said.errors;
    ASSERT_EQ(back.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
      bool found = false;
      for (const lumex::MemoryFile& b : back) found = found || (b.name == files[i].name && b.bytes == files[i].bytes);
      EXPECT_TRUE(found) << files[i].name;
    }
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    extractsAsMade();
    std::vector<lumex::MemoryFile> back;
    EXPECT_EQ(lumex::extractInMemory(other, back, shared).exitStatus(), 0);
    std::string again;
    ASSERT_EQ(lumex::createInMemory(files, again, shared).exitStatus(), 0);
    EXPECT_TRUE(again == withoutMetadata(program));  // made in memory: no modes or times
    EXPECT_NE(lumex::extractInMemory(damaged, back, shared).exitStatus(), 0);
    EXPECT_EQ(lumex::testInMemory(program, shared).exitStatus(), 0);
  }
}

}  // namespace
