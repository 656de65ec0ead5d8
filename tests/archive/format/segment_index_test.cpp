// The container index of a segmented archive: what is written reads back,
// every damaged field is refused with its reason, and the first line is
// refused by the single-stream reader.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/format/archive_header.h"
#include "archive/format/checksum.h"
#include "archive/format/segment_index.h"
#include "archive/segmented/segment_plan.h"
#include "test_support.h"

using namespace lumex;
using namespace lumex_test;

namespace {

// A container of three segments holding a file cut in two, an empty file
// and a small one; the segments' bytes are stand-ins of the given lengths.
struct Container {
  SegmentIndex index;
  std::string bytes;
};

// Pieces of the plan are {file, offset, length}, while in the index each file lists {segment,
// offset, length}. big.txt is cut at 20, the segment size, so the first segment is exactly full;
// its other 10 bytes share the second with the empty file. With stored lengths of 60, 53 and 47,
// the segments start 0, 60 and 113 bytes after the first line.
SegmentIndex sampleIndex() {
  const std::vector<PlanFile> files = {{"big.txt", 30}, {"empty", 0}, {"dir/small.txt", 5}};
  std::vector<Segment> plan(3);
  plan[0].pieces = {{0, 0, 20}};
  plan[1].pieces = {{0, 20, 10}, {1, 0, 0}};
  plan[2].pieces = {{2, 0, 5}};
  return indexOfPlan(6, 20, files, plan, {60, 53, 47}, {0x1122334455667788ull, 0, 0});
}

// Version 4: owners everywhere, each file's 128-bit checksum, and a hard
// link of big.txt stored without pieces.
SegmentIndex sampleIndex4() {
  SegmentIndex x = sampleIndex();
  x.hasMetadata = x.hasOwners = true;
  for (IndexFile& f : x.files) {
    f.metadata.owner = {true, 1000, 100, "ann", "staff"};
    f.content = {1, 2, 3, 4, 5, 6, 7, 8};
    f.content[15] = static_cast<uint8_t>(f.size);
  }
  // Copied after the loop, so the link carries the size, owner and content checksum of big.txt; a
  // link whose size differs from its target's is refused.
  IndexFile link = x.files[0];
  link.name = "big-link.txt";
  link.pieces.clear();
  // References count files from 1, so this means files[0], and 0 stands for no link.
  link.metadata.hardLinkOf = 1;
  x.files.push_back(link);
  x.entries.folders = {{"dir", {0755, {1, 2}, {true, 0, 0, "", ""}}}};
  x.entries.links = {{"up", "big.txt", {5, 6}, {true, 7, 8, "u", ""}}};
  return x;
}

// The filler follows the lengths in the index it is given, so this serves only for indexes whose
// segments are undamaged; the tests that damage segments build the bytes themselves.
std::string containerOf(const SegmentIndex& index) {
  std::string out = kContainerFirstLine;
  for (const IndexSegment& s : index.segments) out += std::string(s.length, 'S');
  return out + serializeIndex(index);
}

// parseIndex takes the length of the bytes at hand and that of the whole container separately;
// here they are the same. On a refusal why holds the reason.
bool parse(const std::string& container, SegmentIndex* index, const char** why) {
  return parseIndex(reinterpret_cast<const uint8_t*>(container.data()), container.size(), container.size(), index,
                    why);
}

TEST(SegmentIndex, RoundTrip) {
  const SegmentIndex written = sampleIndex();
  EXPECT_EQ(written.files[0].pieces.size(), 2u);
  EXPECT_EQ(written.segments[1].offset, kContainerFirstLineSize + 60);
  const std::string container = containerOf(written);
  SegmentIndex read;
  const char* why = nullptr;
  ASSERT_TRUE(parse(container, &read, &why)) << why;
  EXPECT_EQ(read, written);
  EXPECT_EQ(read.files[0].checksum, 0x1122334455667788ull);
  EXPECT_TRUE(isContainer(reinterpret_cast<const uint8_t*>(container.data()), container.size()));

  // A reader that has only the tail: the footer says how much to read.
  const std::string index = serializeIndex(written);
  const uint64_t need = indexTailSize(
      reinterpret_cast<const uint8_t*>(container.data() + container.size() - kIndexFooterSize), container.size());
  EXPECT_EQ(need, index.size());
  const std::string tail = container.substr(container.size() - need);
  // Offsets in the index count from the container's start, so the full size is still needed to
  // check them when only the tail is at hand.
  ASSERT_TRUE(parseIndex(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), container.size(), &read, &why));
  EXPECT_EQ(read, written);
  EXPECT_EQ(index[0], 2);  // no metadata: version 2, as earlier writers wrote it
  EXPECT_FALSE(read.hasMetadata);

  // Version 3: every file's mode and time, folders and links.
  SegmentIndex kept = written;
  kept.hasMetadata = true;
  // These values sit at the edges: a mode with the setuid bit, then a time before 1970 with the
  // largest nanoseconds allowed. The link targets below, one leading upwards and one absolute,
  // must come back exactly as stored.
  kept.files[0].metadata = {04755, {981173106, 123456789}};
  kept.files[2].metadata = {0600, {-86400, 999999999}};
  kept.entries.folders = {{"dir", {02775, {1, 2}}}, {"dir/empty", {0700, {3, 4}}}};
  kept.entries.links = {{"dir/up", "../big.txt", {5, 6}}, {"abs", "/etc/passwd", {7, 8}}};
  const std::string keptContainer = containerOf(kept);
  EXPECT_EQ(serializeIndex(kept)[0], 3);
  // read still holds the previous index, so the equality below also shows that parsing replaces
  // the old contents and does not add to them.
  ASSERT_TRUE(parse(keptContainer, &read, &why)) << why;
  EXPECT_EQ(read, kept);

  const SegmentIndex four = sampleIndex4();
  EXPECT_EQ(serializeIndex(four)[0], 4);
  ASSERT_TRUE(parse(containerOf(four), &read, &why)) << why;
  EXPECT_EQ(read, four);
}

TEST(SegmentIndex, RefusesVersion4FieldsOutOfRange) {
  struct Case {
    const char* expected;
    std::function<void(SegmentIndex&)> damage;
  } cases[] = {
      {"a file refers to one not before it", [](SegmentIndex& x) { x.files[3].metadata.hardLinkOf = 4; }},
      {"a file refers to one without bytes",
       [](SegmentIndex& x) {
         // files[4] becomes a link to number 4, which is files[3], itself a link without pieces. A
         // hard link must name the file that holds the bytes, so a chain of links is refused.
         x.files.push_back(x.files[3]);
         x.files[4].metadata.hardLinkOf = 4;
       }},
      {"a file and the one it refers to differ in size", [](SegmentIndex& x) { x.files[3].size = 29; }},
      {"a file that refers to another has pieces",
       [](SegmentIndex& x) {
         // Becomes a link to dir/small.txt with the same size of 5, so the size check passes and
         // the pieces are the only fault.
         x.files[3] = x.files[2];
         x.files[3].name = "small-link.txt";
         x.files[3].metadata.hardLinkOf = 3;
         x.files[3].pieces = {{2, 0, 5}};
       }},
      {"file without pieces", [](SegmentIndex& x) { x.files[3].metadata.hardLinkOf = 0; }},
      {"file additions out of order", [](SegmentIndex& x) { x.files[1].addition = 0; }},
      {"file of an addition that does not exist", [](SegmentIndex& x) { x.files[3].addition = 2; }},
      {"same-as file not earlier in the index",
       [](SegmentIndex& x) {
         // With hardLinkOf cleared the entry is judged as a same-as file. It is number 4 itself,
         // so the reference points at its own entry, while one must name a smaller number.
         x.files[3].metadata.hardLinkOf = 0;
         x.files[3].sameAs = 4;
       }},
      {"file metadata damaged", [](SegmentIndex& x) { x.files[0].metadata.owner.user = std::string("a\0b", 3); }},
  };
  for (const Case& c : cases) {
    SegmentIndex damaged = sampleIndex4();
    c.damage(damaged);
    std::string container = kContainerFirstLine;
    for (const IndexSegment& s : sampleIndex().segments) container += std::string(s.length, 'S');
    container += serializeIndex(damaged);
    SegmentIndex read;
    const char* why = "";
    EXPECT_FALSE(parse(container, &read, &why)) << c.expected;
    EXPECT_STREQ(why, c.expected);
  }
}

// Several limits are tried one step beyond what is allowed: level 10, kMaxSegmentSize + 1, a
// segment size of 19 when a segment holds 20 bytes, and a size of 31 for big.txt when its pieces
// cover 30.
TEST(SegmentIndex, RefusesDamagedIndexes) {
  // Each case changes the index and writes it again with a right checksum,
  // so the field's own check is what refuses it.
  struct Case {
    const char* expected;
    std::function<void(SegmentIndex&)> damage;
  } cases[] = {
      {"level out of range", [](SegmentIndex& x) { x.level = 10; }},
      {"segment size out of range", [](SegmentIndex& x) { x.segmentSize = kMaxSegmentSize + 1; }},
      {"segments not one after the other", [](SegmentIndex& x) { x.segments[1].offset++; }},
      {"segments not one after the other", [](SegmentIndex& x) { std::swap(x.segments[0], x.segments[1]); }},
      {"segment past the index", [](SegmentIndex& x) { x.segments[2].length = UINT64_MAX - 5; }},
      {"segment shorter than its frame",
       [](SegmentIndex& x) {
         // Shortening the first segment alone would leave a hole before the second. The second
         // therefore moves back and grows by the same 60 - kMinFrameSize, so the segments still
         // follow each other and end where they did, and only the length check can refuse them.
         x.segments[0].length = kMinFrameSize;
         x.segments[1].offset -= 60 - kMinFrameSize;
         x.segments[1].length += 60 - kMinFrameSize;
       }},
      {"bytes between the last segment and the index", [](SegmentIndex& x) { x.segments.pop_back(); }},
      {"piece in a segment that does not exist", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 3; }},
      {"pieces out of segment order", [](SegmentIndex& x) { x.files[0].pieces[1].segment = 0; }},
      {"pieces out of segment order", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 0; }},
      {"pieces do not cover the file in order", [](SegmentIndex& x) { x.files[0].pieces[1].offset = 19; }},
      {"pieces past the file's end", [](SegmentIndex& x) { x.files[0].pieces[1].length = UINT64_MAX; }},
      {"pieces do not cover the file", [](SegmentIndex& x) { x.files[0].size = 31; }},
      {"empty piece", [](SegmentIndex& x) { x.files[2].pieces[0].length = 0; }},
      {"empty file in several pieces", [](SegmentIndex& x) { x.files[1].pieces.push_back({2, 0, 0}); }},
      {"segment over its size", [](SegmentIndex& x) { x.segmentSize = 19; }},
      {"segment without pieces", [](SegmentIndex& x) { x.files[2].pieces[0].segment = 1; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = ""; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = "a\nb"; }},
      {"file name not storable", [](SegmentIndex& x) { x.files[1].name = std::string(512, 'n'); }},
      {"no files", [](SegmentIndex& x) { x.files.clear(); }},
      {"file metadata damaged",
       [](SegmentIndex& x) {
         // Without hasMetadata the index would be written as version 2 and the damaged mode would
         // not be in it. 010000 is the first bit above the permission bits, 07777.
         x.hasMetadata = true;
         x.files[1].metadata.mode = 010000;
       }},
      {"file metadata damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.files[2].metadata.modified.nanoseconds = 1000000000;
       }},
      {"folders or links damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.entries.links = {{"l", "", {0, 0}}};
       }},
      {"folders or links damaged",
       [](SegmentIndex& x) {
         x.hasMetadata = true;
         x.entries.folders = {{"", {0755, {0, 0}}}};
       }},
  };
  for (const Case& c : cases) {
    SegmentIndex damaged = sampleIndex();
    c.damage(damaged);
    // The container's segments stay as the undamaged index placed them.
    std::string container = kContainerFirstLine;
    // One damage sets a length of UINT64_MAX - 5, for which no filler could be built. Undamaged
    // lengths also keep the last 47 bytes in place when a damage drops the last segment, and these
    // are then the bytes found before the index.
    for (const IndexSegment& s : sampleIndex().segments) container += std::string(s.length, 'S');
    container += serializeIndex(damaged);
    SegmentIndex read;
    const char* why = "";
    EXPECT_FALSE(parse(container, &read, &why)) << c.expected;
    EXPECT_STREQ(why, c.expected);
  }

  // Damage to the bytes themselves.
  const std::string good = containerOf(sampleIndex());
  const size_t indexStart = good.size() - serializeIndex(sampleIndex()).size();
  struct Raw {
    const char* expected;
    // Here no checksum is computed again. Cutting out a segment byte leaves index and footer
    // intact, but the index now starts one byte before the recorded end of the last segment, which
    // therefore reaches past it.
    std::string bytes;
  } raws[] = {
      {"index checksum mismatch", [&] { std::string b = good; b[indexStart + 3] ^= 1; return b; }()},
      {"no index footer", good.substr(0, good.size() - 1)},
      {"no index footer", [&] { std::string b = good; b[b.size() - 1] = 'X'; return b; }()},
      {"no index footer", good.substr(good.size() - kIndexFooterSize)},  // index longer than the file
      {"segment past the index", good.substr(0, 50) + good.substr(51)},  // a segment byte cut out
  };
  for (const Raw& r : raws) {
    SegmentIndex read;
    const char* why = "";
    EXPECT_FALSE(parse(r.bytes, &read, &why)) << r.expected;
    EXPECT_STREQ(why, r.expected);
  }
}

// Version 4: two files stored as the bytes of earlier ones, the second
// through the first (a chain), read back and resolved to the stored file.
SegmentIndex sharedIndex() {
  SegmentIndex x = sampleIndex();
  x.hasMetadata = true;
  // Checksums of the names stand in for those of the contents: they differ from file to file and
  // are not all zeros, which would count as having no content checksum.
  for (IndexFile& f : x.files) f.content = contentChecksumOf(f.name.data(), f.name.size());
  IndexFile copy = x.files[2];
  copy.name = "copy.txt";
  copy.pieces.clear();
  // Counted from 1, so 3 is files[2], dir/small.txt. The second copy names 4, which is copy.txt,
  // and so makes the chain.
  copy.sameAs = 3;
  x.files.push_back(copy);
  copy.name = "copy2.txt";
  copy.sameAs = 4;
  x.files.push_back(copy);
  listAsCreate(x);
  return x;
}

TEST(SegmentIndex, Version4StoresSameBytesOnceAndRefusesBadReferences) {
  const SegmentIndex written = sharedIndex();
  EXPECT_EQ(serializeIndex(written)[0], 4);
  SegmentIndex read;
  const char* why = nullptr;
  ASSERT_TRUE(parse(containerOf(written), &read, &why)) << why;
  // Read back as version 4 (with owners, here not known) of an archive
  // that has not grown: the create's one addition is not listed.
  SegmentIndex expected = written;
  expected.hasOwners = true;
  expected.additions.clear();
  EXPECT_EQ(read, expected);
  // storedCopyOf counts from 0, unlike sameAs: files[4] leads to files[3] and that to files[2],
  // which has the pieces, so both copies give 2. A file with a piece of its own, such as files[1],
  // gives its own position.
  EXPECT_EQ(storedCopyOf(read, 4), 2u);
  EXPECT_EQ(storedCopyOf(read, 3), 2u);
  EXPECT_EQ(storedCopyOf(read, 1), 1u);

  struct Case {
    const char* expected;
    // Related fields change together where one alone would break another rule too: all three
    // checksums are cleared so that they still agree, and both copies move to addition 2 so that
    // the additions stay in order.
    std::function<void(SegmentIndex&)> damage;
  } cases[] = {
      {"same-as file not earlier in the index", [](SegmentIndex& x) { x.files[3].sameAs = 4; }},
      {"same-as file not earlier in the index", [](SegmentIndex& x) { x.files[3].sameAs = 5; }},
      {"same-as file of another size", [](SegmentIndex& x) { x.files[3].sameAs = 1; }},
      {"same-as file of another content checksum", [](SegmentIndex& x) { x.files[4].content[15] ^= 1; }},
      {"same-as file without a content checksum",
       [](SegmentIndex& x) { x.files[2].content = x.files[3].content = x.files[4].content = {}; }},
      {"same-as file with pieces", [](SegmentIndex& x) { x.files[2].sameAs = 2; }},
      {"file without pieces", [](SegmentIndex& x) { x.files[3].sameAs = 0; }},
      {"file of an addition that does not exist",
       [](SegmentIndex& x) { x.files[3].addition = x.files[4].addition = 2; }},
  };
  for (const Case& c : cases) {
    SegmentIndex damaged = sharedIndex();
    c.damage(damaged);
    EXPECT_FALSE(parse(containerOf(damaged), &read, &why)) << c.expected;
    EXPECT_STREQ(why, c.expected);
  }
  // Versions 2 and 3 still refuse a file without pieces.
  SegmentIndex v3 = sharedIndex();
  // With neither owners nor additions the index is written as version 3, which cannot express
  // same-as, so copy.txt is left with 5 bytes and no pieces.
  v3.additions.clear();
  EXPECT_FALSE(parse(containerOf(v3), &read, &why));
  EXPECT_STREQ(why, "file without pieces");
}

// The sample index after a second addition: a new version of big.txt in
// one new segment, after the first addition's index (`gap` bytes).
SegmentIndex grownIndex(uint64_t gap) {
  SegmentIndex x = sampleIndex();
  x.hasMetadata = x.hasOwners = true;  // a grown index is version 4, with owners
  x.entries.folders = {{"dir", {0755, {1, 2}}}};
  // The first addition ends after its segments (60 + 53 + 47 = 160 bytes) and the gap for its
  // index. With a gap of 50 the new segment starts 210 bytes after the first line.
  const uint64_t firstEnd = x.segments.back().offset + x.segments.back().length + gap;
  x.segments.push_back({firstEnd, 40});
  IndexFile again;
  again.name = "big.txt";
  again.size = 4;
  // Segments count from 0 and additions from 1: segment 3 is the one that addition 2 brought, and
  // a file's pieces must lie in its own addition's segments.
  again.pieces = {{3, 0, 4}};
  again.addition = 2;
  again.content[0] = 0xC0;
  x.files.push_back(again);
  // The fields are segments, folders, links and end. The counts have to account for everything in
  // the index: three segments and the folder came first, then one segment.
  x.additions = {{3, 1, 0, firstEnd}, {1, 0, 0, 0}};
  // Done last, because the second addition ends where the container does, after the index being
  // written. The size is measured while end is still 0, which works only because the field takes
  // the same room for any value.
  x.additions[1].end = firstEnd + 40 + serializeIndex(x).size();
  return x;
}

std::string grownContainerOf(const SegmentIndex& x, uint64_t gap) {
  std::string out = kContainerFirstLine;
  for (size_t k = 0; k < x.segments.size(); k++) {
    if (k == 3) out += std::string(gap, 'I');
    out += std::string(x.segments[k].length, 'S');
  }
  return out + serializeIndex(x);
}

// Version 4: the additions read back, and each field out of range is
// refused with its reason.
TEST(SegmentIndex, GrownIndexReadsBackAndRefusesAdditionsOutOfRange) {
  const SegmentIndex written = grownIndex(50);
  const std::string container = grownContainerOf(written, 50);
  EXPECT_EQ(serializeIndex(written)[0], kIndexVersion);
  SegmentIndex read;
  const char* why = nullptr;
  ASSERT_TRUE(parse(container, &read, &why)) << why;
  EXPECT_EQ(read, written);
  EXPECT_EQ(read.additionCount(), 2u);

  struct Case {
    const char* expected;
    // Room left for the first addition's index. With 0 the second addition begins right where the
    // segments of the first end, so there is no index between them and that is refused.
    uint64_t gap;
    std::function<void(SegmentIndex&)> damage;
  } cases[] = {
      {"file additions out of order", 50, [](SegmentIndex& x) { x.files[0].addition = 0; }},
      {"file additions out of order", 50, [](SegmentIndex& x) { x.files[0].addition = 2; }},
      {"file of an addition that does not exist", 50, [](SegmentIndex& x) { x.files[3].addition = 3; }},
      {"piece outside its addition's segments", 50, [](SegmentIndex& x) { x.files[3].addition = 1; }},
      {"same-as file with pieces", 50, [](SegmentIndex& x) { x.files[3].sameAs = 1; }},
      {"segments not one after the other", 50, [](SegmentIndex& x) { x.additions[0].end++; }},
      {"additions do not follow each other", 50, [](SegmentIndex& x) { x.additions[1].end--; }},
      {"addition without its index", 0, [](SegmentIndex&) {}},
      {"additions do not follow each other", 50, [](SegmentIndex& x) { x.additions[1].segments = 0; }},
      {"additions past the segments", 50, [](SegmentIndex& x) { x.additions[1].segments = 2; }},
      {"folders or links outside the additions", 50, [](SegmentIndex& x) { x.additions[1].folders = 1; }},
      {"whole first segment shared", 50, [](SegmentIndex& x) { x.wholeFirstSegment = true; }},
      {"no additions", 50, [](SegmentIndex& x) { x.additions.clear(); x.wholeFirstSegment = true; }},
  };
  for (const Case& c : cases) {
    SegmentIndex x = grownIndex(c.gap);
    c.damage(x);
    EXPECT_FALSE(parse(grownContainerOf(x, c.gap), &read, &why)) << c.expected;
    EXPECT_STREQ(why, c.expected);
  }
}

TEST(SegmentIndex, FramesReadBackAndRefuseDamage) {
  const std::string big = "big.txt", small = "small";
  // A segment holding the end of big.txt, a whole file, and the start of
  // another: both continuing names are in the frame.
  const SegmentFrame both = frameOf(7, 1234, 6, {{&big, 20, 10, 30}, {&small, 0, 5, 5}, {&big, 0, 3, 9}});
  // Pieces are {name, offset, length, file size}. The first starts at 20, so its file began in an
  // earlier segment; the last covers 3 bytes of 9, so its file goes on in a later one.
  EXPECT_EQ(both.continuedFrom, "big.txt");
  EXPECT_EQ(both.continuesInto, "big.txt");
  EXPECT_EQ(both.pieces, 3u);
  const SegmentFrame plain = frameOf(0, 99, 0, {{&small, 0, 5, 5}});
  EXPECT_TRUE(plain.continuedFrom.empty() && plain.continuesInto.empty());
  SegmentFrame whole = frameOf(0, 900, 1, {{&small, 0, 5, 5}, {&big, 0, 30, 30}});
  whole.wholeArchive = true;
  // The third frame holds bytes 10 to 20 of 30, so its single piece continues in both directions,
  // which is accepted because both names are the same.
  for (const SegmentFrame& frame : {both, plain, frameOf(1, 5, 9, {{&big, 10, 10, 30}}), whole}) {
    // The 7 bytes added here play the archive behind the frame. parseFrame returns the frame's own
    // size and must not count them.
    const std::string bytes = serializeFrame(frame) + "archive";
    SegmentFrame back;
    const char* why = nullptr;
    EXPECT_EQ(parseFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back, &why),
              bytes.size() - 7) << why;
    EXPECT_EQ(back, frame);
  }

  // Each case writes the frame with a right checksum (unless it damages
  // the bytes after), so the field's own check refuses it.
  const auto resum = [](std::string b) {
    // The last 8 bytes are the checksum of all before them, most significant byte first. b keeps
    // its shortened length during the loop, so each turn computes the same value and takes another
    // byte of it.
    b.resize(b.size() - 8);
    std::string sum;
    for (int i = 7; i >= 0; i--) sum.push_back(static_cast<char>(checksumOf(b.data(), b.size()) >> (8 * i)));
    return b + sum;
  };
  const std::string good = serializeFrame(both);
  struct Case {
    const char* expected;
    // Byte 20 of the frame is the level and byte 21 the flags. The whole-archive flag is added to
    // those already set, so the frame still continues big.txt and contradicts itself.
    std::string bytes;
  } cases[] = {
      {"no segment frame", "LXSG" + good.substr(4)},
      {"segment frame checksum mismatch", [&] { std::string b = good; b[6] ^= 1; return b; }()},
      {"segment frame cut short", good.substr(0, good.size() - 1)},
      {"segment frame cut short", good.substr(0, 12)},
      {"unknown segment frame flags", [&] { std::string b = good; b[21] = 8; return resum(b); }()},
      {"a whole archive continuing a file",
       [&] { std::string b = good; b[21] = static_cast<char>(b[21] | kFrameWholeArchive); return resum(b); }()},
      {"level out of range", [&] { std::string b = good; b[20] = 10; return resum(b); }()},
      {"segment length out of range", resum(serializeFrame(frameOf(0, 0, 4, {{&small, 0, 5, 5}})))},
      {"segment length out of range",
       resum(serializeFrame(frameOf(0, kMaxSegmentArchive + 1, 4, {{&small, 0, 5, 5}})))},
      {"segment without pieces", resum(serializeFrame(frameOf(0, 10, 4, {})))},
      {"one piece continuing two files",
       [&] {
         // frameOf names big.txt on both sides of this piece. Overwriting one name makes a single
         // piece belong to two files, and serializeFrame then writes a matching checksum itself.
         SegmentFrame f = frameOf(0, 10, 4, {{&big, 10, 10, 30}});
         f.continuesInto = "other";
         return serializeFrame(f);
       }()},
      {"file name not storable",
       [&] { SegmentFrame f = both; f.continuedFrom = "a\nb"; return serializeFrame(f); }()},
  };
  for (const Case& c : cases) {
    SegmentFrame back;
    const char* why = "";
    // A refusal returns 0, where an accepted frame returns its size.
    EXPECT_EQ(parseFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &back, &why), 0u)
        << c.expected;
    EXPECT_STREQ(why, c.expected);
  }
}

// A reader of single-stream archives takes a first line beginning
// "lumex -" only, so it refuses the container; lumex itself reads the
// container's index, and segments that are no archives do not verify.
TEST(SegmentIndex, SingleStreamReadersRefuseTheContainer) {
  EXPECT_FALSE(lumex::isMagicLine("lumex segments 2"));
  ArchiveDir dir;
  dir.write("seg.lmx", containerOf(sampleIndex()));
  // Listing needs only the index, which is intact, so it succeeds over filler segments. The -t
  // below reads the segments too and fails at the first, whose bytes are no frame.
  RunResult r = run(dir.path(), {"-l", "seg.lmx"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(dir.path(), {"-t", "seg.lmx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("seg.lmx: segment 1 of 3 does not verify"), std::string::npos) << r.err;
}

}  // namespace
