/*
 * Turns the frame before each segment and the index at a container's end into bytes and back, with
 * big-endian numbers throughout. A writer builds a frame with frameOf and serializeFrame and, once
 * the segments are laid down, the index with serializeIndex, or with its body and footer apart. A
 * reader sizes the tail with indexTailSize and hands it to parseIndex, which checks footer and
 * checksum before an IndexParser takes the record apart. The parser reads head, segments, files,
 * folders and links, then additions, keeping running totals that later parts are checked against.
 * Both parsers fill a local result and move it to the caller only on success, so a refused input
 * leaves the caller's object as it was.
 */
#include "archive/format/segment_index.h"

#include <algorithm>
#include <cstring>

#include "archive/format/checksum.h"
#include "common/byte_order.h"
#include "common/limits.h"

namespace lumex {

namespace {

// Per-item sizes, the smallest a record of each kind can take: they bound
// every count against the bytes left, so no count makes a large allocation.
constexpr size_t kSegmentEntrySize = 16;
constexpr size_t kPieceEntrySize = 20;
// Name length, a name of one byte, size, piece count and one piece: 2 + 1 + 8 + 4 + 20 = 35 bytes.
// It must stay a true lower bound, because files() refuses a count that would not fit at this
// size; a value too large would turn away valid indexes.
constexpr size_t kMinFileEntrySize = 2 + 1 + 8 + 4 + kPieceEntrySize;
// Version 4's fields of a file after its metadata: addition, same as,
// content checksum. A version-4 file may have no piece (a hard link).
constexpr size_t kGrownFileFields = 4 + 4 + 16;
// No piece is counted here, unlike in kMinFileEntrySize, since a version 4 file that refers to
// another has none.
constexpr size_t kMinFileEntrySize4 = 2 + 1 + 8 + 4 + kFileMetadataMinSize4 + kGrownFileFields;
constexpr size_t kAdditionEntrySize = 4 + 4 + 4 + 8;
constexpr size_t kMaxNameSize = kMaxNameBytes;


// Reads big-endian numbers and bytes, refusing to go past the end.
class Cursor {
 public:
  // Keeps a bare pointer, so the bytes must outlive the cursor. pos_ never passes size_, which is
  // what keeps the subtraction in left() from wrapping.
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  void skip(size_t n) { pos_ += n < left() ? n : left(); }
  // On failure neither *v nor the position changes. Callers that ignore the result have already
  // checked the count of entries against left().
  bool get(size_t bytes, uint64_t* v) {
    if (left() < bytes) return false;
    *v = readBigEndian(data_ + pos_, bytes);
    pos_ += bytes;
    return true;
  }
  bool bytes(size_t n, std::string* out) {
    if (left() < n) return false;
    out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Returns false so that a check can fail in one statement; parseFrame puts ", 0" after the call to
// return a size instead. The reason is kept as a pointer, so pass string literals. A null why is
// accepted.
bool fail(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

bool storableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameSize) return false;
  // The explicit length of 4 keeps the NUL in the set; built from the bare literal, the string
  // would end before it and names with a NUL would pass.
  return name.find_first_of(std::string("\r\n\x1a\0", 4)) == std::string::npos;
}

}  // namespace

// sameAs is one more than a file's number, so 0 can mean none. With files[5].sameAs = 4 and
// files[3].sameAs = 1, file 5 leads to 3 and then to 0. The bound "before f" makes every step go
// down, so even an index that was never parsed cannot loop. Hard links are not followed, and a
// number past the list comes back unchanged.
uint32_t storedCopyOf(const SegmentIndex& index, uint32_t f) {
  // Every same-as names an earlier file, so this ends.
  while (f < index.files.size() && index.files[f].sameAs != 0 && index.files[f].sameAs - 1 < f) {
    f = index.files[f].sameAs - 1;
  }
  return f;
}

// Leaves wholeArchive false; a caller framing a whole single-stream archive sets it afterwards.
// The name pointers in the pieces are followed only when a name is copied.
SegmentFrame frameOf(uint32_t number, uint64_t length, int level, const std::vector<FramePiece>& pieces) {
  SegmentFrame frame;
  frame.number = number;
  frame.length = length;
  frame.pieces = static_cast<uint32_t>(pieces.size());
  frame.level = level;
  if (!pieces.empty()) {
    const FramePiece& first = pieces.front();
    const FramePiece& last = pieces.back();
    // For a file of 100 bytes cut at 40, the piece at offset 0 gives 0 + 40 < 100 and so
    // continuesInto, while the piece at offset 40 gives continuedFrom and, as 40 + 60 is not below
    // 100, nothing more. Only the outer two pieces are looked at, because a file crossing a
    // segment's edge can only be first or last in it.
    if (first.offset > 0) frame.continuedFrom = *first.name;
    if (last.offset + last.length < last.fileSize) frame.continuesInto = *last.name;
  }
  return frame;
}

std::string serializeFrame(const SegmentFrame& frame) {
  std::string out(kFrameMagic, 4);
  appendBigEndian(out, frame.number, 4);
  appendBigEndian(out, frame.length, 8);
  appendBigEndian(out, frame.pieces, 4);
  appendBigEndian(out, static_cast<uint8_t>(frame.level), 1);
  // Bits 0 and 1 come from whether the names are empty, so flags and names cannot disagree.
  // parseFrame relies on the same order: continuedFrom first, then continuesInto.
  appendBigEndian(out,
                  (frame.continuedFrom.empty() ? 0 : 1) | (frame.continuesInto.empty() ? 0 : 2) |
                      (frame.wholeArchive ? kFrameWholeArchive : 0),
                  1);
  for (const std::string* name : {&frame.continuedFrom, &frame.continuesInto}) {
    if (name->empty()) continue;
    appendBigEndian(out, static_cast<uint16_t>(name->size()), 2);
    out += *name;
  }
  appendBigEndian(out, checksumOf(out.data(), out.size()), 8);
  return out;
}

// Reads the layout first, then compares the checksum, and only then judges length, pieces and
// level, so a damaged number is reported as a checksum mismatch rather than as out of range. The
// flags are the exception: they decide which names follow, so they must make sense before the end
// of the frame can be found.
size_t parseFrame(const uint8_t* data, size_t size, SegmentFrame* frame, const char** why) {
  Cursor in(data, size);
  std::string magic;
  uint64_t number, length, pieces, level, flags;
  if (!in.bytes(4, &magic) || magic != std::string(kFrameMagic, 4)) return fail(why, "no segment frame"), 0;
  if (!in.get(4, &number) || !in.get(8, &length) || !in.get(4, &pieces) || !in.get(1, &level) ||
      !in.get(1, &flags)) {
    return fail(why, "segment frame cut short"), 0;
  }
  if (flags > 7) return fail(why, "unknown segment frame flags"), 0;
  if ((flags & kFrameWholeArchive) && (flags & 3)) return fail(why, "a whole archive continuing a file"), 0;
  SegmentFrame out;
  out.number = static_cast<uint32_t>(number);
  out.length = length;
  out.pieces = static_cast<uint32_t>(pieces);
  out.level = static_cast<int>(level);
  out.wholeArchive = (flags & kFrameWholeArchive) != 0;
  for (int bit = 0; bit < 2; bit++) {
    if (!(flags >> bit & 1)) continue;
    uint64_t n;
    std::string& name = bit == 0 ? out.continuedFrom : out.continuesInto;
    if (!in.get(2, &n) || !in.bytes(static_cast<size_t>(n), &name)) return fail(why, "segment frame cut short"), 0;
    if (!storableName(name)) return fail(why, "file name not storable"), 0;
  }
  // The bytes before the checksum, names included, which is just what serializeFrame summed. The
  // returned size adds the checksum's 8 bytes, so the segment's archive begins at data plus that
  // size.
  const size_t used = size - in.left();
  uint64_t sum;
  if (!in.get(8, &sum)) return fail(why, "segment frame cut short"), 0;
  if (sum != checksumOf(data, used)) return fail(why, "segment frame checksum mismatch"), 0;
  if (length == 0 || length > kMaxSegmentArchive) return fail(why, "segment length out of range"), 0;
  if (pieces == 0) return fail(why, "segment without pieces"), 0;
  if (level > 9) return fail(why, "level out of range"), 0;
  // With a single piece, the first and the last piece are the same one, so a frame that continues
  // at both ends must name one file twice.
  if (pieces == 1 && flags == 3 && out.continuedFrom != out.continuesInto) {
    return fail(why, "one piece continuing two files"), 0;
  }
  *frame = std::move(out);
  return used + 8;
}

namespace {

// Version 4's fields of a file, after its metadata.
void appendGrownFileFields(std::string& out, const IndexFile& f) {
  appendBigEndian(out, f.addition, 4);
  appendBigEndian(out, f.sameAs, 4);
  out.append(reinterpret_cast<const char*>(f.content.data()), f.content.size());
}

// Version 4's fields of the index, after the folders and links. An index
// that has not grown lists the create as its one addition, which ends
// where the index's footer does.
void appendAdditions(std::string& out, const SegmentIndex& index) {
  // Works on a copy so that an index with no additions can be written with the create filled in
  // while the caller's index stays as it is. That path reads segments.back(), so it needs at least
  // one segment.
  std::vector<IndexAddition> additions = index.additions;
  if (additions.empty() && !index.wholeFirstSegment) {
    const IndexSegment& last = index.segments.back();
    // What is still to come after out: the count (4), one addition (20), the first-segment byte
    // (1) and the footer (24), 49 bytes in all. If the last segment ends at 1018 and out holds 200
    // bytes, the end is 1018 + 200 + 49 = 1267. This holds only while out is the index body from
    // its first byte, and a field added after the additions must be added here too.
    const uint64_t rest = 4 + kAdditionEntrySize + 1 + kIndexFooterSize;
    additions.push_back({static_cast<uint32_t>(index.segments.size()),
                         static_cast<uint32_t>(index.entries.folders.size()),
                         static_cast<uint32_t>(index.entries.links.size()),
                         last.offset + last.length + out.size() + rest});
  }
  appendBigEndian(out, static_cast<uint32_t>(additions.size()), 4);
  for (const IndexAddition& a : additions) {
    appendBigEndian(out, a.segments, 4);
    appendBigEndian(out, a.folders, 4);
    appendBigEndian(out, a.links, 4);
    appendBigEndian(out, a.end, 8);
  }
  appendBigEndian(out, index.wholeFirstSegment ? 1 : 0, 1);
}

}  // namespace

// Call this once segments, files and entries are final, since a later change to them would leave
// the recorded end wrong. The addition goes in with an end of 0 before the body is measured: its
// presence selects version 4, and the end takes 8 bytes whatever its value, so the measured size
// is the final one.
void listAsCreate(SegmentIndex& index) {
  index.additions.assign(1, {static_cast<uint32_t>(index.segments.size()),
                             static_cast<uint32_t>(index.entries.folders.size()),
                             static_cast<uint32_t>(index.entries.links.size()), 0});
  const uint64_t indexAt =
      index.segments.empty() ? kContainerFirstLineSize : index.segments.back().offset + index.segments.back().length;
  index.additions[0].end = indexAt + serializeIndexBody(index).size() + kIndexFooterSize;
}

std::string serializeIndex(const SegmentIndex& index) {
  const std::string body = serializeIndexBody(index);
  return body + indexFooterOf(body);
}

// The checksum covers the body followed by its 8-byte length, so a changed length is noticed as
// well as a changed body. parseIndex can sum the same run in place, because the footer begins with
// that length.
std::string indexFooterOf(const std::string& body) {
  std::string out = body;
  const uint64_t length = body.size();
  appendBigEndian(out, length, 8);
  const uint64_t sum = checksumOf(out.data(), out.size());
  std::string footer;
  appendBigEndian(footer, length, 8);
  appendBigEndian(footer, sum, 8);
  footer.append(kIndexMagic, 8);
  return footer;
}

std::string serializeIndexBody(const SegmentIndex& index) {
  std::string out;
  // Additions or a whole first segment force version 4 even without hasMetadata, and the metadata
  // is then written as it stands in the files. hasOwners alone does not: without hasMetadata or
  // additions the index is version 2.
  const int version = index.version4() || (index.hasMetadata && index.hasOwners) ? 4 : index.hasMetadata ? 3 : 2;
  const int form = version >= 4 ? kMetadataOwners : kMetadataModeTime;
  appendBigEndian(out, version, 1);
  appendBigEndian(out, static_cast<uint8_t>(index.level), 1);
  appendBigEndian(out, index.segmentSize, 8);
  appendBigEndian(out, static_cast<uint32_t>(index.segments.size()), 4);
  for (const IndexSegment& s : index.segments) {
    appendBigEndian(out, s.offset, 8);
    appendBigEndian(out, s.length, 8);
  }
  appendBigEndian(out, static_cast<uint32_t>(index.files.size()), 4);
  for (const IndexFile& f : index.files) {
    appendBigEndian(out, static_cast<uint16_t>(f.name.size()), 2);
    out += f.name;
    appendBigEndian(out, f.size, 8);
    appendBigEndian(out, static_cast<uint32_t>(f.pieces.size()), 4);
    for (const IndexPiece& p : f.pieces) {
      appendBigEndian(out, p.segment, 4);
      appendBigEndian(out, p.offset, 8);
      appendBigEndian(out, p.length, 8);
    }
    // The reader knows from the piece count whether these 8 bytes are there, so this condition and
    // the one in IndexParser::file must change together.
    if (f.pieces.size() > 1) appendBigEndian(out, f.checksum, 8);
    if (version >= 3) appendFileMetadata(out, f.metadata, form);
    if (version >= 4) appendGrownFileFields(out, f);
  }
  if (version >= 3) appendWalkEntries(out, index.entries, form);
  if (version >= 4) appendAdditions(out, index);
  return out;
}

bool isContainer(const uint8_t* data, size_t size) {
  return size >= kContainerFirstLineSize && std::memcmp(data, kContainerFirstLine, kContainerFirstLineSize) == 0;
}

// The footer pointer must have kIndexFooterSize readable bytes; only the container's size is
// checked here. An index of length 0 is let through as 24 and is refused later, when its head
// cannot be read.
uint64_t indexTailSize(const uint8_t* footer, uint64_t containerSize) {
  if (containerSize < kContainerFirstLineSize + kIndexFooterSize) return 0;
  if (std::memcmp(footer + 16, kIndexMagic, 8) != 0) return 0;
  const uint64_t length = readBigEndian(footer, 8);
  // The room is found by subtraction, which the first check keeps from wrapping; adding to a
  // length near 2^64 could wrap and pass. A container of 100 bytes leaves 100 - 18 - 24 = 58 for
  // the index, and a length of 58 gives a tail of 82.
  if (length > containerSize - kContainerFirstLineSize - kIndexFooterSize) return 0;
  return length + kIndexFooterSize;
}

namespace {

// The parts of an index, read in their order; each false with the reason.
class IndexParser {
 public:
  // Good for one parse: the totals build up as it reads, and the result is moved out at the end.
  // The record is not copied and must stay in place meanwhile.
  IndexParser(const uint8_t* record, size_t length, uint64_t indexOffset, uint64_t containerSize,
              const char** why)
      : in_(record, length), indexOffset_(indexOffset), containerSize_(containerSize), why_(why) {}

  // The order is that of the bytes, and each part leans on those before it: pieces need the
  // segment count, and additions need the files, folders and links.
  bool parse(SegmentIndex* index) {
    if (!head() || !segments() || !files() || !entries() || !additions()) return false;
    if (in_.left() != 0) return fail(why_, "bytes left over in the index");
    for (bool used : segmentUsed_) {
      if (!used) return fail(why_, "segment without pieces");
    }
    for (size_t k = 0; k < segmentBytes_.size(); k++) {
      // This waits until now because wholeFirstSegment is among the last bytes read; pieces()
      // could only hold segment 0 of a version 4 index to the wider bound.
      if (segmentBytes_[k] > out_.segmentSize && !(k == 0 && out_.wholeFirstSegment)) {
        return fail(why_, "segment over its size");
      }
    }
    *index = std::move(out_);
    return true;
  }

 private:
  bool head() {
    uint64_t version, level, segmentSize;
    if (!in_.get(1, &version) || !in_.get(1, &level) || !in_.get(8, &segmentSize) || !in_.get(4, &segmentCount_)) {
      return fail(why_, "index cut short");
    }
    if (version < 2 || version > kIndexVersion) return fail(why_, "unknown index version");
    out_.hasMetadata = version >= 3;
    out_.hasOwners = version >= 4;
    grown_ = version >= 4;
    form_ = version >= 4 ? kMetadataOwners : kMetadataModeTime;
    if (level > 9) return fail(why_, "level out of range");
    if (segmentSize == 0 || segmentSize > kMaxSegmentSize) return fail(why_, "segment size out of range");
    if (segmentCount_ == 0) return fail(why_, "no segments");
    // Dividing the bytes left avoids a product that could overflow: 160 bytes left allow 10
    // entries. It also means the reads in segments() cannot run short, which is why their results
    // are ignored there.
    if (segmentCount_ > in_.left() / kSegmentEntrySize) return fail(why_, "index cut short");
    out_.level = static_cast<int>(level);
    out_.segmentSize = segmentSize;
    return true;
  }

  // One after the other from the first line to the index (in version 4
  // within each addition: checked with the additions).
  bool segments() {
    out_.segments.resize(static_cast<size_t>(segmentCount_));
    uint64_t end = kContainerFirstLineSize;
    for (IndexSegment& s : out_.segments) {
      in_.get(8, &s.offset);
      in_.get(8, &s.length);
      if (!grown_ && s.offset != end) return fail(why_, "segments not one after the other");
      // The offset is compared first so that the subtraction cannot wrap. Together the two tests
      // keep offset + length at or below the index's start.
      if (s.offset > indexOffset_ || s.length > indexOffset_ - s.offset) return fail(why_, "segment past the index");
      // A length equal to the smallest frame is refused too, since it would leave no byte for the
      // archive after it.
      if (s.length <= kMinFrameSize) return fail(why_, "segment shorter than its frame");
      end = s.offset + s.length;
    }
    if (!grown_ && end != indexOffset_) return fail(why_, "bytes between the last segment and the index");
    segmentBytes_.assign(out_.segments.size(), 0);
    segmentUsed_.assign(out_.segments.size(), false);
    return true;
  }

  bool files() {
    uint64_t fileCount;
    if (!in_.get(4, &fileCount)) return fail(why_, "index cut short");
    if (fileCount == 0) return fail(why_, "no files");
    const size_t least =
        out_.hasOwners ? kMinFileEntrySize4 : kMinFileEntrySize + (out_.hasMetadata ? kFileMetadataSize : 0);
    if (fileCount > in_.left() / least) return fail(why_, "index cut short");
    out_.files.resize(static_cast<size_t>(fileCount));
    for (size_t i = 0; i < out_.files.size(); i++) {
      // references(i) runs straight after file i is read, so the files it may name, those before
      // i, are already parsed and checked.
      if (!file(out_.files[i]) || !references(i)) return false;
    }
    return true;
  }

  // The rules that tie a file to an earlier one (version 4). A hard link
  // names an earlier file stored with its own bytes; a same-as file names
  // an earlier file (itself possibly same-as, followed back by the reader)
  // of its size and content checksum (a zero checksum, not known, names
  // none). Either has no pieces of its own.
  bool references(size_t i) {
    IndexFile& f = out_.files[i];
    if (!out_.hasOwners) return f.pieces.empty() ? fail(why_, "file without pieces") : true;
    if (f.metadata.hardLinkOf != 0 && f.sameAs != 0) return fail(why_, "a hard link that is also a same-as file");
    if (f.metadata.hardLinkOf != 0) {
      // The reference is one more than a number: for i = 3 it may be 1 to 3, naming files 0 to 2,
      // and 4 would be the file itself. The file named must be neither a hard link nor same-as, so
      // a hard link is resolved in one step.
      if (f.metadata.hardLinkOf > i) return fail(why_, "a file refers to one not before it");
      const IndexFile& first = out_.files[f.metadata.hardLinkOf - 1];
      if (first.metadata.hardLinkOf != 0 || first.sameAs != 0) return fail(why_, "a file refers to one without bytes");
      if (first.size != f.size) return fail(why_, "a file and the one it refers to differ in size");
      if (!f.pieces.empty()) return fail(why_, "a file that refers to another has pieces");
    }
    if (f.sameAs != 0) {
      if (f.sameAs > i) return fail(why_, "same-as file not earlier in the index");
      const IndexFile& other = out_.files[f.sameAs - 1];
      if (!f.pieces.empty()) return fail(why_, "same-as file with pieces");
      // Another same-as file is allowed as the target, but a hard link is not. As every link of
      // such a chain is checked when its file is read, following it back with storedCopyOf ends at
      // a file that has pieces, with the same size and content checksum.
      if (other.metadata.hardLinkOf != 0) return fail(why_, "a file refers to one without bytes");
      if (f.size != other.size) return fail(why_, "same-as file of another size");
      if (f.content == ContentChecksum{}) return fail(why_, "same-as file without a content checksum");
      if (f.content != other.content) return fail(why_, "same-as file of another content checksum");
    }
    if (f.pieces.empty() && f.metadata.hardLinkOf == 0 && f.sameAs == 0) return fail(why_, "file without pieces");
    return true;
  }

  bool file(IndexFile& f) {
    uint64_t nameSize, pieceCount;
    if (!in_.get(2, &nameSize) || !in_.bytes(static_cast<size_t>(nameSize), &f.name) || !in_.get(8, &f.size) ||
        !in_.get(4, &pieceCount)) {
      return fail(why_, "index cut short");
    }
    if (!storableName(f.name)) return fail(why_, "file name not storable");
    // Version 4: a file without pieces refers to another (checked after).
    if (pieceCount == 0 && !out_.hasOwners) return fail(why_, "file without pieces");
    if (f.size == 0 && pieceCount > 1) return fail(why_, "empty file in several pieces");
    if (pieceCount > in_.left() / kPieceEntrySize) return fail(why_, "index cut short");
    f.pieces.resize(static_cast<size_t>(pieceCount));
    if (pieceCount > 0 && !pieces(f)) return false;
    if (f.pieces.size() > 1 && !in_.get(8, &f.checksum)) return fail(why_, "index cut short");
    if (out_.hasMetadata) {
      // The metadata has its own reader over the rest of the record. It does not move in_, so the
      // bytes it used must be skipped before the next field is read.
      MetadataReader meta(in_.here(), in_.left(), form_);
      if (!meta.fileMetadata(f.metadata)) return fail(why_, "file metadata damaged");
      in_.skip(meta.used());
    }
    return !grown_ || grownFileFields(f);
  }

  // The addition (checked against the additions' list once it is read),
  // the same-as reference and the content checksum.
  bool grownFileFields(IndexFile& f) {
    uint64_t addition, sameAs;
    std::string content;
    if (!in_.get(4, &addition) || !in_.get(4, &sameAs) || !in_.bytes(f.content.size(), &content)) {
      return fail(why_, "index cut short");
    }
    // Additions may repeat or rise along the files but not fall: 1, 1, 2 is taken and 1, 2, 1 is
    // refused. Ruling out 0 also matters to additionsCover, which indexes with addition - 1.
    if (addition == 0 || addition < lastAddition_) return fail(why_, "file additions out of order");
    lastAddition_ = addition;
    f.addition = static_cast<uint32_t>(addition);
    f.sameAs = static_cast<uint32_t>(sameAs);
    std::copy(content.begin(), content.end(), f.content.begin());
    return true;
  }

  // A file's pieces cover it in order, in rising segments that exist,
  // none over its segment's size.
  bool pieces(IndexFile& f) {
    uint64_t covered = 0;
    for (size_t j = 0; j < f.pieces.size(); j++) {
      IndexPiece& p = f.pieces[j];
      uint64_t segment;
      in_.get(4, &segment);
      in_.get(8, &p.offset);
      in_.get(8, &p.length);
      p.segment = static_cast<uint32_t>(segment);
      if (segment >= out_.segments.size()) return fail(why_, "piece in a segment that does not exist");
      // lastSegment_ carries over from one file to the next. A file may begin in the segment where
      // the file before it ended, but each further piece needs a later one: after a file in
      // segments 0 and 1, the next may lie in 1 and 2, but not have two pieces in 1.
      if (segment < lastSegment_ || (j > 0 && segment == lastSegment_)) {
        return fail(why_, "pieces out of segment order");
      }
      lastSegment_ = segment;
      if (p.offset != covered) return fail(why_, "pieces do not cover the file in order");
      // covered never exceeds f.size, so the subtraction cannot wrap, whereas covered + p.length
      // could.
      if (p.length > f.size - covered) return fail(why_, "pieces past the file's end");
      // An empty file keeps its one piece of length 0, which still marks its segment as used.
      if (p.length == 0 && f.size != 0) return fail(why_, "empty piece");
      covered += p.length;
      // Segment 0 of a grown archive may be a whole single-stream archive;
      // every segment's bytes are checked against its bound at the end.
      const uint64_t bound = grown_ && segment == 0 ? std::max<uint64_t>(out_.segmentSize, kMaxStreamBytes)
                                                    : out_.segmentSize;
      // The total of a segment never passes its bound, so this subtraction cannot wrap either. The
      // count is of file bytes, not of the segment's length in the container.
      if (p.length > bound - segmentBytes_[segment]) return fail(why_, "segment over its size");
      segmentBytes_[segment] += p.length;
      segmentUsed_[segment] = true;
    }
    if (covered != f.size) return fail(why_, "pieces do not cover the file");
    return true;
  }

  bool entries() {
    if (!out_.hasMetadata) return true;
    MetadataReader meta(in_.here(), in_.left(), form_);
    if (!meta.walkEntries(out_.entries)) return fail(why_, "folders or links damaged");
    in_.skip(meta.used());
    return true;
  }

  // Version 4: the additions, each a run of segments one after the other
  // starting where the addition before it ended, the last one ending at
  // this index; the files' additions in range, their pieces in their own
  // addition's segments.
  bool additions() {
    if (!grown_) return true;
    uint64_t count, whole;
    if (!in_.get(4, &count)) return fail(why_, "index cut short");
    if (count == 0) return fail(why_, "no additions");
    if (count > in_.left() / kAdditionEntrySize) return fail(why_, "index cut short");
    out_.additions.resize(static_cast<size_t>(count));
    for (IndexAddition& a : out_.additions) {
      uint64_t segments, folders, links;
      in_.get(4, &segments);
      in_.get(4, &folders);
      in_.get(4, &links);
      in_.get(8, &a.end);
      a.segments = static_cast<uint32_t>(segments);
      a.folders = static_cast<uint32_t>(folders);
      a.links = static_cast<uint32_t>(links);
    }
    if (!in_.get(1, &whole)) return fail(why_, "index cut short");
    if (whole > 1) return fail(why_, "unknown first-segment kind");
    out_.wholeFirstSegment = whole == 1;
    if (!additionsCover()) return false;
    // The create alone is kept as no additions, as it is written.
    if (!out_.grown()) out_.additions.clear();
    return true;
  }

  // Walks the container with "at", the offset where the next segment must begin, jumping over each
  // earlier addition's index to its end. firstSegment_ collects where each addition's segments
  // start: additions of 2 and 3 segments give 0, 2, 5, so a file of addition 2 may use segments 2
  // to 4.
  bool additionsCover() {
    const std::vector<IndexAddition>& list = out_.additions;
    uint64_t segments = 0, folders = 0, links = 0;
    uint64_t at = kContainerFirstLineSize;
    firstSegment_.clear();
    for (size_t a = 0; a < list.size(); a++) {
      firstSegment_.push_back(segments);
      // Only too many segments are refused here. Too few are caught by other checks: a segment in
      // no addition cannot hold a piece that passes the range test below, and parse refuses a
      // segment without pieces.
      if (list[a].segments > out_.segments.size() - segments) return fail(why_, "additions past the segments");
      for (uint64_t k = segments; k < segments + list[a].segments; k++) {
        if (out_.segments[k].offset != at) return fail(why_, "segments not one after the other");
        at += out_.segments[k].length;
      }
      segments += list[a].segments;
      folders += list[a].folders;
      links += list[a].links;
      const bool last = a + 1 == list.size();
      // The last addition's segments must stop exactly at this index and its end must be the
      // container's size. An earlier one must end no sooner than its segments do and no later than
      // this index starts; the gap between holds the index it wrote.
      if (last ? at != indexOffset_ || list[a].end != containerSize_ : list[a].end < at ||
                                                                          list[a].end > indexOffset_) {
        return fail(why_, "additions do not follow each other");
      }
      // An addition but a container's first holds its own index.
      if (!last && list[a].end == at && !(a == 0 && out_.wholeFirstSegment)) {
        return fail(why_, "addition without its index");
      }
      at = list[a].end;
    }
    firstSegment_.push_back(segments);
    if (folders != out_.entries.folders.size() || links != out_.entries.links.size()) {
      return fail(why_, "folders or links outside the additions");
    }
    if (out_.wholeFirstSegment && list[0].segments != 1) return fail(why_, "whole first segment shared");
    for (const IndexFile& f : out_.files) {
      if (f.addition > list.size()) return fail(why_, "file of an addition that does not exist");
      for (const IndexPiece& p : f.pieces) {
        // Both lookups stay in range: the addition is at least 1 from grownFileFields, at most the
        // list's size from the test above, and firstSegment_ has one entry more than the list.
        if (p.segment < firstSegment_[f.addition - 1] || p.segment >= firstSegment_[f.addition]) {
          return fail(why_, "piece outside its addition's segments");
        }
      }
      // Requiring exactly one piece also rules out hard links and same-as files in that first
      // addition, as they have none.
      if (out_.wholeFirstSegment && f.addition == 1 && f.pieces.size() != 1) {
        return fail(why_, "file of a whole first segment in pieces");
      }
    }
    return true;
  }

  Cursor in_;
  uint64_t indexOffset_;
  uint64_t containerSize_;
  const char** why_;
  // Set for any version 4 index, even one holding the create alone, so it is not the same as
  // out_.grown(). It selects the version 4 fields and moves the check that segments are adjacent
  // to additionsCover.
  bool grown_ = false;
  uint64_t lastAddition_ = 1;
  std::vector<uint64_t> firstSegment_;  // per addition, and the count after the last
  uint64_t segmentCount_ = 0;
  uint64_t lastSegment_ = 0;
  int form_ = kMetadataModeTime;
  std::vector<uint64_t> segmentBytes_;
  std::vector<bool> segmentUsed_;
  SegmentIndex out_;
};

}  // namespace

// The tail may be longer than needed, because the record is found by counting back from the
// footer. When it is too short for the index, the reason differs from that for a bad footer, and
// indexTailSize tells how much to read.
bool parseIndex(const uint8_t* tail, size_t tailSize, uint64_t containerSize, SegmentIndex* index,
                const char** why) {
  if (tailSize < kIndexFooterSize || tailSize > containerSize) return fail(why, "no index footer");
  const uint8_t* footer = tail + tailSize - kIndexFooterSize;
  const uint64_t need = indexTailSize(footer, containerSize);
  if (need == 0) return fail(why, "no index footer");
  if (need > tailSize) return fail(why, "index not in the bytes read");
  const uint64_t length = need - kIndexFooterSize;
  const uint8_t* record = footer - length;
  // The 8 bytes past the record are the footer's own length field, which indexFooterOf included in
  // the sum. This runs before any field is read, so the parser's own reasons concern a record
  // whose checksum matched.
  if (checksumOf(record, static_cast<size_t>(length) + 8) != readBigEndian(footer + 8, 8)) {
    return fail(why, "index checksum mismatch");
  }
  // containerSize - need is where the index starts: with 1000 bytes and an index of 100, need is
  // 124 and the segments must end at 876.
  return IndexParser(record, static_cast<size_t>(length), containerSize - need, containerSize, why).parse(index);
}

}  // namespace lumex
