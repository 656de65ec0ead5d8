// What a reader may trust: an archive whose magic line carries the flag
// ("lumex -c4") must end with a checksum record that covers its header, so
// that a cut, an appended byte or a changed name is found before anything
// is written; names that extraction refuses fail -t as well; archives that
// are no regular files, or lie about their sizes, end the run at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

using namespace lumex_test;

namespace {

const char kTextA[] =
    "The archive keeps every file it was given, and it tells when it cannot give one back.\n"
    "A reader that finds a name changed, a byte added or the end cut off writes nothing.\n";
const char kTextB[] =
    "Second file: short lines, digits 0123456789, and a few words repeated, repeated, repeated.\n"
    "b.txt ends here.\n";

// A two-file archive of the given level ("-0", "-1", ...), with a.txt
// first in its header.
std::string twoFileArchive(const char* level) {
  ArchiveDir dir;
  dir.write("a.txt", kTextA);
  dir.write("b.txt", kTextB);
  const RunResult r = run(dir.path(), {level, "OUT", "a.txt", "b.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.read("OUT");
}

struct Outcome {
  RunResult extract, test;
  bool wrongFile = false;   // a stored name holds bytes that are not the original's
  bool anyFile = false;     // a stored name exists after extraction
};

// Extracts the archive in a fresh folder and tests it in another.
Outcome readBack(const std::string& archive) {
  Outcome o;
  {
    ArchiveDir dir;
    dir.write("OUT", archive);
    o.extract = run(dir.path(), {"OUT"});
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"a.txt", kTextA}, {"b.txt", kTextB}}) {
      if (!dir.exists(name)) continue;
      o.anyFile = true;
      if (dir.read(name) != text) o.wrongFile = true;
    }
  }
  ArchiveDir dir;
  dir.write("OUT", archive);
  o.test = run(dir.path(), {"-t", "OUT"});
  return o;
}

TEST(FlaggedArchive, MagicLineAndRecord) {
  const std::string archive = twoFileArchive("-1");
  EXPECT_EQ(archive.substr(0, 11), "lumex -c1\r\n");
  const Trailer t = readTrailer(archive);
  ASSERT_TRUE(t.wellFormed);
  EXPECT_EQ(t.version, 4);
  EXPECT_EQ(t.header, checksumOf(headerOf(archive)));
  const Outcome o = readBack(archive);
  EXPECT_EQ(o.extract.status, 0) << o.extract.err;
  EXPECT_FALSE(o.wrongFile);
  EXPECT_EQ(o.test.status, 0) << o.test.err;
}

// Changes the header's text: replaces the first `from` with `to`.
std::string editHeader(std::string archive, const std::string& from, const std::string& to) {
  const size_t at = archive.find(from);
  EXPECT_LT(at, archive.find('\x1a')) << from;
  return archive.replace(at, from.size(), to);
}

// Each damage of a flagged archive ends extraction and -t with status 1
// before any file is written, whatever the level.
TEST(FlaggedArchive, DamageIsFoundBeforeAnythingIsWritten) {
  for (const char* level : {"-0", "-1"}) {
    const std::string good = twoFileArchive(level);
    const Trailer t = readTrailer(good);
    ASSERT_TRUE(t.wellFormed);
    const size_t dataEnd = t.start;
    std::string flippedBody = good.substr(0, dataEnd);
    flippedBody[dataEnd - 20] ^= 0x04;
    struct Case {
      const char* what;
      std::string archive;
      const char* message;
    } cases[] = {
        {"cut at the trailer", good.substr(0, dataEnd), "cut short or damaged"},
        {"cut 1 coded byte", good.substr(0, dataEnd - 1), "cut short or damaged"},
        {"cut 3 coded bytes", good.substr(0, dataEnd - 3), "cut short or damaged"},
        {"cut inside the trailer", good.substr(0, good.size() - 5), "cut short or damaged"},
        {"one byte appended", good + "x", "cut short or damaged"},
        {"footer magic damaged", good.substr(0, good.size() - 1) + "n", "cut short or damaged"},
        {"trailer gone, a body byte flipped", flippedBody, "cut short or damaged"},
        {"a name changed", editHeader(good, "a.txt", "a.txp"), "differs from its checksum"},
        {"names swapped", editHeader(editHeader(good, "a.txt", "X.txt"), "b.txt", "a.txt"),
         "differs from its checksum"},
        {"a size changed", editHeader(good, "\r\n1", "\r\n2"), "differs from its checksum"},
        {"sizes past 2^31", editHeader(good, "\r\n1", "\r\n2147483647\t"), "damaged header"},
        {"the flag removed", editHeader(good, "-c", "-"), "differs from its checksum"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(level) + ": " + c.what);
      const Outcome o = readBack(c.archive);
      EXPECT_EQ(o.extract.status, 1) << o.extract.out << o.extract.err;
      EXPECT_FALSE(o.anyFile);
      EXPECT_NE(o.extract.err.find(c.message), std::string::npos) << o.extract.err;
      EXPECT_EQ(o.extract.out.find("earlier writer"), std::string::npos) << o.extract.out;
      EXPECT_EQ(o.test.status, 1) << o.test.out << o.test.err;
      EXPECT_NE(o.test.err.find("damaged"), std::string::npos) << o.test.err;
    }
  }
}

// An archive of an earlier writer (no flag, no record) still extracts, each
// file unverified; a version-1 record (no header checksum) still verifies.
TEST(FlaggedArchive, EarlierArchivesStillRead) {
  const std::string good = twoFileArchive("-1");
  const Outcome plain = readBack(withoutTrailer(good));
  EXPECT_EQ(plain.extract.status, 0) << plain.extract.err;
  EXPECT_FALSE(plain.wrongFile);
  EXPECT_NE(plain.extract.out.find("OUT holds no checksums: its files cannot be verified\n"), std::string::npos);
  // Each file is said to be unverifiable, none to be verified.
  EXPECT_NE(plain.extract.out.find(": extracted, not verifiable\n"), std::string::npos) << plain.extract.out;
  EXPECT_EQ(plain.extract.out.find(": extracted\n"), std::string::npos) << plain.extract.out;
  EXPECT_EQ(plain.test.status, 0) << plain.test.err;

  // The same record as version 2 (without the metadata) and as version 1
  // (without the header's checksum too), the footer's checksum made to fit.
  const Trailer t = readTrailer(good);
  ASSERT_EQ(t.version, 4);
  for (const int version : {2, 1}) {
    SCOPED_TRACE(version);
    std::string record = good.substr(t.start + 4, good.size() - 20 - t.start - 4);
    record.erase(t.metadataAt);
    if (version == 1) record.erase(1, 8);
    record[0] = static_cast<char>(version);
    std::string earlier = withoutTrailer(good) + std::string(4, '\xff') + record;
    std::string length;
    for (int i = 3; i >= 0; i--) length.push_back(static_cast<char>(record.size() >> (8 * i)));
    const uint64_t sum = checksumOf(record + length);
    earlier += length;
    for (int i = 7; i >= 0; i--) earlier.push_back(static_cast<char>(sum >> (8 * i)));
    earlier += "lumexsum";
    if (version == 2) earlier.insert(7, "c");  // the flag says a record of the header's checksum follows
    ASSERT_TRUE(readTrailer(earlier).wellFormed);
    ASSERT_EQ(readTrailer(earlier).version, version);
    const Outcome o = readBack(earlier);
    EXPECT_EQ(o.extract.status, 0) << o.extract.err;
    EXPECT_FALSE(o.wrongFile);
    EXPECT_NE(withoutProgress(o.test.out).find("a.txt: verified\n"), std::string::npos) << o.test.out;
    ArchiveDir listed;
    listed.write("OUT", earlier);
    // Without metadata the listing is as it was: size, kind, name.
    const RunResult list = run(listed.path(), {"-l", "OUT"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n" + std::to_string(sizeof kTextA - 1) + "\tunknown\ta.txt\n"), std::string::npos)
        << list.out;
  }
}

// Every cut point of a small archive at levels 0, 1 and 4, and every
// single-bit flip of its header and of its trailer: no run exits 0, and no
// stored name is left holding wrong bytes, in extraction or in -t.
TEST(FlaggedArchiveSlow, EveryCutAndHeaderOrTrailerBitFlip) {
  for (const char* level : {"-0", "-1", "-4"}) {
    SCOPED_TRACE(level);
    const std::string good = twoFileArchive(level);
    const Trailer t = readTrailer(good);
    ASSERT_TRUE(t.wellFormed);
    std::vector<std::pair<std::string, std::string>> damaged;
    for (size_t cut = 0; cut < good.size(); cut++) damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    const size_t headerEnd = headerOf(good).size();
    for (size_t at = 0; at < good.size(); at++) {
      if (at == headerEnd) at = t.start;
      for (int bit = 0; bit < 8; bit++) {
        std::string a = good;
        a[at] = static_cast<char>(a[at] ^ (1 << bit));
        damaged.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at), a);
      }
    }
    int exitZero = 0, wrong = 0;
    for (const auto& [what, archive] : damaged) {
      const Outcome o = readBack(archive);
      if (o.extract.status == 0 || o.test.status == 0 || o.wrongFile) {
        ADD_FAILURE() << what << ": extraction " << o.extract.status << ", -t " << o.test.status
                      << (o.wrongFile ? ", a wrong file" : "") << "\n" << o.extract.err << o.test.err;
        exitZero += o.extract.status == 0 || o.test.status == 0;
        wrong += o.wrongFile;
      }
    }
    std::printf("%s: %zu damaged archives (%zu cut points, %zu bit flips), each extracted and tested: %d exit 0, %d wrong files\n",
                level, damaged.size(), good.size(), damaged.size() - good.size(), exitZero, wrong);
  }
}

// Header lines that extraction refuses make -t fail too, with the same
// words (archives of an earlier writer at level 0, crafted).
TEST(TestMode, RefusesWhatExtractionRefuses) {
  struct Case {
    const char* what;
    std::string lines, data;
  } cases[] = {
      {"parent", "1\t../a.txt\r\n", std::string("\0x", 2)},
      {"absolute", "1\t/tmp/a.txt\r\n", std::string("\0x", 2)},
      {"lost TAB", "1 a.txt\r\n", std::string("\0x", 2)},
      {"dot", "1\t.\r\n", std::string("\0x", 2)},
      {"a/.", "1\ta/.\r\n", std::string("\0x", 2)},
      {"folder name", "1\tsub/\r\n", std::string("\0x", 2)},
      {"a file used as a folder", "1\ta\r\n1\ta/b\r\n", std::string("\0x\0y", 4)},
      {"a folder used as a file", "1\ta/b\r\n1\ta\r\n", std::string("\0x\0y", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = "lumex -0\r\n" + c.lines + "\x1a" + c.data;
    ArchiveDir dir;
    dir.write("OUT", archive);
    const RunResult extracted = run(dir.path(), {"OUT"});
    EXPECT_EQ(extracted.status, 1) << extracted.out << extracted.err;
    ArchiveDir testDir;
    testDir.write("OUT", archive);
    const RunResult tested = run(testDir.path(), {"-t", "OUT"});
    EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
    EXPECT_NE(tested.err.find("refused"), std::string::npos) << tested.err;
    EXPECT_EQ(listDirectory(testDir.path()), (std::vector<std::string>{"OUT", "to_train_models.dic"}));
  }
}

// Writes fail beyond 1 MB (SIGXFSZ ignored), so a run that tried to write
// what a lying size says would report "File too large".
RunOptions oneMegabyteFiles() {
  RunOptions options;
  options.inChild = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  return options;
}

// A header that claims far more than the coded data holds: decoding stops
// once the data is exhausted (or the free space refuses it first), and a
// size of 2^31 or more is damage, not clamped.
TEST(LyingSizes, NothingLikeTheClaimIsWritten) {
  ArchiveDir source;
  source.write("a", "MZ" + std::string(30, 'q'));
  for (const char* level : {"-0", "-1"}) {
    SCOPED_TRACE(level);
    std::remove((source / "OUT").c_str());
    ASSERT_EQ(run(source.path(), {level, "OUT", "a"}).status, 0);
    const std::string plain = withoutTrailer(source.read("OUT"));
    ArchiveDir dir;
    dir.write("OUT", editHeader(plain, "\r\n32\t", "\r\n2147483647\t"));
    RunResult r = run(dir.path(), {"OUT"}, oneMegabyteFiles());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_EQ(withoutProgress(r.out).find(" -> "), std::string::npos) << "statistics of a failed run\n" << r.out;

    dir.write("OUT", editHeader(plain, "\r\n32\t", "\r\n2147483648\t"));
    r = run(dir.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive OUT has a damaged header: a file size of 2 gigabytes or more\n");
  }
}

// Archives that are no regular files, or whose first line never ends, end
// the run at once in every mode.
TEST(ArchiveFile, NotRegularOrEndlessIsRefused) {
  ArchiveDir dir;
  ASSERT_EQ(mkfifo((dir / "FIFO").c_str(), 0644), 0);
  dir.write("ZEROS", std::string(1 << 20, '\0'));
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file\n"},
      {"FIFO", "FIFO: not a regular file\n"},
      {"ZEROS", "ZEROS: not a lumex file\n"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"", "-t", "-l"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      std::vector<std::string> args;
      if (*mode) args.push_back(mode);
      args.push_back(c.name);
      const RunResult r = run(dir.path(), args);
      EXPECT_EQ(r.status, 1);
      // A regular file named alone is likely meant to be archived.
      const bool hint = !*mode && std::string(c.name) == "ZEROS";
      EXPECT_EQ(r.err, c.message + std::string(hint ? "to create an archive of it: lumex ZEROS.lx ZEROS\n" : ""));
    }
  }
  // A create run does not take a FIFO for an archive to replace or read.
  dir.write("a", "x");
  const RunResult r = run(dir.path(), {"-0", "FIFO", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FIFO: not a regular file\n");
}

// Messages about the archive itself: names escaped, an unreadable archive
// or a dangling link not taken for a create, standard output errors
// counted.
TEST(ArchiveFile, Messages) {
  ArchiveDir dir;
  dir.write("a", "x");
  RunResult r = run(dir.path(), {"-t", "E\x1b[2J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "E\\x1B[2J: No such file or directory\n");

  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a"}).status, 0);
  r = run(dir.path(), {"-t", "OUT", "n\x1b"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "n\\x1B: not found in OUT\n");

  ASSERT_EQ(symlink("nowhere", (dir / "LINK").c_str()), 0);
  r = run(dir.path(), {"-0", "LINK", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "LINK: a symbolic link to a file that does not exist; no archive is created through it\n");

  if (geteuid() != 0) {
    dir.write("LOCKED", "lumex -0\r\n");
    chmod((dir / "LOCKED").c_str(), 0);
    r = run(dir.path(), {"-0", "LOCKED", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "LOCKED: Permission denied\n");
  }

  for (const char* mode : {"-l", "-t"}) {
    SCOPED_TRACE(mode);
    RunOptions full;
    full.inChild = [] {
      const int fd = open("/dev/full", O_WRONLY);
      if (fd >= 0) dup2(fd, 1);
    };
    r = run(dir.path(), {mode, "OUT"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("write error on standard output"), std::string::npos) << r.err;
  }
}

}  // namespace
