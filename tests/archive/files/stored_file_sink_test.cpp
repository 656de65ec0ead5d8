// The per-file sink on its own: each action (extract, compare, force, -c,
// memory, test, skip) against each outcome (the bytes trusted, damaged,
// cut short), fed as the single-stream decoder feeds it (a byte sink) and
// as the segmented reader does (pieces, here in several parts), with the
// files it leaves and the result it gives back.
#include "archive/files/stored_file_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace lumex_test;
using lumex::DecodedTrust;
using lumex::FileResult;
using lumex::FileStatus;
using lumex::SinkResult;
using lumex::SinkSettings;

namespace {

// These are 29 bytes, which feed cuts into pieces of 9, 0, 9 and 11. The tests depend on the text:
// flipped changes the byte at offset 5, and "the stoRed" first departs from it at offset 7.
const std::string kStored = "the stored bytes of one file\n";

// Each test works inside the directory of dir_, so names such as f.txt are relative to it. The
// fixture has the same name as lumex::StoredFileSink, which is why the sink under test has to be
// written qualified here.
class StoredFileSink : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer and size 0, glibc allocates the string itself, so it is freed once home_
    // has copied it.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    home_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Counted before a test writes anything, so whatever dir_ already holds drops out of others().
    before_ = listDirectory(dir_.path()).size();
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }

  // One file through a sink of actions: as a byte sink, or in pieces.
  static SinkResult feed(lumex::StoredFileActions& actions, const std::string& name, bool inPieces,
                         const DecodedTrust& trust, const std::string& bytes = kStored) {
    const uint64_t checksum = checksumOf(bytes);
    std::unique_ptr<lumex::StoredFileSink> sink = actions.begin(name, bytes.size(), &checksum);
    // "flip" is a marker of these tests: it selects damaged bytes here and is cleared from told,
    // so the sink hears of no problem and must find the mismatch by its checksum, taken above from
    // the undamaged bytes. Any other problem is passed on as the decoder's, with the bytes intact.
    const std::string given = trust.problem == "flip" ? flipped(bytes) : bytes;
    DecodedTrust told = trust;
    if (told.problem == "flip") told.problem.clear();  // the sink's own checksum finds it
    if (inPieces) {
      const auto* data = reinterpret_cast<const uint8_t*>(given.data());
      const size_t third = given.size() / 3;
      sink->take(data, third);
      // An empty piece in the middle must move neither the position nor the checksum.
      sink->take(data + third, 0);
      sink->take(data + third, third);
      sink->take(data + 2 * third, given.size() - 2 * third);
    } else {
      lumex::SinkFeed out(*sink);
      for (char c : given) out.put(static_cast<uint8_t>(c));
      // Must come before finish, since the sink can judge only the bytes that have reached it.
      out.flush();
    }
    return sink->finish(told);
  }
  // Changes one bit and keeps the length, so the size announced to begin still fits and only the
  // content gives the damage away. The string needs at least 6 bytes; in kStored the 't' at offset
  // 5 becomes 'u'.
  static std::string flipped(std::string s) {
    s[5] ^= 1;
    return s;
  }

  // The files here besides the ones a case leaves.
  size_t others() const { return listDirectory(dir_.path()).size() - before_; }

  ArchiveDir dir_;
  std::string home_;
  size_t before_ = 0;
};

TEST_F(StoredFileSink, EachActionAndOutcome) {
  // What lies under f.txt beforehand. kOther differs at offset 7 and is shorter as well, 10 bytes
  // against 29; kLonger agrees with the whole of kStored and has one byte more, so the difference
  // shows only where the archive's copy ends.
  enum Existing { kNone, kSame, kOther, kLonger };
  struct Case {
    const char* what;
    bool test, force, toOutput;
    Existing existing;
    const char* problem;  // "" trusted, "flip" a byte changed, else the decoder's problem
    // The cases that set this leave problem empty, so incompleteness alone must lead to kCutShort,
    // with nothing extracted and an existing file left as it was.
    bool cutShort;
    FileStatus status;
    FileResult result;
    lumex::ErrorCode error;
    std::string left;     // the file of the name afterwards ("-" none)
    std::string written;  // what -c wrote
    const char* said;     // a part of the first message ("" none)
  } cases[] = {
      {"extracted", false, false, false, kNone, "", false, FileStatus::kExtracted, FileResult::kExtracted,
       lumex::ErrorCode::kNone, kStored, "", ""},
      {"extract, damaged", false, false, false, kNone, "flip", false, FileStatus::kNotExtracted,
       FileResult::kNotExtracted, lumex::ErrorCode::kDamagedArchive, "-", "", "checksum mismatch, not extracted"},
      {"extract, cut short", false, false, false, kNone, "", true, FileStatus::kFailed,
       FileResult::kIncompleteNotExtracted, lumex::ErrorCode::kCutShort, "-", "", ""},
      {"extract, a segment lost", false, false, false, kNone, "segment 2 does not verify", false,
       FileStatus::kNotExtracted, FileResult::kNotExtracted, lumex::ErrorCode::kDamagedArchive, "-", "",
       "segment 2 does not verify, not extracted"},
      {"identical", false, false, false, kSame, "", false, FileStatus::kIdentical, FileResult::kIdentical,
       lumex::ErrorCode::kNone, kStored, "", ""},
      {"differs", false, false, false, kOther, "", false, FileStatus::kDiffers, FileResult::kDiffersAt,
       lumex::ErrorCode::kDiffers, "the stoRed", "", ""},
      {"longer", false, false, false, kLonger, "", false, FileStatus::kDiffers, FileResult::kLonger,
       lumex::ErrorCode::kDiffers, kStored + "+", "", ""},
      {"compare, damaged", false, false, false, kSame, "flip", false, FileStatus::kFailed, FileResult::kDiffersAt,
       lumex::ErrorCode::kDamagedArchive, kStored, "", "checksum mismatch: the archive's copy is damaged"},
      {"compare, cut short", false, false, false, kSame, "", true, FileStatus::kFailed,
       FileResult::kIncompleteNotCompared, lumex::ErrorCode::kCutShort, kStored, "", ""},
      {"force over one that differs", false, true, false, kOther, "", false, FileStatus::kExtracted,
       FileResult::kReplaced, lumex::ErrorCode::kNone, kStored, "", ""},
      {"force over an identical one", false, true, false, kSame, "", false, FileStatus::kIdentical,
       FileResult::kIdentical, lumex::ErrorCode::kNone, kStored, "", ""},
      {"force, damaged", false, true, false, kOther, "flip", false, FileStatus::kNotExtracted,
       FileResult::kNotExtracted, lumex::ErrorCode::kDamagedArchive, "the stoRed", "", "checksum mismatch"},
      {"-c", false, false, true, kNone, "", false, FileStatus::kExtracted, FileResult::kWritten,
       lumex::ErrorCode::kNone, "-", kStored, ""},
      {"-c, damaged", false, false, true, kNone, "flip", false, FileStatus::kNotExtracted,
       FileResult::kNotExtracted, lumex::ErrorCode::kDamagedArchive, "-", "", "checksum mismatch, not extracted"},
      {"-t", true, false, false, kNone, "", false, FileStatus::kVerified, FileResult::kVerified,
       lumex::ErrorCode::kNone, "-", "", ""},
      {"-t, damaged", true, false, false, kNone, "flip", false, FileStatus::kFailed, FileResult::kNotVerified,
       lumex::ErrorCode::kDamagedArchive, "-", "", "checksum mismatch"},
      {"-t, cut short", true, false, false, kNone, "", true, FileStatus::kFailed, FileResult::kIncomplete,
       lumex::ErrorCode::kCutShort, "-", "", ""},
  };
  for (const bool inPieces : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inPieces ? ", in pieces" : ", as a byte sink"));
      unlink("f.txt");
      if (c.existing == kSame) dir_.write("f.txt", kStored);
      if (c.existing == kOther) dir_.write("f.txt", "the stoRed");
      if (c.existing == kLonger) dir_.write("f.txt", kStored + "+");
      FILE* output = c.toOutput ? std::tmpfile() : nullptr;
      SinkSettings settings;
      settings.test = c.test;
      settings.force = c.force;
      settings.output = output;
      // A new object for each case, because it carries the stop after a failed -c output on to the
      // next file, and that must not reach the following case.
      lumex::StoredFileActions actions(settings);
      DecodedTrust trust;
      trust.problem = c.problem;
      trust.cutShort = c.cutShort;
      // True only for the case of the lost segment. The flip is left out because the sink has to
      // discover it without being told.
      trust.copyDamaged = trust.problem != "flip" && !trust.problem.empty();
      const SinkResult r = feed(actions, "f.txt", inPieces, trust);
      EXPECT_EQ(r.file.status, c.status);
      EXPECT_EQ(r.file.result, c.result);
      EXPECT_EQ(r.file.error, c.error);
      EXPECT_EQ(fileExists("f.txt") ? dir_.read("f.txt") : "-", c.left);
      if (*c.said) {
        ASSERT_FALSE(r.messages.empty());
        EXPECT_NE(r.messages[0].text.find(c.said), std::string::npos) << r.messages[0].text;
        // A search backwards from position 0 can match only at the start, so this checks that the
        // message begins with the file's name.
        EXPECT_EQ(r.messages[0].text.rfind("f.txt: ", 0), 0u) << r.messages[0].text;
      }
      if (output) {
        // The damaged -c case expects an empty output, so the sink may let bytes through only once
        // finish has judged them.
        std::rewind(output);
        std::string written;
        for (int ch; (ch = std::getc(output)) != EOF;) written += static_cast<char>(ch);
        EXPECT_EQ(written, c.written);
        // A file that failed stops the output: the next one is skipped.
        const SinkResult next = feed(actions, "g.txt", inPieces, DecodedTrust());
        // g.txt is intact and goes through the same actions object, so a skip can come only from
        // the failure of f.txt.
        EXPECT_EQ(next.file.result, r.good ? FileResult::kWritten : FileResult::kSkipped);
        std::fclose(output);
      }
      EXPECT_EQ(others(), fileExists("f.txt") ? 1u : 0u) << "a temporary file was left";
    }
  }
}

// The differing offset and bytes are data; the names before decide a
// refusal, said before the file's result; memory keeps a verified file.
TEST_F(StoredFileSink, DifferenceRefusalAndMemory) {
  dir_.write("f.txt", "the stoRed");
  lumex::StoredFileActions compare{SinkSettings()};
  SinkResult r = feed(compare, "f.txt", true, DecodedTrust());
  // The offset counts from 0; 82 is the 'R' in the file and 114 the 'r' in the archive.
  EXPECT_EQ(lumex::resultText(r.file), "differ at 7: file=82 archive=114");
  // The name leads out of the folder, so the file is skipped although its bytes are intact.
  r = feed(compare, "../up.txt", false, DecodedTrust());
  EXPECT_EQ(r.file.status, FileStatus::kSkipped);
  EXPECT_EQ(r.file.result, FileResult::kSkipped);
  EXPECT_EQ(r.file.error, lumex::ErrorCode::kNameRefused);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_TRUE(r.messages[0].beforeResult);
  EXPECT_FALSE(fileExists(dir_.path() + "/../up.txt"));

  std::vector<lumex::MemoryFile> kept;
  SinkSettings inMemory;
  inMemory.memory = &kept;
  // A file that cannot be verified is still kept, and its result says so. The checksum is compared
  // all the same, as n.txt shows below: its flipped bytes are refused and never enter kept.
  inMemory.verifiable = false;
  lumex::StoredFileActions memory(inMemory);
  r = feed(memory, "m.txt", true, DecodedTrust());
  EXPECT_EQ(r.file.result, FileResult::kExtractedUnverified);
  r = feed(memory, "n.txt", false, DecodedTrust{false, "flip"});
  EXPECT_EQ(r.file.result, FileResult::kNotExtracted);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "m.txt");
  EXPECT_EQ(kept[0].bytes, kStored);
  EXPECT_EQ(others(), 1u);
}

// Identical bytes under another mode: compare says what differs, force
// sets it on the file as it is (the same inode), and then it is identical.
TEST_F(StoredFileSink, ComparesAndForcesTheMetadataOfIdenticalBytes) {
  dir_.write("f.txt", kStored);
  // Set explicitly, since the mode of a newly written file depends on the umask.
  ASSERT_EQ(chmod("f.txt", 0600), 0);
  struct stat st;
  ASSERT_EQ(stat("f.txt", &st), 0);
  // Starting from the file's own metadata makes everything but the mode agree, so the mode is the
  // one difference the words may name.
  lumex::FileMetadata stored = lumex::metadataOf(st);
  stored.mode = 0644;
  // The order matters: the first step must leave the file at 0600, the second sets 0644, and the
  // third then finds nothing that differs.
  struct Step {
    bool force;
    FileStatus status;
    FileResult result;
    lumex::ErrorCode error;
    const char* words;
  } steps[] = {
      {false, FileStatus::kMetadataDiffers, FileResult::kMetadataDiffers, lumex::ErrorCode::kDiffers,
       "metadata differs (mode)"},
      {true, FileStatus::kExtracted, FileResult::kMetadataRestored, lumex::ErrorCode::kNone,
       "metadata restored (mode)"},
      {false, FileStatus::kIdentical, FileResult::kIdentical, lumex::ErrorCode::kNone, "identical"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.words);
    SinkSettings settings;
    settings.force = step.force;
    settings.restore = true;
    lumex::StoredFileActions actions(settings);
    const uint64_t checksum = checksumOf(kStored);
    std::unique_ptr<lumex::StoredFileSink> sink = actions.begin("f.txt", kStored.size(), &checksum, &stored);
    sink->take(reinterpret_cast<const uint8_t*>(kStored.data()), kStored.size());
    const SinkResult r = sink->finish(DecodedTrust());
    EXPECT_EQ(r.file.status, step.status);
    EXPECT_EQ(r.file.result, step.result);
    EXPECT_EQ(r.file.error, step.error);
    EXPECT_EQ(lumex::resultText(r.file), step.words);
    EXPECT_EQ(r.good, step.status != FileStatus::kMetadataDiffers);
  }
  struct stat after;
  ASSERT_EQ(stat("f.txt", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  // Writing a new file and renaming it over f.txt would normally show another inode, so this tells
  // that the mode was set in place.
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_EQ(others(), 1u);  // f.txt alone: no temporary file left
}

}  // namespace
