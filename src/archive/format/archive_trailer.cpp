/*
 * Builds the checksum trailer as one string and finds it again from the end of an archive. Writing
 * lays out marker, record and footer in memory before a single fwrite. Reading starts at the
 * fixed-size footer, whose length field leads back to the record and whose checksum must match
 * before a field of the record is parsed. Both readTrailer overloads wrap their source in a read
 * function and share findTrailer, so archives on disk and in memory are judged by the same rules.
 */
#include "archive/format/archive_trailer.h"

#include <cstring>
#include <functional>

#include "archive/format/checksum.h"
#include "common/byte_order.h"

namespace lumex {

namespace {

const char kFooterMagic[8] = {'l', 'u', 'm', 'e', 'x', 's', 'u', 'm'};

// Reads big-endian numbers out of a record, remembering any overrun.
class RecordReader {
 public:
  RecordReader(const std::string& data) : data_(data) {}
  // Past the end, byte() yields 0 and sets bad_, so a caller can read several fields and test ok()
  // once afterwards. The bytes 0x01 0x02 read with bytes = 2 give 0x0102, or 258.
  uint64_t big(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | byte();
    return v;
  }
  std::string text(size_t n) {
    // at_ stays within data_.size(), so this subtraction cannot wrap, while at_ + n could for a
    // huge n.
    if (n > data_.size() - at_) {
      bad_ = true;
      return std::string();
    }
    std::string s = data_.substr(at_, n);
    at_ += n;
    return s;
  }
  size_t left() const { return data_.size() - at_; }
  bool ok() const { return !bad_; }
  // The bytes not read yet.
  const uint8_t* rest() const { return reinterpret_cast<const uint8_t*>(data_.data()) + at_; }
  // Stops at the end without setting bad_, unlike the reads.
  void skip(size_t n) { at_ += n < left() ? n : left(); }

 private:
  uint64_t byte() {
    if (at_ >= data_.size()) {
      bad_ = true;
      return 0;
    }
    return static_cast<uint8_t>(data_[at_++]);
  }
  const std::string& data_;
  size_t at_ = 0;
  bool bad_ = false;
};

// Hashes the record followed by its own 4-byte length, just as the two stand in the archive, so a
// changed length is caught as well as a changed record.
uint64_t footerChecksum(const std::string& record) {
  std::string covered = record;
  appendBigEndian(covered, record.size(), 4);
  return checksumOf(covered.data(), covered.size());
}

// A short read counts as failure, but out has size n even then, so its contents mean something
// only when the result is true.
bool readExactly(FILE* f, int64_t at, size_t n, std::string& out) {
  out.assign(n, '\0');
  if (fseeko(f, at, SEEK_SET) != 0) return false;
  return n == 0 || std::fread(&out[0], 1, n, f) == n;
}

// Reads n bytes at an offset of the archive into out; false when they are
// not all there.
using ReadExactly = std::function<bool(int64_t at, size_t n, std::string& out)>;

TrailerStatus findTrailer(const ReadExactly& read, int64_t size, int64_t dataStart, ArchiveChecksums& checksums,
                          int64_t& trailerStart, int& version);

}  // namespace

// The result points into dictionaries and holds only until that vector changes; of duplicate names
// the first wins.
const DictionaryChecksum* ArchiveChecksums::findDictionary(const std::string& name) const {
  for (const DictionaryChecksum& d : dictionaries) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::string trailerBytes(const ArchiveChecksums& checksums) {
  std::string record;
  const bool withMetadata = checksums.metadata.present;
  // The form constants 3 and 4 double as the record version, so the first byte also tells the
  // reader which metadata layout follows.
  const int form = checksums.metadata.owners ? kMetadataOwners : kMetadataModeTime;
  appendBigEndian(record, withMetadata ? form : 2, 1);
  appendBigEndian(record, checksums.header, 8);
  appendBigEndian(record, checksums.files.size(), 4);
  for (uint64_t c : checksums.files) appendBigEndian(record, c, 8);
  appendBigEndian(record, checksums.training, 8);
  appendBigEndian(record, checksums.dictionaries.size(), 2);
  for (const DictionaryChecksum& d : checksums.dictionaries) {
    appendBigEndian(record, d.name.size(), 2);
    record += d.name;
    appendBigEndian(record, d.checksum, 8);
  }
  if (withMetadata) {
    // No count is written here: the reader takes the number of checksums above, so metadata.files
    // must match files in length and order.
    for (const FileMetadata& m : checksums.metadata.files) appendFileMetadata(record, m, form);
    appendWalkEntries(record, checksums.metadata.entries, form);
  }
  std::string trailer(kTrailerMarkerBytes, '\xff');
  trailer += record;
  // The footer is 4 bytes of length, 8 of checksum and 8 of magic, which must add up to the 20 of
  // kTrailerFooterBytes.
  appendBigEndian(trailer, record.size(), 4);
  appendBigEndian(trailer, footerChecksum(record), 8);
  trailer.append(kFooterMagic, sizeof(kFooterMagic));
  return trailer;
}

void writeTrailer(FILE* archive, const ArchiveChecksums& checksums) {
  const std::string trailer = trailerBytes(checksums);
  std::fwrite(trailer.data(), 1, trailer.size(), archive);
}

TrailerStatus readTrailer(FILE* archive, int64_t dataStart, ArchiveChecksums& checksums,
                          int64_t& trailerStart, int& version) {
  if (fseeko(archive, 0, SEEK_END) != 0) return TrailerStatus::kAbsent;
  const int64_t size = ftello(archive);
  const ReadExactly read = [archive](int64_t at, size_t n, std::string& out) {
    return readExactly(archive, at, n, out);
  };
  return findTrailer(read, size, dataStart, checksums, trailerStart, version);
}

TrailerStatus readTrailer(const uint8_t* archive, size_t size, int64_t dataStart, ArchiveChecksums& checksums,
                          int64_t& trailerStart, int& version) {
  const ReadExactly read = [archive, size](int64_t at, size_t n, std::string& out) {
    // The order of the tests keeps the subtraction from going below zero. With size 100 and at 90,
    // n = 10 is served and n = 11 refused.
    if (at < 0 || static_cast<uint64_t>(at) > size || n > size - static_cast<size_t>(at)) return false;
    out.assign(reinterpret_cast<const char*>(archive) + at, n);
    return true;
  };
  return findTrailer(read, static_cast<int64_t>(size), dataStart, checksums, trailerStart, version);
}

namespace {

TrailerStatus findTrailer(const ReadExactly& readExactly, int64_t size, int64_t dataStart,
                          ArchiveChecksums& checksums, int64_t& trailerStart, int& version) {
  if (size < dataStart + kTrailerMarkerBytes + kTrailerFooterBytes) return TrailerStatus::kAbsent;
  std::string footer;
  if (!readExactly(size - kTrailerFooterBytes, kTrailerFooterBytes, footer)) {
    return TrailerStatus::kAbsent;
  }
  // The magic follows 4 + 8 bytes of length and checksum. Without it the archive counts as having
  // no trailer; from here on, a mismatch means a damaged one.
  if (std::memcmp(footer.data() + 12, kFooterMagic, sizeof(kFooterMagic)) != 0) return TrailerStatus::kAbsent;

  RecordReader footerReader(footer);
  const uint64_t recordLength = footerReader.big(4);
  const uint64_t expected = footerReader.big(8);
  // With size 200 and a record of 100 bytes, the record starts at 80 and the marker at 76. A
  // length too large for the archive puts the marker before dataStart, which is tested first
  // below, ahead of the allocation and the reads.
  const int64_t recordStart = size - kTrailerFooterBytes - static_cast<int64_t>(recordLength);
  std::string record, marker;
  if (recordStart - kTrailerMarkerBytes < dataStart || recordLength < 1 ||
      !readExactly(recordStart, recordLength, record) ||
      !readExactly(recordStart - kTrailerMarkerBytes, kTrailerMarkerBytes, marker) ||
      marker != std::string(kTrailerMarkerBytes, '\xff') || footerChecksum(record) != expected) {
    return TrailerStatus::kDamaged;
  }
  // Set before the version is looked at, so that a caller can tell where the coded data ends even
  // when the record's version is unknown.
  trailerStart = recordStart - kTrailerMarkerBytes;

  RecordReader r(record);
  version = static_cast<int>(r.big(1));
  if (version < 1 || version > kTrailerVersion) return TrailerStatus::kUnknownVersion;
  checksums.hasHeader = version >= 2;
  checksums.header = checksums.hasHeader ? r.big(8) : 0;
  const uint64_t fileCount = r.big(4);
  // Each checksum takes 8 bytes, so an impossible count is refused before resize allocates: with
  // 80 bytes left, 10 files pass and 11 do not.
  if (fileCount > r.left() / 8) return TrailerStatus::kDamaged;
  checksums.files.resize(fileCount);
  for (uint64_t& c : checksums.files) c = r.big(8);
  checksums.training = r.big(8);
  const uint64_t dictionaryCount = r.big(2);
  checksums.dictionaries.clear();
  // The ok() test ends the loop at the first entry that overruns the record, whatever the count
  // says; the test at the end then reports the damage.
  for (uint64_t i = 0; i < dictionaryCount && r.ok(); i++) {
    DictionaryChecksum d;
    d.name = r.text(r.big(2));
    d.checksum = r.big(8);
    checksums.dictionaries.push_back(d);
  }
  // Clears what an earlier use of checksums left, so a version 1 or 2 record ends with present
  // false.
  checksums.metadata = ArchiveMetadata();
  if (version >= 3 && r.ok()) {
    ArchiveMetadata& m = checksums.metadata;
    const int form = version >= 4 ? kMetadataOwners : kMetadataModeTime;
    MetadataReader meta(r.rest(), r.left(), form);
    // The count is tested again because a metadata entry is larger than a checksum: at least 14
    // bytes in form 3 and 28 in form 4.
    if (fileCount > meta.left() / meta.fileMetadataMinSize()) return TrailerStatus::kDamaged;
    m.files.resize(fileCount);
    for (size_t i = 0; i < m.files.size(); i++) {
      // hardLinkOf counts from 1: the file at i = 2 may hold 1 or 2, naming the files at 0 and 1,
      // while 3 would name itself.
      FileMetadata& f = m.files[i];
      if (!meta.fileMetadata(f)) return TrailerStatus::kDamaged;
      // A hard link names an earlier file, itself stored with its bytes.
      if (f.hardLinkOf > i || (f.hardLinkOf > 0 && m.files[f.hardLinkOf - 1].hardLinkOf != 0)) {
        return TrailerStatus::kDamaged;
      }
    }
    if (!meta.walkEntries(m.entries)) return TrailerStatus::kDamaged;
    m.present = true;
    m.owners = form >= kMetadataOwners;
    // meta kept its own position over the same bytes; moving r along lets the last test cover the
    // whole record.
    r.skip(meta.used());
  }
  // Bytes left over are damage just as missing ones are. checksums may already be partly filled in
  // then.
  if (!r.ok() || r.left() != 0) return TrailerStatus::kDamaged;
  return TrailerStatus::kFound;
}

}  // namespace

}  // namespace lumex
