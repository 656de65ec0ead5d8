// The sample archives of tests/files: small good and bad archives, each
// showing one rule of docs/FORMAT.md, described by one line of
// tests/files/README.md. Each is made here from one of two good archives
// (a single-stream and a segmented one, level 0, of a text file and a
// binary file with fixed modes and times) by a recipe of a few byte
// changes; the files are committed so that any reader can be tried on them.
// LUMEX_WRITE_SAMPLES=1 writes them again after a deliberate format change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "archive/format/archive_trailer.h"
#include "archive/format/segment_index.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

std::string samplesDir() { return sourceDir() + "/tests/files"; }

std::string notesText() {
  std::string text;
  const char* lines[] = {"The archive keeps every file as it was, byte for byte.\n",
                         "A reader that meets a rule it does not know refuses the file.\n",
                         "Small samples show each rule on its own.\n"};
  for (int i = 0; i < 24; i++) text += lines[i % 3];
  return text;
}
const std::string kData = randomBytes(300, 7);

void putBigEndian(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

// The record's header checksum and its footer made to fit the archive's
// bytes again, so that only the rule a sample breaks is broken.
std::string resealed(std::string a) {
  const size_t n = a.size();
  const size_t length = bigEndian(a, n - 20, 4);
  const size_t record = n - 20 - length;
  if (a[record] >= 2) putBigEndian(a, record + 1, checksumOf(headerOf(a)), 8);
  putBigEndian(a, n - 16, checksumOf(a.substr(record, length + 4)), 8);
  return a;
}

// The same for a segmented archive's index footer and for the frame at
// offset at (its checksum over the bytes before it).
std::string withIndexSealed(std::string a) {
  const size_t n = a.size();
  const size_t length = bigEndian(a, n - 24, 8);
  putBigEndian(a, n - 16, checksumOf(a.substr(n - 24 - length, length + 8)), 8);
  return a;
}
size_t frameSize(const std::string& a, size_t at) {
  const int flags = static_cast<uint8_t>(a[at + 21]) & 3;
  size_t size = 22;
  for (int bit = 0; bit < 2; bit++) {
    if (flags >> bit & 1) size += 2 + bigEndian(a, at + size, 2);
  }
  return size + 8;
}
std::string withFrameSealed(std::string a, size_t at, size_t size) {
  putBigEndian(a, at + size - 8, checksumOf(a.substr(at, size - 8)), 8);
  return a;
}

std::string replaced(std::string a, const std::string& from, const std::string& to) {
  const size_t at = a.find(from);
  if (at != std::string::npos) a.replace(at, from.size(), to);
  return a;
}

// The first transformed stream's option bytes (notes.txt is the only text
// file): offset of option byte 1.
size_t optionByte(const std::string& a) {
  const size_t stream = a.find('\x1a') + 1;
  return a[stream] == '\x04' ? stream + 5 : std::string::npos;
}
std::string withOption(std::string a, int which, int mask, int value) {
  const size_t at = optionByte(a) + which;
  a[at] = static_cast<char>((static_cast<uint8_t>(a[at]) & ~mask) | value);
  return a;
}

// The record of a version-4 archive read and written again through the
// library's codec after change (the footer made to fit).
std::string withRecordChanged(const std::string& a, const std::function<void(lumex::ArchiveMetadata&)>& change) {
  lumex::ArchiveChecksums checksums;
  int64_t start = 0;
  int version = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
  if (lumex::readTrailer(bytes, a.size(), 0, checksums, start, version) != lumex::TrailerStatus::kFound) return a;
  change(checksums.metadata);
  return a.substr(0, static_cast<size_t>(start)) + lumex::trailerBytes(checksums);
}

// The same for a segmented archive's index.
std::string withIndexChanged(const std::string& s, const std::function<void(lumex::SegmentIndex&)>& change) {
  lumex::SegmentIndex index;
  const char* why = nullptr;
  if (!lumex::parseIndex(reinterpret_cast<const uint8_t*>(s.data()), s.size(), s.size(), &index, &why)) return s;
  const size_t length = bigEndian(s, s.size() - 24, 8);
  change(index);
  return s.substr(0, s.size() - 24 - length) + lumex::serializeIndex(index);
}

// The owners the version-4 samples hold, whoever makes them.
void sampleOwners(lumex::FileMetadata& m) { m.owner = {true, 1000, 1000, "sample", "sample"}; }

// The container an addition makes of the single-stream archive before it
// adds its own segments: the archive whole as segment 0 (frame bit 2) and
// a version-4 index of one addition, each file of addition `addition`.
std::string grownOf(const std::string& single, uint32_t addition) {
  using namespace lumex;
  SegmentIndex x;
  x.level = 0;
  x.segmentSize = 1024;  // less than the archive: a whole first segment may hold more
  x.hasMetadata = true;
  x.wholeFirstSegment = true;
  const uint64_t segment = kMinFrameSize + single.size();
  x.segments = {{kContainerFirstLineSize, segment}};
  std::istringstream header(headerOf(single));
  std::string line;
  std::getline(header, line);  // the magic line
  while (std::getline(header, line) && line.find('\t') != std::string::npos) {
    IndexFile f;
    f.size = std::stoull(line);
    f.name = line.substr(line.find('\t') + 1, line.size() - line.find('\t') - 2);  // without the CR
    f.pieces = {{0, 0, f.size}};
    f.metadata = {0644, {1764547200, 0}};
    f.addition = addition;
    x.files.push_back(f);
  }
  x.additions = {{1, 0, 0, 0}};
  x.additions[0].end = kContainerFirstLineSize + segment + serializeIndex(x).size();
  SegmentFrame frame;
  frame.length = single.size();
  frame.pieces = static_cast<uint32_t>(x.files.size());
  frame.level = 0;
  frame.wholeArchive = true;
  return kContainerFirstLine + serializeFrame(frame) + single + serializeIndex(x);
}

struct Sample {
  const char* name;
  std::function<std::string(const std::string& single, const std::string& segmented, const std::string& shared)>
      make;
  int status;
  const char* says;                 // in standard output or the error stream
  std::vector<std::string> intact;  // restored with their own bytes
  std::vector<std::string> absent;  // not written
};

// The two good archives the samples are made from.
struct Originals {
  std::string single, segmented;    // as lumex writes them now (version 4)
  std::string single3, segmented3;  // their version-3 forms
  std::string shared;  // segmented, with copy.txt stored as the same bytes as notes.txt (fixed owners)
};
const Originals& originals();

const std::vector<Sample>& samples() {
  using S = const std::string&;
  // The version-4 archives lumex writes now, with fixed owners.
  static const auto single4 = [](S a) {
    return withRecordChanged(a, [](lumex::ArchiveMetadata& m) {
      for (lumex::FileMetadata& f : m.files) sampleOwners(f);
    });
  };
  static const auto segmented4 = [](S s) {
    return withIndexChanged(s, [](lumex::SegmentIndex& x) {
      for (lumex::IndexFile& f : x.files) sampleOwners(f.metadata);
    });
  };
  static const std::vector<Sample> list = {
      {"good-single.lx", [](S a, S, S) { return a; }, 0, "notes.txt: extracted\n", {"notes.txt", "data.bin"}, {}},
      {"good-segmented.lx", [](S, S s, S) { return s; }, 0, "notes.txt: extracted\n", {"notes.txt", "data.bin"}, {}},
      {"good-same-as.lx", [](S, S, S d) { return d; }, 0, "copy.txt: extracted\n",
       {"notes.txt", "data.bin", "copy.txt"}, {}},
      {"good-single-v4.lx", [](S, S, S) { return single4(originals().single); }, 0, "notes.txt: extracted\n",
       {"notes.txt", "data.bin"}, {}},
      {"good-segmented-v4.lx", [](S, S, S) { return segmented4(originals().segmented); }, 0,
       "notes.txt: extracted\n", {"notes.txt", "data.bin"}, {}},
      {"bad-hard-link-later.lx",
       [](S, S, S) {
         return withRecordChanged(single4(originals().single),
                                  [](lumex::ArchiveMetadata& m) { m.files[0].hardLinkOf = 2; });
       },
       1, "checksum record is damaged", {}, {"notes.txt", "data.bin"}},
      {"bad-index-addition.lx",
       [](S, S, S) {
         return withIndexChanged(segmented4(originals().segmented),
                                 [](lumex::SegmentIndex& x) { x.files[1].addition = 0; });
       },
       1, "file additions out of order", {"data.bin"}, {"notes.txt"}},
      {"good-no-record.lx", [](S a, S, S) { return withoutTrailer(a); }, 0, "holds no checksums",
       {"notes.txt", "data.bin"}, {}},
      {"good-later-record-version.lx",
       [](S a, S, S) {
         std::string b = a;
         b[readTrailer(a).start + 4] = 9;
         return resealed(b);
       },
       0, "later record version", {"notes.txt", "data.bin"}, {}},
      {"bad-magic.lx", [](S a, S, S) { return replaced(a, "lumex -c0", "lumex:-c0"); }, 1, "not a lumex file", {},
       {"notes.txt", "data.bin"}},
      {"bad-no-terminator.lx", [](S a, S, S) { return a.substr(0, a.find('\x1a')); }, 1, "incomplete", {},
       {"notes.txt", "data.bin"}},
      {"bad-negative-size.lx", [](S a, S, S) { return resealed(replaced(a, "\r\n300\t", "\r\n-300\t")); }, 1,
       "damaged header", {}, {"notes.txt", "data.bin"}},
      {"bad-size-total.lx", [](S a, S, S) { return resealed(replaced(a, "\r\n300\t", "\r\n2147483600\t")); }, 1,
       "damaged header", {}, {"notes.txt", "data.bin"}},
      {"bad-long-line.lx",
       [](S a, S, S) { return resealed(replaced(a, "\tdata.bin\r\n", "\t" + std::string(600, 'd') + "\r\n")); }, 1,
       "damaged header", {}, {"notes.txt", "data.bin"}},
      {"bad-name-parent.lx", [](S a, S, S) { return resealed(replaced(a, "\tdata.bin\r\n", "\t../data.bin\r\n")); },
       1, "data.bin", {"notes.txt"}, {"data.bin"}},
      {"bad-header-checksum.lx", [](S a, S, S) { return replaced(a, "\tdata.bin\r\n", "\tdata.bim\r\n"); }, 1,
       "checksum", {}, {"notes.txt", "data.bin", "data.bim"}},
      {"bad-record-missing.lx", [](S a, S, S) { return a.substr(0, readTrailer(a).start); }, 1, "cut short", {},
       {"notes.txt", "data.bin"}},
      {"bad-record-checksum.lx",
       [](S a, S, S) {
         std::string b = a;
         b[b.size() - 12] ^= 1;
         return b;
       },
       1, "checksum record is damaged", {}, {"notes.txt", "data.bin"}},
      {"bad-file-checksum.lx",
       [](S a, S, S) {
         std::string b = a;
         b[readTrailer(a).start - 100] ^= 0x40;  // level 0: data.bin's bytes as they are, stored last
         return b;
       },
       1, "checksum mismatch", {"notes.txt"}, {"data.bin"}},
      {"bad-option-reserved.lx", [](S a, S, S) { return withOption(a, 0, 0x80, 0x80); }, 1, "File is corrupted!",
       {"data.bin"}, {"notes.txt"}},
      {"bad-option2-reserved.lx", [](S a, S, S) { return withOption(a, 1, 0x01, 0x01); }, 1, "File is corrupted!",
       {"data.bin"}, {"notes.txt"}},
      {"bad-format-number.lx", [](S a, S, S) { return withOption(a, 0, 0x03, 0x02); }, 1, "File is corrupted!",
       {"data.bin"}, {"notes.txt"}},
      {"bad-index-version.lx",
       [](S, S s, S) {
         std::string b = s;
         b[b.size() - 24 - bigEndian(s, s.size() - 24, 8)] = 5;
         return withIndexSealed(b);
       },
       1, "unknown index version", {"data.bin"}, {"notes.txt"}},
      {"bad-same-as-size.lx",
       [](S, S, S d) {
         std::string b = d;
         const size_t name = b.rfind(std::string("\0\x08" "copy.txt", 10));
         putBigEndian(b, name + 10, notesText().size() - 1, 8);
         return withIndexSealed(b);
       },
       1, "same-as file of another size", {"data.bin"}, {"notes.txt", "copy.txt"}},
      {"bad-frame-flags.lx",
       [](S, S s, S) {
         const size_t at = std::string("lumex segments 2\r\n").size();
         const size_t size = frameSize(s, at);
         std::string b = s;
         b[at + 21] = static_cast<char>(b[at + 21] | 0x08);
         return withFrameSealed(b, at, size);
       },
       1, "unknown segment frame flags", {"data.bin"}, {"notes.txt"}},
      {"good-grown.lx", [](S a, S, S) { return grownOf(a, 1); }, 0, "notes.txt: extracted\n",
       {"notes.txt", "data.bin"}, {}},
      {"bad-grown-addition.lx", [](S a, S, S) { return grownOf(a, 2); }, 1, "file of an addition that does not exist",
       {"notes.txt", "data.bin"}, {}},
  };
  return list;
}

const Originals& originals() {
  static const Originals made = [] {
    ProgramWithTestDictionaries program;
    ArchiveDir dir;
    dir.write("notes.txt", notesText());
    dir.write("data.bin", kData);
    const struct timespec times[2] = {{1764547200, 0}, {1764547200, 0}};  // 2025-12-01 00:00:00 UTC
    dir.write("copy.txt", notesText());
    for (const char* name : {"notes.txt", "data.bin", "copy.txt"}) {
      chmod((dir / name).c_str(), 0644);
      utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    }
    Originals o;
    EXPECT_EQ(run(dir.path(), {"-0", "A", "notes.txt", "data.bin"}, program.options()).status, 0);
    EXPECT_EQ(run(dir.path(), {"-0", "-T2", "--segment-size=1K", "S", "notes.txt", "data.bin"}, program.options())
                  .status,
              0);
    EXPECT_EQ(run(dir.path(), {"-0", "-T2", "--segment-size=1K", "D", "notes.txt", "data.bin", "copy.txt"},
                  program.options())
                  .status,
              0);
    o.single = dir.read("A");
    o.segmented = dir.read("S");
    o.shared = withIndexChanged(dir.read("D"), [](lumex::SegmentIndex& x) {
      for (lumex::IndexFile& f : x.files) sampleOwners(f.metadata);
    });
    // The samples made before owners were kept are of the version-3 forms.
    o.single3 = withRecordVersion3(o.single);
    o.segmented3 = withIndexChanged(o.segmented, [](lumex::SegmentIndex& x) { x.hasOwners = false; });
    return o;
  }();
  return made;
}

// Every sample is what its recipe makes of the good archives (written again
// with LUMEX_WRITE_SAMPLES=1), and README.md gives each one line.
TEST(SampleArchives, AreWhatTheirRecipesMake) {
  const Originals& o = originals();
  ASSERT_EQ(o.segmented.rfind("lumex segments 2\r\n", 0), 0u) << "the segmented original is not segmented";
  const bool rewrite = std::getenv("LUMEX_WRITE_SAMPLES") && *std::getenv("LUMEX_WRITE_SAMPLES");
  const std::string readme = readFile(samplesDir() + "/README.md");
  std::set<std::string> named;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    const std::string bytes = s.make(o.single3, o.segmented3, o.shared);
    if (std::string(s.name) != "good-single.lx" && std::string(s.name) != "good-segmented.lx" &&
        std::string(s.name) != "good-same-as.lx") {
      EXPECT_NE(bytes, o.single3);  // the recipe changed something
      EXPECT_NE(bytes, o.segmented3);
    }
    if (rewrite) writeFile(samplesDir() + "/" + s.name, bytes);
    EXPECT_EQ(readFile(samplesDir() + "/" + s.name), bytes) << "LUMEX_WRITE_SAMPLES=1 writes it again";
    EXPECT_NE(readme.find("\n- `" + std::string(s.name) + "`: "), std::string::npos) << "no line in README.md";
    named.insert(s.name);
  }
  for (const std::string& file : listDirectory(samplesDir())) {
    if (file != "README.md") {
      EXPECT_TRUE(named.count(file)) << file << " has no recipe";
    }
  }
}

// Each sample extracted in a fresh folder: the exit status, the words the
// run says, the files restored intact and those not written.
TEST(SampleArchives, AreReadAsTheirRulesSay) {
  ProgramWithTestDictionaries program;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    ArchiveDir dir;
    copyFile(samplesDir() + "/" + s.name, dir / s.name);
    const RunResult r = run(dir.path(), {s.name}, program.options());
    EXPECT_EQ(r.status, s.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(s.says), std::string::npos) << r.out << r.err;
    for (const std::string& name : s.intact) {
      EXPECT_TRUE(dir.exists(name) && dir.read(name) == (name == "data.bin" ? kData : notesText())) << name;
    }
    for (const std::string& name : s.absent) EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_FALSE(fileExists(dir.path() + "/../data.bin"));
  }
}

}  // namespace
