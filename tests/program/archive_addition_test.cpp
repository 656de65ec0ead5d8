// --append: files added to a segmented or single-stream archive as new
// segments, a name stored again as a new version (the newest restored,
// --at=N the archive as it was), the same bytes on any thread count, the
// archive's level and training file kept, and an addition stopped at any
// point (killed, or out of room) leaving the archive as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/format/segment_index.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// The three documents are joined in a fixed order, so each call returns the same bytes. The tests
// rely on this twice: two files written from it are equal to each other, and an extracted file can
// be compared with a fresh call.
std::string docsText() {
  std::string text;
  for (const char* doc : {"/docs/FORMAT.md", "/docs/ARCHITECTURE.md", "/README.md"}) text += readFile(sourceDir() + doc);
  return text;
}

// A file that can't be examined counts as 0 bytes. In the growth checks below, 0 minus the earlier
// size wraps to a huge unsigned number, so a vanished archive fails the upper bound instead of
// passing it.
uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What a reader makes of the archive: the listing, and the exit status of
// a test.
struct Reading {
  std::string listing;
  // Stays -1 until a test run has filled it in, so a Reading that was never completed can't pass
  // for the status 0 the tests expect.
  int tested = -1;
};
// The options in at go first on both command lines: {"--at=1"} gives "--at=1 -l S" and "--at=1 -t
// S", so the listing and the test look at the same state of the archive.
Reading readingOf(const ScratchDir& dir, const std::string& archive, const std::vector<std::string>& at = {}) {
  std::vector<std::string> list = at, test = at;
  list.insert(list.end(), {"-l", archive});
  test.insert(test.end(), {"-t", archive});
  Reading r;
  const RunResult listed = run(dir.path(), list);
  // A failed listing is turned into text with its status and error, so comparing it with a good
  // listing fails and shows why. Two equal failures would still compare equal, which is why
  // callers check tested as well.
  r.listing = listed.status == 0 ? listed.out : "status " + std::to_string(listed.status) + ": " + listed.err;
  r.tested = run(dir.path(), test).status;
  return r;
}

// A segmented archive of two files at level 1 in 16K segments.
void makeSegmented(ArchiveDir& dir) {
  // Later tests build on these contents: docs.txt is the long file, and notes.txt is the short one
  // that gets a second version. The function returns void because ASSERT_EQ needs that.
  dir.write("docs.txt", docsText());
  dir.write("notes.txt", "first notes\n");
  ASSERT_EQ(run(dir.path(), {"-1", "-T2", "--segment-size=16K", "A", "docs.txt", "notes.txt"}).status, 0);
}

TEST(ArchiveAddition, AddsFilesAndVersionsThatExtractNewestAndAsOfAnAddition) {
  ArchiveDir dir;
  makeSegmented(dir);
  const std::string before = dir.read("A");
  dir.write("notes.txt", "second notes, longer than the first\n");
  dir.write("more.txt", "a file of the second addition\n");
  const RunResult added = run(dir.path(), {"--append", "A", "notes.txt", "more.txt"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(dir.read("A").substr(0, before.size()), before) << "the stored bytes are not touched";

  const RunResult listed = run(dir.path(), {"-l", "A"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Both versions of notes.txt stay listed, told apart by the addition number. The create counts
  // as addition 1, so one --append makes the total 2.
  EXPECT_NE(listed.out.find("1 piece\taddition 1\tnotes.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("1 piece\taddition 2\tnotes.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("1 piece\taddition 2\tmore.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(", 2 additions, "), std::string::npos) << listed.out;
  EXPECT_EQ(run(dir.path(), {"-t", "A"}).status, 0);

  // Extraction goes to separate folders because dir already holds the second notes.txt and
  // more.txt; finding them there would prove nothing about the archive.
  ArchiveDir newest, first;
  copyFile(dir / "A", newest / "A");
  copyFile(dir / "A", first / "A");
  ASSERT_EQ(run(newest.path(), {"A"}).status, 0);
  EXPECT_EQ(newest.read("notes.txt"), "second notes, longer than the first\n");
  EXPECT_EQ(newest.read("docs.txt"), docsText());
  EXPECT_TRUE(newest.exists("more.txt"));
  const RunResult old = run(first.path(), {"--at=1", "A"});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(first.read("notes.txt"), "first notes\n");
  EXPECT_FALSE(first.exists("more.txt"));
  EXPECT_EQ(run(dir.path(), {"-c", "A", "notes.txt"}).out, "second notes, longer than the first\n");

  // With two additions, 3 is the first number out of range. It is refused with an error and not
  // taken as the newest state.
  const RunResult past = run(dir.path(), {"--at=3", "-l", "A"});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find("--at=3 is past the last addition (the archive has 2 additions)"), std::string::npos)
      << past.err;
}

// An added file with the bytes of a file stored before (by the create or
// by the addition itself) is stored as a reference to it, not coded again;
// a reference outlives a newer version of the file it refers to, and an
// addition of references alone writes no segment.
TEST(ArchiveAddition, StoresAFileEqualToAStoredOneAsAReference) {
  ArchiveDir dir;
  dir.write("docs.txt", docsText());
  dir.write("copy.txt", docsText());
  dir.write("notes.txt", "first notes\n");
  ASSERT_EQ(run(dir.path(), {"-1", "-T2", "--segment-size=16K", "A", "docs.txt", "copy.txt", "notes.txt"}).status,
            0);
  const uint64_t created = sizeOf(dir / "A");
  // old.txt has the bytes of the stored docs.txt, while the same run gives docs.txt new contents.
  // The reference therefore has to lead to the docs.txt of addition 1, not to the newest file of
  // that name. more.txt and more2.txt are equal to each other but to nothing stored, which covers
  // a match within one addition.
  dir.write("old.txt", docsText());
  dir.write("docs.txt", "docs.txt replaced\n");
  dir.write("more.txt", "added twice\n");
  dir.write("more2.txt", "added twice\n");
  const RunResult added = run(dir.path(), {"--append", "A", "old.txt", "docs.txt", "more.txt", "more2.txt"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The text of old.txt is the only long input, so growth below a twentieth of its length shows
  // that it was not stored a second time.
  EXPECT_LT(sizeOf(dir / "A") - created, docsText().size() / 20) << "the docs were coded again";

  const RunResult listed = run(dir.path(), {"-l", "-v", "A"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("0 pieces\taddition 1\tcopy.txt\t= docs.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("0 pieces\taddition 2\told.txt\t= docs.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("0 pieces\taddition 2\tmore2.txt\t= more.txt\n"), std::string::npos) << listed.out;
  EXPECT_EQ(run(dir.path(), {"-t", "A"}).status, 0);

  ArchiveDir newest, first, alone;
  for (ArchiveDir* d : {&newest, &first, &alone}) copyFile(dir / "A", *d / "A");
  ASSERT_EQ(run(newest.path(), {"A"}).status, 0);
  EXPECT_EQ(newest.read("docs.txt"), "docs.txt replaced\n");
  EXPECT_EQ(newest.read("old.txt"), docsText());
  EXPECT_EQ(newest.read("copy.txt"), docsText());
  EXPECT_EQ(newest.read("more2.txt"), "added twice\n");
  ASSERT_EQ(run(first.path(), {"--at=1", "A"}).status, 0);
  EXPECT_EQ(first.read("docs.txt"), docsText());
  EXPECT_FALSE(first.exists("old.txt"));
  // Only the reference is asked for. Its bytes must come from the stored docs.txt without that
  // file being written to the folder.
  ASSERT_EQ(run(alone.path(), {"A", "old.txt"}).status, 0);
  EXPECT_EQ(alone.read("old.txt"), docsText());
  EXPECT_FALSE(alone.exists("docs.txt"));
  EXPECT_EQ(run(dir.path(), {"-c", "A", "old.txt", "more2.txt"}).out, docsText() + "added twice\n");

  // By now the newest docs.txt has other contents, so the match has to be found among older
  // versions or other names. The fixed bound of 2000 bytes leaves room for the records of an
  // addition but not for the text.
  dir.write("again.txt", docsText());
  const uint64_t grown = sizeOf(dir / "A");
  const RunResult references = run(dir.path(), {"--append", "A", "again.txt"});
  ASSERT_EQ(references.status, 0) << references.err;
  EXPECT_LT(sizeOf(dir / "A") - grown, 2000u) << "again.txt was coded again";
  ArchiveDir last;
  copyFile(dir / "A", last / "A");
  ASSERT_EQ(run(last.path(), {"A", "again.txt"}).status, 0);
  EXPECT_EQ(last.read("again.txt"), docsText());
  EXPECT_EQ(run(dir.path(), {"-t", "A"}).status, 0);
  // The third addition must not disturb the state before it, so the archive is also tested as of
  // addition 2.
  EXPECT_EQ(run(dir.path(), {"-t", "--at=2", "A"}).status, 0);
}

TEST(ArchiveAddition, MakesASingleStreamArchiveTheFirstSegmentOfAContainer) {
  ArchiveDir dir;
  dir.write("a.txt", "the single-stream archive's file\n");
  ASSERT_EQ(run(dir.path(), {"-1", "S", "a.txt"}).status, 0);
  const std::string single = dir.read("S");
  const Reading was = readingOf(dir, "S");
  dir.write("b.txt", "added to it\n");
  const RunResult added = run(dir.path(), {"--append", "S", "b.txt"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string container = dir.read("S");
  // Offset at which the bytes of segment 0 begin: the container's first line, then one frame of
  // the minimum size.
  const size_t frame = lumex::kContainerFirstLineSize + lumex::kMinFrameSize;
  EXPECT_EQ(container.rfind(lumex::kContainerFirstLine, 0), 0u);
  EXPECT_EQ(container.substr(frame, single.size()), single) << "segment 0 is the old archive as it was";
  // The byte at offset 21 of the first frame marks the segment as a whole archive. The cast
  // matters because plain char may be signed, and a value of 128 or more would then compare as
  // negative.
  EXPECT_EQ(static_cast<uint8_t>(container[lumex::kContainerFirstLineSize + 21]), lumex::kFrameWholeArchive);

  ArchiveDir out;
  copyFile(dir / "S", out / "S");
  ASSERT_EQ(run(out.path(), {"S"}).status, 0);
  EXPECT_EQ(out.read("a.txt"), "the single-stream archive's file\n");
  EXPECT_EQ(out.read("b.txt"), "added to it\n");
  const Reading first = readingOf(dir, "S", {"--at=1"});
  EXPECT_EQ(first.tested, 0);
  EXPECT_NE(first.listing.find("addition 1\ta.txt\n"), std::string::npos) << first.listing;
  EXPECT_EQ(first.listing.find("b.txt"), std::string::npos) << first.listing;
  EXPECT_EQ(was.tested, 0);
}

TEST(ArchiveAddition, IsTheSameOnAnyThreadCount) {
  ArchiveDir dir;
  makeSegmented(dir);
  // The copy is taken before either addition, so both runs start from identical bytes and the
  // thread count is the only difference.
  copyFile(dir / "A", dir / "B");
  dir.write("more.txt", docsText().substr(0, 50000));
  ASSERT_EQ(run(dir.path(), {"--append", "-T2", "A", "more.txt"}).status, 0);
  ASSERT_EQ(run(dir.path(), {"--append", "-T4", "B", "more.txt"}).status, 0);
  // Compared inside EXPECT_TRUE so that a failure doesn't print two binary archives.
  EXPECT_TRUE(dir.read("A") == dir.read("B"));
}

// The archive's level and training bytes stay those it was made with;
// each refusal leaves it untouched.
TEST(ArchiveAddition, RefusesAnotherLevelOrTrainingFile) {
  ArchiveDir dir;
  makeSegmented(dir);
  const std::string before = dir.read("A");
  dir.write("more.txt", "more\n");
  const RunResult level = run(dir.path(), {"--append", "-2", "A", "more.txt"});
  EXPECT_EQ(level.status, 1);
  EXPECT_NE(level.err.find("A is an archive of level 1; an addition is coded at that level"), std::string::npos)
      << level.err;
  // One added byte is enough to make it another training file. It is changed only after the level
  // check, so the first refusal can't be due to it.
  dir.write("to_train_models.dic", ArchiveDir::defaultTraining() + "#");
  const RunResult training = run(dir.path(), {"--append", "A", "more.txt"});
  EXPECT_EQ(training.status, 1);
  EXPECT_NE(training.err.find("A was made with another training file than the one found; nothing is added"),
            std::string::npos)
      << training.err;
  EXPECT_TRUE(dir.read("A") == before);
}

TEST(ArchiveAddition, BadCommandLinesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--append", "A"}, "--append adds the names given after the archive's: give at least one\n"},
      {{"--append", "-l", "A", "x"}, "Options --append and -l cannot be combined\n"},
      {{"--append", "--at=1", "A", "x"}, "--at reads an archive as it was; it cannot be combined with --append\n"},
      {{"--at=0", "A"}, "Bad option --at=0: it needs the number of an addition, 1 or more (1: the create)\n"},
      {{"--at=2x", "A"}, "Bad option --at=2x: it needs the number of an addition, 1 or more (1: the create)\n"},
      {{"--at", "A"}, "Bad option --at: it needs the number of an addition (--at=N)\n"},
  };
  // No archive A is written here, so an exact match of the error text also shows that the command
  // line is judged before a missing archive is reported.
  ArchiveDir dir;
  for (const Case& c : cases) {
    const RunResult r = run(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  dir.write("S", "");
  const RunResult notLumex = run(dir.path(), {"--append", "S", "x"});
  EXPECT_EQ(notLumex.status, 1);
  EXPECT_EQ(notLumex.err, "S: it has no checksum record that can be read; nothing can be added to it\n");
}

// Killed before anything is written, after its first segments, and near
// its end; out of room (a file-size limit) after a few segments: the
// archive lists and tests as before, and the next addition gives the
// archive a clean one gives.
TEST(ArchiveAddition, StoppedAtAnyPointLeavesTheArchiveAsItWas) {
  ArchiveDir dir;
  makeSegmented(dir);
  std::string more;
  while (more.size() < 600000) more += docsText();
  dir.write("more.txt", more);
  const std::string pristine = dir.read("A");
  const Reading was = readingOf(dir, "A");
  ASSERT_EQ(was.tested, 0);
  copyFile(dir / "A", dir / "clean");
  ASSERT_EQ(run(dir.path(), {"--append", "-T2", "clean", "more.txt"}).status, 0);
  // The result of an undisturbed addition. Each retry after a kill must reproduce it byte for
  // byte.
  const std::string grown = dir.read("clean");

  // Kill points: the bytes the archive has grown by when the run is killed.
  for (const uint64_t growth : {uint64_t{0}, uint64_t{1}, uint64_t{40000}}) {
    // Growth 0 kills right after the start, 1 as soon as the archive is seen to have grown, and
    // 40000 well into the writing. The size is polled, so the kill lands at or somewhat after the
    // chosen point.
    SCOPED_TRACE(growth);
    dir.write("A", pristine);
    const StartedRun started = start(dir.path(), {"--append", "-T2", "A", "more.txt"});
    while (growth > 0 && sizeOf(dir / "A") < pristine.size() + growth) usleep(200);
    kill(started.pid, SIGKILL);
    // 128 + 9 = 137 means the signal ended the run. Had the addition finished first, the status
    // would differ and the case would fail instead of testing nothing.
    EXPECT_EQ(finish(started).status, 128 + SIGKILL);
    const Reading after = readingOf(dir, "A");
    EXPECT_EQ(after.listing, was.listing);
    EXPECT_EQ(after.tested, 0);
    ASSERT_EQ(run(dir.path(), {"--append", "-T2", "A", "more.txt"}).status, 0);
    EXPECT_TRUE(dir.read("A") == grown) << "the next addition cuts the unfinished one away";
  }

  dir.write("A", pristine);
  RunOptions full;
  // The limit is the old size plus 30000 bytes, so the stored archive fits and only the new
  // segments run out of room. It is set in the child, which keeps the test process itself
  // unrestricted.
  full.inChild = [limit = pristine.size() + 30000] {
    const struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  const RunResult outOfRoom = run(dir.path(), {"--append", "-T2", "A", "more.txt"}, full);
  // Passing the limit raises SIGXFSZ, which by default kills the process. Status 1 with a message
  // shows that the program got the write error and could undo its work.
  EXPECT_EQ(outOfRoom.status, 1);
  EXPECT_NE(outOfRoom.err.find("File too large; nothing is added"), std::string::npos) << outOfRoom.err;
  EXPECT_TRUE(dir.read("A") == pristine) << "the bytes written are cut away again";
}

}  // namespace
