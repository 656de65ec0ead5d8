#include "archive/format/segment_index.h"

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
constexpr size_t kMinFileEntrySize = 2 + 1 + 8 + 4 + kPieceEntrySize;
// Version 4: no piece (a hard link), the metadata, addition, same-as and
// content checksum.
constexpr size_t kMinFileEntrySize4 = 2 + 1 + 8 + 4 + kFileMetadataMinSize4 + 4 + 4 + 16;
constexpr size_t kMaxNameSize = kMaxNameBytes;


// Reads big-endian numbers and bytes, refusing to go past the end.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  void skip(size_t n) { pos_ += n < left() ? n : left(); }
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

bool fail(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

bool storableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameSize) return false;
  return name.find_first_of(std::string("\r\n\x1a\0", 4)) == std::string::npos;
}

// The per-file fields of version 4 after the metadata, one group each.
void appendAddition(std::string& out, const IndexFile& f) { appendBigEndian(out, f.addition, 4); }
void appendSameAs(std::string& out, const IndexFile& f) { appendBigEndian(out, f.sameAs, 4); }
void appendContentChecksum(std::string& out, const IndexFile& f) {
  appendBigEndian(out, f.contentHigh, 8);
  appendBigEndian(out, f.contentLow, 8);
}

}  // namespace

SegmentFrame frameOf(uint32_t number, uint64_t length, int level, const std::vector<FramePiece>& pieces) {
  SegmentFrame frame;
  frame.number = number;
  frame.length = length;
  frame.pieces = static_cast<uint32_t>(pieces.size());
  frame.level = level;
  if (!pieces.empty()) {
    const FramePiece& first = pieces.front();
    const FramePiece& last = pieces.back();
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
  appendBigEndian(out, (frame.continuedFrom.empty() ? 0 : 1) | (frame.continuesInto.empty() ? 0 : 2), 1);
  for (const std::string* name : {&frame.continuedFrom, &frame.continuesInto}) {
    if (name->empty()) continue;
    appendBigEndian(out, static_cast<uint16_t>(name->size()), 2);
    out += *name;
  }
  appendBigEndian(out, checksumOf(out.data(), out.size()), 8);
  return out;
}

size_t parseFrame(const uint8_t* data, size_t size, SegmentFrame* frame, const char** why) {
  Cursor in(data, size);
  std::string magic;
  uint64_t number, length, pieces, level, flags;
  if (!in.bytes(4, &magic) || magic != std::string(kFrameMagic, 4)) return fail(why, "no segment frame"), 0;
  if (!in.get(4, &number) || !in.get(8, &length) || !in.get(4, &pieces) || !in.get(1, &level) ||
      !in.get(1, &flags)) {
    return fail(why, "segment frame cut short"), 0;
  }
  if (flags > 3) return fail(why, "unknown segment frame flags"), 0;
  SegmentFrame out;
  out.number = static_cast<uint32_t>(number);
  out.length = length;
  out.pieces = static_cast<uint32_t>(pieces);
  out.level = static_cast<int>(level);
  for (int bit = 0; bit < 2; bit++) {
    if (!(flags >> bit & 1)) continue;
    uint64_t n;
    std::string& name = bit == 0 ? out.continuedFrom : out.continuesInto;
    if (!in.get(2, &n) || !in.bytes(static_cast<size_t>(n), &name)) return fail(why, "segment frame cut short"), 0;
    if (!storableName(name)) return fail(why, "file name not storable"), 0;
  }
  const size_t used = size - in.left();
  uint64_t sum;
  if (!in.get(8, &sum)) return fail(why, "segment frame cut short"), 0;
  if (sum != checksumOf(data, used)) return fail(why, "segment frame checksum mismatch"), 0;
  if (length == 0 || length > kMaxSegmentArchive) return fail(why, "segment length out of range"), 0;
  if (pieces == 0) return fail(why, "segment without pieces"), 0;
  if (level > 9) return fail(why, "level out of range"), 0;
  if (pieces == 1 && flags == 3 && out.continuedFrom != out.continuesInto) {
    return fail(why, "one piece continuing two files"), 0;
  }
  *frame = std::move(out);
  return used + 8;
}

std::string serializeIndex(const SegmentIndex& index) {
  std::string out;
  const int version = index.hasMetadata && index.hasOwners ? 4 : index.hasMetadata ? 3 : 2;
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
    if (f.pieces.size() > 1) appendBigEndian(out, f.checksum, 8);
    if (index.hasMetadata) appendFileMetadata(out, f.metadata, form);
    if (version >= 4) {
      appendAddition(out, f);
      appendSameAs(out, f);
      appendContentChecksum(out, f);
    }
  }
  if (index.hasMetadata) appendWalkEntries(out, index.entries, form);
  const uint64_t length = out.size();
  appendBigEndian(out, length, 8);
  const uint64_t sum = checksumOf(out.data(), out.size());
  appendBigEndian(out, sum, 8);
  out.append(kIndexMagic, 8);
  return out;
}

bool isContainer(const uint8_t* data, size_t size) {
  return size >= kContainerFirstLineSize && std::memcmp(data, kContainerFirstLine, kContainerFirstLineSize) == 0;
}

uint64_t indexTailSize(const uint8_t* footer, uint64_t containerSize) {
  if (containerSize < kContainerFirstLineSize + kIndexFooterSize) return 0;
  if (std::memcmp(footer + 16, kIndexMagic, 8) != 0) return 0;
  const uint64_t length = readBigEndian(footer, 8);
  if (length > containerSize - kContainerFirstLineSize - kIndexFooterSize) return 0;
  return length + kIndexFooterSize;
}

namespace {

// The parts of an index, read in their order; each false with the reason.
class IndexParser {
 public:
  IndexParser(const uint8_t* record, size_t length, uint64_t indexOffset, const char** why)
      : in_(record, length), indexOffset_(indexOffset), why_(why) {}

  bool parse(SegmentIndex* index) {
    if (!head() || !segments() || !files() || !entries()) return false;
    if (in_.left() != 0) return fail(why_, "bytes left over in the index");
    for (bool used : segmentUsed_) {
      if (!used) return fail(why_, "segment without pieces");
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
    if (version < 2 || version > 4) return fail(why_, "unknown index version");
    out_.hasMetadata = version >= 3;
    out_.hasOwners = version >= 4;
    form_ = version >= 4 ? kMetadataOwners : kMetadataModeTime;
    if (level > 9) return fail(why_, "level out of range");
    if (segmentSize == 0 || segmentSize > kMaxSegmentSize) return fail(why_, "segment size out of range");
    if (segmentCount_ == 0) return fail(why_, "no segments");
    if (segmentCount_ > in_.left() / kSegmentEntrySize) return fail(why_, "index cut short");
    out_.level = static_cast<int>(level);
    out_.segmentSize = segmentSize;
    return true;
  }

  // One after the other from the first line to the index.
  bool segments() {
    out_.segments.resize(static_cast<size_t>(segmentCount_));
    uint64_t end = kContainerFirstLineSize;
    for (IndexSegment& s : out_.segments) {
      in_.get(8, &s.offset);
      in_.get(8, &s.length);
      if (s.offset != end) return fail(why_, "segments not one after the other");
      if (s.length > indexOffset_ - s.offset) return fail(why_, "segment past the index");
      if (s.length <= kMinFrameSize) return fail(why_, "segment shorter than its frame");
      end = s.offset + s.length;
    }
    if (end != indexOffset_) return fail(why_, "bytes between the last segment and the index");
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
      if (!file(out_.files[i]) || !laterFields(i)) return false;
    }
    return true;
  }

  // Version 4's fields after the metadata, and the rules that tie a file
  // to an earlier one: a hard link or a same-as file names an earlier file
  // stored with its own bytes, has its size and no pieces of its own.
  bool laterFields(size_t i) {
    IndexFile& f = out_.files[i];
    if (!out_.hasOwners) return f.pieces.empty() ? fail(why_, "file without pieces") : true;
    uint64_t addition, sameAs;
    if (!in_.get(4, &addition) || !in_.get(4, &sameAs) || !in_.get(8, &f.contentHigh) || !in_.get(8, &f.contentLow)) {
      return fail(why_, "index cut short");
    }
    // Every file of this index was stored by the create.
    if (addition != 1) return fail(why_, "addition number out of range");
    f.addition = static_cast<uint32_t>(addition);
    f.sameAs = static_cast<uint32_t>(sameAs);
    for (uint32_t earlier : {f.metadata.hardLinkOf, f.sameAs}) {
      if (earlier == 0) continue;
      if (earlier > i) return fail(why_, "a file refers to one not before it");
      const IndexFile& first = out_.files[earlier - 1];
      if (first.metadata.hardLinkOf != 0 || first.sameAs != 0) return fail(why_, "a file refers to one without bytes");
      if (first.size != f.size) return fail(why_, "a file and the one it refers to differ in size");
      if (!f.pieces.empty()) return fail(why_, "a file that refers to another has pieces");
    }
    if (f.metadata.hardLinkOf != 0 && f.sameAs != 0) return fail(why_, "a hard link that is also a same-as file");
    // Files with the bytes of another are not read here.
    if (f.sameAs != 0) return fail(why_, "same-as files not supported");
    if (f.pieces.empty() && f.metadata.hardLinkOf == 0) return fail(why_, "file without pieces");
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
      MetadataReader meta(in_.here(), in_.left(), form_);
      if (!meta.fileMetadata(f.metadata)) return fail(why_, "file metadata damaged");
      in_.skip(meta.used());
    }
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
      if (segment < lastSegment_ || (j > 0 && segment == lastSegment_)) {
        return fail(why_, "pieces out of segment order");
      }
      lastSegment_ = segment;
      if (p.offset != covered) return fail(why_, "pieces do not cover the file in order");
      if (p.length > f.size - covered) return fail(why_, "pieces past the file's end");
      if (p.length == 0 && f.size != 0) return fail(why_, "empty piece");
      covered += p.length;
      if (p.length > out_.segmentSize - segmentBytes_[segment]) return fail(why_, "segment over its size");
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

  Cursor in_;
  uint64_t indexOffset_;
  const char** why_;
  uint64_t segmentCount_ = 0;
  uint64_t lastSegment_ = 0;
  int form_ = kMetadataModeTime;
  std::vector<uint64_t> segmentBytes_;
  std::vector<bool> segmentUsed_;
  SegmentIndex out_;
};

}  // namespace

bool parseIndex(const uint8_t* tail, size_t tailSize, uint64_t containerSize, SegmentIndex* index,
                const char** why) {
  if (tailSize < kIndexFooterSize || tailSize > containerSize) return fail(why, "no index footer");
  const uint8_t* footer = tail + tailSize - kIndexFooterSize;
  const uint64_t need = indexTailSize(footer, containerSize);
  if (need == 0) return fail(why, "no index footer");
  if (need > tailSize) return fail(why, "index not in the bytes read");
  const uint64_t length = need - kIndexFooterSize;
  const uint8_t* record = footer - length;
  if (checksumOf(record, static_cast<size_t>(length) + 8) != readBigEndian(footer + 8, 8)) {
    return fail(why, "index checksum mismatch");
  }
  return IndexParser(record, static_cast<size_t>(length), containerSize - need, why).parse(index);
}

}  // namespace lumex
