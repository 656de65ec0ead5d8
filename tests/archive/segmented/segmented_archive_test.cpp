// The segmented run over a stand-in codec (a framing with a checksum, no
// model): what it writes reads back whatever the thread count, every fault
// of the container is named and leaves the other files extracted, and the
// large-input paths work with the limits lowered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "archive/format/checksum.h"
#include "archive/format/content_checksum.h"
#include "archive/segmented/segmented_archive.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// A segment: "FAKE", per piece its name (2-byte length) and bytes (8-byte
// length), then a checksum of all that. The pieces are written in reverse,
// as a writer that orders its header by its own key may. With verify off,
// decode does not check the checksum, so damage reaches the whole-file
// checksums.
class FakeCodec : public SegmentCodec {
 public:
  bool verify = true;
  std::atomic<int> encodes{0};
  std::function<void()> onEncode;

  bool encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& out, SegmentError&,
              const SegmentProgressFn& progress) override {
    encodes++;
    if (onEncode) onEncode();
    out.assign({'F', 'A', 'K', 'E'});
    uint64_t done = 0;
    for (size_t i = pieces.size(); i-- > 0;) {
      const PieceData& p = pieces[i];
      put(out, p.name.size(), 2);
      out.insert(out.end(), p.name.begin(), p.name.end());
      put(out, p.bytes.size(), 8);
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
      done += p.bytes.size();
      if (progress) progress(done);
    }
    put(out, checksumOf(out.data(), out.size()), 8);
    return true;
  }

  bool decode(const uint8_t* data, size_t size, std::vector<PieceData>& pieces, SegmentError& error,
              const SegmentProgressFn&) override {
    if (size < 12 || std::memcmp(data, "FAKE", 4) != 0) return fail(error, SegmentFault::kNotAnArchive);
    if (verify && checksumOf(data, size - 8) != get(data + size - 8, 8)) return fail(error, SegmentFault::kChecksum);
    size_t at = 4;
    while (at < size - 8) {
      if (size - 8 - at < 2) return fail(error, SegmentFault::kCutShort);
      const size_t n = get(data + at, 2);
      at += 2;
      if (size - 8 - at < n + 8) return fail(error, SegmentFault::kCutShort);
      PieceData p;
      p.name.assign(reinterpret_cast<const char*>(data + at), n);
      at += n;
      const uint64_t length = get(data + at, 8);
      at += 8;
      if (length > size - 8 - at) return fail(error, SegmentFault::kCutShort);
      p.bytes.assign(data + at, data + at + length);
      at += length;
      pieces.push_back(std::move(p));
    }
    return true;
  }

  // The names as far as the bytes go.
  bool pieceNames(const uint8_t* data, size_t size, std::vector<std::string>& names) override {
    if (size < 4 || std::memcmp(data, "FAKE", 4) != 0) return false;
    for (size_t at = 4; size - at >= 2;) {
      const size_t n = get(data + at, 2);
      if (size - at - 2 < n) break;
      names.emplace_back(reinterpret_cast<const char*>(data + at + 2), n);
      at += 2 + n;
      if (size - at < 8) break;
      const uint64_t length = get(data + at, 8);
      if (size - at - 8 < length) break;
      at += 8 + length;
    }
    return true;
  }

 private:
  static bool fail(SegmentError& error, SegmentFault fault) {
    error.fault = fault;
    return false;
  }
  static void put(std::vector<uint8_t>& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static uint64_t get(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
  }
};

// Runs in a directory, as extraction works below the working directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    if (!getcwd(old_, sizeof old_) || chdir(dir.c_str()) != 0) std::abort();
  }
  ~InDirectory() {
    if (chdir(old_) != 0) std::abort();
  }

 private:
  char old_[4096];
};

std::string lines(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; i++) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// What a run said: its messages, and each file's outcome.
struct Log {
  std::vector<std::string> messages;
  std::map<std::string, std::string> results;
  std::map<std::string, lumex::FileStatus> statuses;
  SegmentedEvents events() {
    SegmentedEvents e;
    e.message = [this](const std::string& m, lumex::ErrorCode) { messages.push_back(m); };
    e.fileResult = [this](const std::string& name, uint64_t, const lumex::FileReport& file) {
      results[name] = lumex::resultText(file);
      statuses[name] = file.status;
    };
    return e;
  }
  std::string all() const {
    std::string out;
    for (const std::string& m : messages) out += m + "\n";
    return out;
  }
};

// Three files: one cut into several pieces, an empty one, one in a folder;
// segments of 64 bytes.
struct Fixture {
  ScratchDir dir;
  std::map<std::string, std::string> contents = {
      {"big.txt", lines(30, "line")}, {"empty", ""}, {"sub/small.txt", "small\n"}, {"tail.txt", lines(4, "end")}};
  std::vector<std::string> order = {"big.txt", "empty", "sub/small.txt", "tail.txt"};
  SegmentedSettings settings;
  FakeCodec codec;

  Fixture() {
    mkdir((dir / "in").c_str(), 0777);
    mkdir((dir / "in/sub").c_str(), 0777);
    for (const auto& c : contents) dir.write("in/" + c.first, c.second);
    settings.segmentSize = 64;
    settings.level = 0;
  }
  std::vector<NameToStore> names() const {
    std::vector<NameToStore> out;
    for (const std::string& n : order) out.push_back({dir / ("in/" + n), n});
    return out;
  }
  SegmentedReport create(const std::string& archive, unsigned threads, Log& log) {
    settings.threads = threads;
    return createSegmented(dir / archive, names(), settings, codec, log.events());
  }
  // Reads the archive in a fresh folder `out`.
  SegmentedReport read(const std::string& archive, const std::string& out, SegmentedMode mode, Log& log) {
    mkdir((dir / out).c_str(), 0777);
    InDirectory in(dir / out);
    settings.threads = 3;
    return readSegmented(dir / archive, mode, settings, codec, log.events());
  }
};

TEST(SegmentedArchive, SameArchiveForEveryThreadCountAndItReadsBack) {
  Fixture f;
  Log log1, log2, log5;
  ASSERT_EQ(f.create("t1.lmx", 1, log1).status, 0) << log1.all();
  ASSERT_EQ(f.create("t2.lmx", 2, log2).status, 0) << log2.all();
  const SegmentedReport r5 = f.create("t5.lmx", 5, log5);
  ASSERT_EQ(r5.status, 0) << log5.all();
  EXPECT_GT(r5.segments, 4u);
  const std::string archive = f.dir.read("t1.lmx");
  EXPECT_EQ(f.dir.read("t2.lmx"), archive);
  EXPECT_EQ(f.dir.read("t5.lmx"), archive);
  EXPECT_EQ(log5.results.at("big.txt"), "stored");

  SegmentIndex index;
  std::string why;
  ASSERT_TRUE(readSegmentIndex(f.dir / "t1.lmx", index, why)) << why;
  EXPECT_GT(index.files[0].pieces.size(), 2u);
  const std::vector<std::string> listing = listingLines("t1.lmx", index);
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing[1], "0\t1 piece\tempty");
  EXPECT_NE(listing[4].find("archive " + std::to_string(archive.size()) + " bytes"), std::string::npos) << listing[4];

  Log test;
  EXPECT_EQ(f.read("t1.lmx", "test", SegmentedMode::kTest, test).status, 0) << test.all();
  for (const std::string& n : f.order) EXPECT_EQ(test.results[n], "verified") << n;
  EXPECT_FALSE(fileExists(f.dir / "test/big.txt"));  // a test writes nothing

  Log extract;
  EXPECT_EQ(f.read("t1.lmx", "out", SegmentedMode::kExtract, extract).status, 0) << extract.all();
  for (const std::string& n : f.order) {
    EXPECT_EQ(extract.results[n], "extracted") << n;
    EXPECT_EQ(f.dir.read("out/" + n), f.contents[n]) << n;
  }
}

TEST(SegmentedArchive, ExistingFilesAreCompared) {
  Fixture f;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 2, made).status, 0) << made.all();
  mkdir((f.dir / "cmp").c_str(), 0777);
  mkdir((f.dir / "cmp/sub").c_str(), 0777);
  std::string changed = f.contents["big.txt"];
  changed[100] = 'X';  // in the big file's second piece
  f.dir.write("cmp/big.txt", changed);
  f.dir.write("cmp/tail.txt", f.contents["tail.txt"] + "more");
  f.dir.write("cmp/sub/small.txt", f.contents["sub/small.txt"]);
  f.dir.write("cmp/empty", "");
  Log log;
  EXPECT_EQ(f.read("a.lmx", "cmp", SegmentedMode::kExtract, log).status, 1);
  EXPECT_EQ(log.results["big.txt"],
            "differ at 100: file=" + std::to_string('X') + " archive=" + std::to_string(f.contents["big.txt"][100]));
  EXPECT_EQ(log.results["tail.txt"], "file is longer");
  EXPECT_EQ(log.results["sub/small.txt"], "identical");
  EXPECT_EQ(log.results["empty"], "identical");
  EXPECT_EQ(log.statuses["big.txt"], lumex::FileStatus::kDiffers);
  EXPECT_EQ(log.statuses["tail.txt"], lumex::FileStatus::kDiffers);
  EXPECT_EQ(log.statuses["empty"], lumex::FileStatus::kIdentical);
  EXPECT_EQ(f.dir.read("cmp/big.txt"), changed);  // never overwritten
}

// Where each segment lies, from the index.
SegmentIndex indexOf(const std::string& path) {
  SegmentIndex index;
  std::string why;
  EXPECT_TRUE(readSegmentIndex(path, index, why)) << why;
  return index;
}

// The files that hold a piece in segment k.
std::vector<std::string> filesIn(const SegmentIndex& index, uint32_t k) {
  std::vector<std::string> out;
  for (const IndexFile& f : index.files) {
    for (const IndexPiece& p : f.pieces) {
      if (p.segment == k) out.push_back(f.name);
    }
  }
  return out;
}

TEST(SegmentedArchive, DamagedSegmentsNameTheirFilesAndSpareTheOthers) {
  Fixture f;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 2, made).status, 0) << made.all();
  const std::string good = f.dir.read("a.lmx");
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  const size_t last = index.segments.size() - 1;
  const IndexSegment first = index.segments[0], final = index.segments[last];

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::vector<uint32_t> broken;  // the segments whose files are lost
    bool verify = true;
    const char* said = "does not verify";
  };
  const std::vector<Case> cases = {
      {"zeroed first segment",
       [&](std::string& a) { std::fill_n(a.begin() + first.offset, first.length, '\0'); }, {0}},
      {"flipped byte in the last segment", [&](std::string& a) { a[final.offset + final.length - 9] ^= 1; },
       {static_cast<uint32_t>(last)}},
      {"first two segments swapped",
       [&](std::string& a) {
         const IndexSegment s1 = index.segments[1];
         a = a.substr(0, first.offset) + a.substr(s1.offset, s1.length) + a.substr(first.offset, first.length) +
             a.substr(s1.offset + s1.length);
       },
       // Each segment's frame carries its number: both are refused.
       {0, 1}, true, "its frame does not agree with the index"},
      // The segment decodes (its own check is off) but a piece of the big
      // file is wrong: the whole-file checksum finds it.
      {"piece damaged past its segment's check",
       [&](std::string& a) { a[index.segments[1].offset + index.segments[1].length - 9] ^= 1; }, {1}, false,
       "big.txt: checksum mismatch, not extracted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = good;
    c.damage(damaged);
    f.dir.write("bad.lmx", damaged);
    f.codec.verify = c.verify;
    std::set<std::string> lost;
    for (uint32_t k : c.broken) {
      for (const std::string& n : filesIn(index, k)) lost.insert(n);
    }
    ASSERT_FALSE(lost.empty());
    ASSERT_LT(lost.size(), f.order.size());
    const std::string out = std::string("out-") + std::to_string(&c - cases.data());
    Log log;
    EXPECT_EQ(f.read("bad.lmx", out, SegmentedMode::kExtract, log).status, 1);
    for (const std::string& n : f.order) {
      if (lost.count(n)) {
        EXPECT_EQ(log.results[n], "not extracted") << n;
        EXPECT_NE(log.all().find(n), std::string::npos) << n << " is not named:\n" << log.all();
        EXPECT_FALSE(fileExists(f.dir / (out + "/" + n))) << n;
      } else {
        EXPECT_EQ(log.results[n], "extracted") << n << "\n" << log.all();
        EXPECT_EQ(f.dir.read(out + "/" + n), f.contents[n]) << n;
      }
    }
    EXPECT_NE(log.all().find(c.said), std::string::npos) << log.all();
    // Nothing but the extracted files is left: no temporary file.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + f.dir / out + " | grep '^\\.')\"").c_str()), 0);
    Log test;
    EXPECT_EQ(f.read("bad.lmx", out + "-t", SegmentedMode::kTest, test).status, 1);
    f.codec.verify = true;
  }
}

// Without its index (cut anywhere, or damaged) the archive is read from
// its segments' frames: a file held whole by complete segments is
// extracted and verified; one cut into pieces, or with a piece in a
// segment that is not complete, is never written, and named when a
// complete segment or the readable start of a cut one holds it.
TEST(SegmentedArchive, WithoutItsIndexTheSegmentsAreReadByTheirFrames) {
  Fixture f;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 2, made).status, 0) << made.all();
  const std::string good = f.dir.read("a.lmx");
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  const uint64_t indexAt = index.segments.back().offset + index.segments.back().length;
  const IndexSegment second = index.segments[1];

  struct Case {
    std::string what;
    std::string bytes;
    uint64_t complete;  // segments before this end are complete
    std::set<uint32_t> lostSegments;  // complete but damaged
  };
  // Cuts at every byte of the first two segments (inside frames, names
  // and archives), and around every later boundary and in the middle.
  std::set<uint64_t> cuts;
  for (uint64_t cut = kContainerFirstLineSize; cut < second.offset + second.length + 2; cut++) cuts.insert(cut);
  for (const IndexSegment& s : index.segments) {
    for (uint64_t at : {s.offset - 1, s.offset, s.offset + 1, s.offset + kMinFrameSize, s.offset + s.length / 2}) {
      cuts.insert(at);
    }
  }
  for (uint64_t at : {indexAt + 1, indexAt + 7, uint64_t(good.size() - 1)}) cuts.insert(at);
  std::vector<Case> cases;
  for (uint64_t cut : cuts) cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), cut, {}});
  std::string flipped = good;
  flipped[indexAt + 2] ^= 4;
  cases.push_back({"index byte flipped", flipped, good.size(), {}});
  // And the frame of segment 2: the walk finds the frames after it.
  flipped[second.offset + 5] ^= 1;
  cases.push_back({"index and a frame damaged", flipped, good.size(), {1}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.dir.write("bad.lmx", c.bytes);
    Log log;
    const std::string out = "out-" + std::to_string(&c - cases.data());
    EXPECT_EQ(f.read("bad.lmx", out, SegmentedMode::kExtract, log).status, 1);
    for (const IndexFile& file : index.files) {
      bool whole = file.pieces.size() == 1, seen = false;
      for (const IndexPiece& p : file.pieces) {
        const IndexSegment& s = index.segments[p.segment];
        const bool complete = s.offset + s.length <= c.complete && !c.lostSegments.count(p.segment);
        if (!complete) whole = false;
        if (complete) seen = true;
      }
      const std::string path = f.dir / (out + "/" + file.name);
      if (whole) {
        EXPECT_EQ(log.results[file.name], "extracted") << file.name << "\n" << log.all();
        EXPECT_EQ(log.statuses[file.name], lumex::FileStatus::kExtracted) << file.name;
        EXPECT_EQ(f.dir.read(out + "/" + file.name), f.contents[file.name]) << file.name;
        continue;
      }
      EXPECT_FALSE(fileExists(path)) << file.name;
      if (seen) {
        EXPECT_EQ(log.results[file.name], "not extracted") << file.name << "\n" << log.all();
        EXPECT_EQ(log.statuses[file.name], lumex::FileStatus::kNotExtracted) << file.name;
        EXPECT_NE(log.all().find(file.name + ": "), std::string::npos) << file.name << "\n" << log.all();
      }
    }
    // Nothing under a name the archive does not hold, no temporary file.
    for (const auto& r : log.results) EXPECT_TRUE(f.contents.count(r.first)) << r.first;
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + f.dir / out + " | grep '^\\.')\"").c_str()), 0);
  }

  // A test says the same, writing nothing.
  Log test;
  f.dir.write("bad.lmx", flipped);
  EXPECT_EQ(f.read("bad.lmx", "t", SegmentedMode::kTest, test).status, 1);
  EXPECT_EQ(test.results["sub/small.txt"], "verified") << test.all();
  EXPECT_EQ(test.results["big.txt"], "not verified");
  EXPECT_EQ(test.statuses["sub/small.txt"], lumex::FileStatus::kVerified);
  EXPECT_EQ(test.statuses["big.txt"], lumex::FileStatus::kFailed);
  EXPECT_NE(test.all().find("segment 2 is missing or damaged"), std::string::npos) << test.all();
}

// An archive read without its index is read at the level of its first
// frame that checks out, the one the walk over the frames starts from.
TEST(SegmentedArchive, WithoutItsIndexTheLevelComesFromTheFirstFrame) {
  Fixture f;
  f.settings.level = 3;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 2, made).status, 0) << made.all();
  const std::string good = f.dir.read("a.lmx");
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  ASSERT_GE(index.segments.size(), 3u);
  std::string firstDamaged = good;
  firstDamaged[index.segments[0].offset + 5] ^= 1;
  const struct {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"whole", good, true},
      {"cut after two segments", good.substr(0, index.segments[2].offset), true},
      {"the first frame damaged", firstDamaged, true},
      {"cut inside the first frame", good.substr(0, index.segments[0].offset + kMinFrameSize - 1), false},
      {"the first line only", good.substr(0, kContainerFirstLineSize), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.dir.write("b.lmx", c.bytes);
    int level = -1;
    EXPECT_EQ(levelOfFirstFrame(f.dir / "b.lmx", level), c.found);
    if (c.found) {
      EXPECT_EQ(level, 3);
    }
  }
  int level = -1;
  EXPECT_FALSE(levelOfFirstFrame(f.dir / "none.lmx", level));
}

TEST(SegmentedArchive, ExtractionFirstChecksTheFreeSpace) {
  Fixture f;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 2, made).status, 0) << made.all();
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  uint64_t total = 0;
  for (const auto& c : f.contents) total += c.second.size();
  const uint64_t big = f.contents["big.txt"].size();
  mkdir((f.dir / "out").c_str(), 0777);
  InDirectory in(f.dir / "out");
  struct Case {
    uint64_t freeBytes;
    bool bigExists;  // compared, so it takes no room
    std::string said;  // "" when it fits
  } cases[] = {
      {total, false, ""},
      {total - 1, false, "its files hold " + std::to_string(total) + " bytes, more than the"},
      {big - 1, false, "big.txt holds " + std::to_string(big) + " bytes"},
      {total - big, true, ""},
      {total - big - 1, true, "its files hold " + std::to_string(total - big) + " bytes"},
  };
  for (const Case& c : cases) {
    if (c.bigExists) f.dir.write("out/big.txt", "");
    const std::string said = freeSpaceShortfall("a.lmx", index, c.freeBytes);
    if (c.said.empty()) {
      EXPECT_EQ(said, "") << c.freeBytes;
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_NE(said.find("nothing is extracted"), std::string::npos) << said;
    }
  }
}

TEST(SegmentedArchive, CreateFailuresLeaveNoArchive) {
  Fixture f;
  {
    // A file that grows between the plan and the reading of its pieces.
    Fixture g;
    g.codec.onEncode = [&] { g.dir.write("in/tail.txt", "grown " + g.contents["tail.txt"]); };
    Log log;
    EXPECT_EQ(g.create("a.lmx", 1, log).status, 1);
    EXPECT_NE(log.all().find("changed size"), std::string::npos) << log.all();
    EXPECT_FALSE(fileExists(g.dir / "a.lmx"));
  }
  {
    // An interrupt during the run.
    std::atomic<bool> cancel{false};
    f.codec.onEncode = [&] { cancel = true; };
    Log log;
    SegmentedEvents events = log.events();
    events.cancel = &cancel;
    f.settings.threads = 2;
    EXPECT_EQ(createSegmented(f.dir / "b.lmx", f.names(), f.settings, f.codec, events).status, 1);
    EXPECT_FALSE(fileExists(f.dir / "b.lmx"));
  }
  // No temporary archive is left beside either.
  EXPECT_EQ(std::system(("test -z \"$(ls " + f.dir.path() + " | grep tmp)\"").c_str()), 0);
}

TEST(SegmentedArchive, StoredNamesStayBelowTheWorkingDirectory) {
  Fixture f;
  std::vector<NameToStore> names = f.names();
  names[3].stored = "../escape.txt";
  Log made;
  f.settings.threads = 2;
  ASSERT_EQ(createSegmented(f.dir / "a.lmx", names, f.settings, f.codec, made.events()).status, 0) << made.all();
  Log log;
  EXPECT_EQ(f.read("a.lmx", "out", SegmentedMode::kExtract, log).status, 1);
  EXPECT_EQ(log.results["../escape.txt"], "skipped");
  EXPECT_FALSE(fileExists(f.dir / "escape.txt"));
  EXPECT_EQ(f.dir.read("out/big.txt"), f.contents["big.txt"]);
  Log test;
  EXPECT_EQ(f.read("a.lmx", "t", SegmentedMode::kTest, test).status, 1);
  EXPECT_EQ(test.results["../escape.txt"], "not extractable");
}

TEST(SegmentedArchive, PastTheSingleStreamLimit) {
  // With both limits lowered: 2 KiB of input, more than the "single stream"
  // takes, goes into segments of at most 256 bytes whatever size is asked.
  Fixture f;
  f.contents["big.txt"] = lines(200, "a longer line of text");
  f.dir.write("in/big.txt", f.contents["big.txt"]);
  uint64_t total = 0;
  for (const auto& c : f.contents) total += c.second.size();
  EXPECT_TRUE(exceedsSingleStreamLimit(total, 2048));
  EXPECT_FALSE(exceedsSingleStreamLimit(kSingleStreamLimit));
  EXPECT_TRUE(exceedsSingleStreamLimit(kSingleStreamLimit + 1));
  EXPECT_NE(singleStreamLimitMessage().find("-T"), std::string::npos);
  f.settings.segmentSize = kMaxSegmentSize;
  f.settings.segmentCeiling = 256;
  Log made;
  ASSERT_EQ(f.create("a.lmx", 4, made).status, 0) << made.all();
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  EXPECT_EQ(index.segmentSize, 256u);
  EXPECT_GT(index.segments.size(), total / 256);
  Log log;
  EXPECT_EQ(f.read("a.lmx", "out", SegmentedMode::kExtract, log).status, 0) << log.all();
  EXPECT_EQ(f.dir.read("out/big.txt"), f.contents["big.txt"]);
}

TEST(SegmentedArchive, SixtyFourBitOffsetsInPlanAndIndex) {
  // A 6 GiB file with a line end every 1 MiB, planned in 1 GiB segments
  // and indexed: nothing is read but the windows near the cuts.
  const uint64_t size = uint64_t{6} << 30;
  const std::vector<PlanFile> files = {{"huge", size}, {"after", 10}};
  const PlanReader reader = [](uint32_t, uint64_t offset, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i++) out[i] = (offset + i) % (1 << 20) == (1 << 20) - 1 ? '\n' : 'x';
    return n;
  };
  const std::vector<Segment> plan = planSegments(files, uint64_t{1} << 30, reader);
  ASSERT_EQ(plan.size(), 7u);
  EXPECT_EQ(plan[6].pieces.back().file, 1u);
  std::vector<uint64_t> lengths(plan.size(), uint64_t{3} << 30);  // segments past 4 GiB of archive
  const SegmentIndex index = indexOfPlan(4, uint64_t{1} << 30, files, plan, lengths, {0xabcdefull, 0});
  const std::string bytes = serializeIndex(index);
  const uint64_t containerSize = kContainerFirstLineSize + 7 * (uint64_t{3} << 30) + bytes.size();
  SegmentIndex back;
  const char* why = nullptr;
  ASSERT_TRUE(parseIndex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), containerSize, &back, &why))
      << why;
  EXPECT_EQ(back, index);
  EXPECT_EQ(back.files[0].pieces.back().offset + back.files[0].pieces.back().length, size);
  EXPECT_GT(back.segments[6].offset, uint64_t{16} << 30);
}

// Files stored once: copies of a file are stored as references to it.
struct Copies : Fixture {
  explicit Copies(std::vector<std::pair<std::string, std::string>> files) {
    order.clear();
    contents.clear();
    for (const auto& f : files) {
      dir.write("in/" + f.first, f.second);
      contents[f.first] = f.second;
      order.push_back(f.first);
    }
  }
};

TEST(SegmentedArchive, TwoIdenticalFilesTakeTheRoomOfOneAndBothComeBack) {
  const std::string bytes = randomBytes(300000, 31);
  Copies f({{"a.bin", bytes}, {"b.bin", bytes}});
  f.settings.segmentSize = 1 << 20;
  Log log1, log2, log4;
  ASSERT_EQ(f.create("t1.lmx", 1, log1).status, 0) << log1.all();
  ASSERT_EQ(f.create("t2.lmx", 2, log2).status, 0) << log2.all();
  ASSERT_EQ(f.create("t4.lmx", 4, log4).status, 0) << log4.all();
  const std::string archive = f.dir.read("t2.lmx");
  EXPECT_EQ(f.dir.read("t1.lmx"), archive);
  EXPECT_EQ(f.dir.read("t4.lmx"), archive);
  EXPECT_LT(archive.size(), bytes.size() + 512);  // the stand-in codec stores bytes as they are
  EXPECT_EQ(log2.results.at("b.bin"), "stored");

  const SegmentIndex index = indexOf(f.dir / "t2.lmx");
  EXPECT_TRUE(index.hasOwners);  // read as version 4
  EXPECT_EQ(index.files[1].sameAs, 1u);
  EXPECT_TRUE(index.files[1].pieces.empty());
  EXPECT_EQ(index.files[1].content, contentChecksumOf(bytes.data(), bytes.size()));
  // After the mode and time: -l -v names the file it refers to.
  const std::string verbose = listingLines("t2.lmx", index, true)[1];
  const std::string plain = listingLines("t2.lmx", index)[1];
  EXPECT_EQ(verbose.substr(verbose.find("300000")), "300000\t0 pieces\tb.bin\t= a.bin");
  EXPECT_EQ(plain.substr(plain.find("300000")), "300000\t0 pieces\tb.bin");

  Log extract;
  EXPECT_EQ(f.read("t2.lmx", "out", SegmentedMode::kExtract, extract).status, 0) << extract.all();
  EXPECT_EQ(f.dir.read("out/a.bin"), bytes);
  EXPECT_EQ(f.dir.read("out/b.bin"), bytes);
  EXPECT_EQ(extract.results.at("b.bin"), "extracted");
}

// Three copies of a file cut across segments, a file of the same size with
// other bytes, and one between them: the copies refer to the first, the
// other is stored; each is read back whole, alone, tested, compared and
// written to the output in the index's order.
TEST(SegmentedArchive, CopiesOfAFileCutAcrossSegmentsAreDecodedOnceForEach) {
  const std::string text = lines(40, "copy");
  std::string other = text;
  other[text.size() - 1] = '!';
  Copies f({{"a.txt", text}, {"mid", "between\n"}, {"b.txt", text}, {"other.txt", other}, {"c.txt", text}});
  Log made;
  ASSERT_EQ(f.create("a.lmx", 3, made).status, 0) << made.all();
  const SegmentIndex index = indexOf(f.dir / "a.lmx");
  ASSERT_GT(index.files[0].pieces.size(), 2u);
  EXPECT_EQ(index.files[2].sameAs, 1u);
  EXPECT_EQ(index.files[3].sameAs, 0u);
  EXPECT_EQ(index.files[4].sameAs, 1u);

  Log all;
  EXPECT_EQ(f.read("a.lmx", "all", SegmentedMode::kExtract, all).status, 0) << all.all();
  for (const std::string& n : f.order) EXPECT_EQ(f.dir.read("all/" + n), f.contents[n]) << n;

  for (SegmentedMode mode : {SegmentedMode::kExtract, SegmentedMode::kTest}) {
    MemberChoice choice({"c.txt"});
    f.settings.choice = &choice;
    Log alone;
    const std::string out = mode == SegmentedMode::kTest ? "tested" : "alone";
    EXPECT_EQ(f.read("a.lmx", out, mode, alone).status, 0) << alone.all();
    f.settings.choice = nullptr;
    EXPECT_EQ(alone.results, (std::map<std::string, std::string>{
                                 {"c.txt", mode == SegmentedMode::kTest ? "verified" : "extracted"}}));
    EXPECT_EQ(listDirectory(f.dir / out),
              (mode == SegmentedMode::kTest ? std::vector<std::string>{} : std::vector<std::string>{"c.txt"}));
    if (mode == SegmentedMode::kExtract) EXPECT_EQ(f.dir.read("alone/c.txt"), text);
  }

  // Compared: the copy that differs is found, the others are identical.
  mkdir((f.dir / "cmp").c_str(), 0777);
  for (const std::string& n : f.order) f.dir.write("cmp/" + n, f.contents[n]);
  f.dir.write("cmp/b.txt", other);
  Log compared;
  EXPECT_EQ(f.read("a.lmx", "cmp", SegmentedMode::kExtract, compared).status, 1);
  EXPECT_EQ(compared.results["b.txt"].rfind("differ at " + std::to_string(text.size() - 1), 0), 0u);
  EXPECT_EQ(compared.results["c.txt"], "identical");

  // A copy is checked by its own content checksum: damage to the stored
  // bytes, which the stand-in codec does not see, fails every copy.
  std::string damaged = f.dir.read("a.lmx");
  damaged[damaged.find("copy 0\n")] = 'C';
  f.dir.write("damaged.lmx", damaged);
  f.codec.verify = false;
  Log bad;
  EXPECT_EQ(f.read("damaged.lmx", "bad", SegmentedMode::kTest, bad).status, 1);
  f.codec.verify = true;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(bad.results[n], "not verified") << n;
  EXPECT_EQ(bad.results["other.txt"], "verified");

  // -c: every file in the index's order, each copy in its own place.
  const std::string output = f.dir / "output";
  FILE* to = std::fopen(output.c_str(), "wb");
  ASSERT_TRUE(to);
  f.settings.output = to;
  Log written;
  EXPECT_EQ(f.read("a.lmx", "c", SegmentedMode::kExtract, written).status, 0) << written.all();
  f.settings.output = nullptr;
  std::fclose(to);
  EXPECT_EQ(f.dir.read("output"), text + "between\n" + text + other + text);
}

}  // namespace
