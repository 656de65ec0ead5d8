// lumex --join: the segments coded apart put together into the archive one
// run writes. The planned files are read once, in plan order, for the
// checksums of every piece (which tell each given segment for what it is)
// and the whole checksums of the files cut into pieces; each segment is
// read only at its header and checksum record to be checked, then copied
// behind its frame. One segment alone is the single-stream archive, its
// checksum record given the files' metadata.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "archive/format/content_checksum.h"
#include "archive/files/archive_being_made.h"
#include "archive/format/archive_format.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "archive/format/segment_index.h"
#include "archive/planned_run.h"
#include "archive/segmented/segment_io.h"
#include "common/open_file.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

constexpr char kNoArchive[] = "; no archive is made";

// One segment file as given: its pieces in header order, where its checksum
// record starts, and that record.
struct GivenSegment {
  std::string name;
  uint64_t size = 0;
  int level = -1;
  std::vector<PieceKey> pieces;  // in header order
  int64_t trailerStart = 0;
  ArchiveChecksums checksums;
};

// Reads a given segment's header and checksum record and checks them
// against each other; false with the reason in why.
bool readGivenSegment(const std::string& name, GivenSegment& segment, std::string& why) {
  segment.name = name;
  struct stat st;
  const int fd = openForReading(AT_FDCWD, name.c_str(), 0, st);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  FILE* file = readingStream(fd);
  if (!file) {
    why = std::strerror(errno);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  segment.size = static_cast<uint64_t>(st.st_size);
  // The header, read in growing blocks until it is whole.
  std::vector<uint8_t> front;
  size_t headerSize = 0;
  for (size_t want = 1 << 16; headerSize == 0; want *= 4) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, segment.size));
    front.resize(n);
    if (!segmented::readAt(fd, 0, front.data(), n)) {
      why = std::strerror(errno);
      return false;
    }
    headerSize = parseSegmentHeader(front.data(), front.size(), segment.level, segment.pieces);
    if (headerSize == 0 && n == segment.size) {
      why = segment.level < 0 ? "not a lumex segment" : "damaged (its header)";
      return false;
    }
  }
  int version = 0;
  const TrailerStatus status = readTrailer(file, static_cast<int64_t>(headerSize), segment.checksums,
                                           segment.trailerStart, version);
  if (status != TrailerStatus::kFound || segment.checksums.metadata.present) {
    why = "damaged or cut short (no checksum record of a segment)";
    return false;
  }
  if (!segment.checksums.hasHeader || checksumOf(front.data(), headerSize) != segment.checksums.header ||
      segment.checksums.files.size() != segment.pieces.size()) {
    why = "damaged (its header does not match its checksums)";
    return false;
  }
  for (size_t i = 0; i < segment.pieces.size(); i++) std::get<2>(segment.pieces[i]) = segment.checksums.files[i];
  return true;
}

class Join {
 public:
  Join(PlannedRun& run, const std::vector<std::string>& names, const ArchiveOptions& options)
      : run_(run), names_(names), options_(options) {}

  bool run(const std::string& planName) {
    return readPlanFile(run_, planName, plan_) && readPlannedFiles() && readSegments() && identify() &&
           (plan_.segments.size() == 1 ? writeSingleStream() : writeContainer());
  }

 private:
  // Every planned file checked and read in plan order: each segment's
  // pieces as keys, sorted, and the whole checksums of files cut in pieces.
  bool readPlannedFiles() {
    std::vector<uint32_t> pieceCount(plan_.files.size(), 0);
    for (const Segment& s : plan_.segments) {
      for (const Piece& p : s.pieces) pieceCount[p.file]++;
    }
    wholeChecksums_.assign(plan_.files.size(), 0);
    contentChecksums_.assign(plan_.files.size(), ContentChecksum());
    std::unique_ptr<PlannedFile> file;
    std::unique_ptr<ByteHasher> whole;
    std::unique_ptr<ContentHasher> content;
    uint32_t open = UINT32_MAX;
    std::vector<uint8_t> block(1 << 20);
    std::string why;
    for (const Segment& s : plan_.segments) {
      planned_.emplace_back();
      for (const Piece& p : s.pieces) {
        if (p.file != open) {
          file = std::make_unique<PlannedFile>();
          open = p.file;
          if (!file->open(plan_, p.file, why) || !file->checkWindows(plan_, why)) return run_.fail(why + kNoArchive);
          whole = pieceCount[p.file] > 1 ? std::make_unique<ByteHasher>() : nullptr;
          content = std::make_unique<ContentHasher>();
        }
        ByteHasher piece;
        for (uint64_t done = 0; done < p.length;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), p.length - done));
          if (!file->read(p.offset + done, block.data(), n, why)) return run_.fail(why + kNoArchive);
          piece.add(block.data(), n);
          if (whole) whole->add(block.data(), n);
          content->add(block.data(), n);
          done += n;
        }
        if (p.offset + p.length == plan_.files[p.file].size) contentChecksums_[p.file] = content->digest();
        planned_.back().emplace_back(plan_.files[p.file].name, p.length, piece.digest());
        if (whole && p.offset + p.length == plan_.files[p.file].size) wholeChecksums_[p.file] = whole->digest();
        bytesRead_ += p.length;
      }
      std::sort(planned_.back().begin(), planned_.back().end());
    }
    return true;
  }

  bool readSegments() {
    given_.resize(names_.size());
    for (size_t i = 0; i < names_.size(); i++) {
      std::string why;
      if (!readGivenSegment(names_[i], given_[i], why)) {
        return run_.fail(printableName(names_[i]) + ": " + why + kNoArchive);
      }
      if (given_[i].level != plan_.level) {
        return run_.fail(printableName(names_[i]) + ": a segment of level " + std::to_string(given_[i].level) +
                         ", the plan's level is " + std::to_string(plan_.level) + kNoArchive);
      }
      if (given_[i].checksums.training != given_[0].checksums.training) {
        return run_.fail(printableName(names_[i]) + ": made with other training bytes than " +
                         printableName(names_[0]) + kNoArchive);
      }
    }
    return true;
  }

  // Which planned segment each given one is, by its pieces' names, lengths
  // and checksums; every planned segment once, in order.
  bool identify() {
    // Segments of equal pieces (a file of repeated lines) are equal
    // segments: either stands for the other.
    std::map<std::vector<PieceKey>, std::vector<size_t>> byPieces;
    for (size_t k = 0; k < planned_.size(); k++) byPieces[planned_[k]].push_back(k);
    std::vector<int64_t> givenAs(planned_.size(), -1);
    std::vector<size_t> identified;
    for (size_t i = 0; i < given_.size(); i++) {
      std::vector<PieceKey> keys = given_[i].pieces;
      std::sort(keys.begin(), keys.end());
      const auto found = byPieces.find(keys);
      const std::string shownName = printableName(names_[i]);
      if (found == byPieces.end()) {
        return run_.fail(shownName + ": not a segment of this plan (its pieces are not the planned files' bytes)" +
                         kNoArchive);
      }
      const std::vector<size_t>& equal = found->second;
      size_t k = equal.front();
      if (i < planned_.size() && planned_[i] == keys && givenAs[i] < 0) {
        k = i;
      } else {
        for (const size_t e : equal) {
          if (givenAs[e] < 0) {
            k = e;
            break;
          }
        }
      }
      if (givenAs[k] >= 0) {
        return run_.fail(shownName + ": segment " + std::to_string(k) + " given twice (also as " +
                         printableName(names_[static_cast<size_t>(givenAs[k])]) + ")" + kNoArchive);
      }
      givenAs[k] = static_cast<int64_t>(i);
      identified.push_back(k);
    }
    for (size_t i = 0; i < identified.size(); i++) {
      if (identified[i] == i) continue;
      const std::string shownName = printableName(names_[i]);
      if (givenAs[i] < 0) {
        return run_.fail("segment " + std::to_string(i) + " missing (" + shownName + ", given in its place, is segment " +
                         std::to_string(identified[i]) + ")" + kNoArchive);
      }
      return run_.fail(shownName + ": segment " + std::to_string(identified[i]) +
                       ", given in the place of segment " + std::to_string(i) +
                       " (segments go in the plan's order)" + kNoArchive);
    }
    if (given_.size() < planned_.size()) {
      return run_.fail("segment " + std::to_string(given_.size()) + " missing: the plan has " +
                       std::to_string(planned_.size()) + " segments, " + std::to_string(given_.size()) +
                       " given" + kNoArchive);
    }
    return true;
  }

  // The plan's index of file i among the pieces of a segment's header.
  FileMetadata metadataOfPiece(const PieceKey& piece) const {
    for (const Piece& p : plan_.segments[0].pieces) {
      if (plan_.files[p.file].name == std::get<0>(piece)) return plan_.metadata[p.file];
    }
    return FileMetadata();
  }

  bool copySegment(ArchiveBeingMade& out, const GivenSegment& segment, uint64_t length) {
    struct stat st;
    const int fd = openForReading(AT_FDCWD, segment.name.c_str(), 0, st);
    if (fd < 0 || static_cast<uint64_t>(st.st_size) != segment.size) {
      if (fd >= 0) close(fd);
      return run_.fail(printableName(segment.name) + ": changed while it was joined" + kNoArchive);
    }
    std::vector<uint8_t> block(1 << 20);
    bool ok = true;
    for (uint64_t done = 0; ok && done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
      ok = segmented::readAt(fd, done, block.data(), n) && out.write(block.data(), n);
      done += n;
    }
    const int e = errno;
    close(fd);
    if (!ok) return run_.fail(out.failure().empty() ? printableName(segment.name) + ": " + std::strerror(e)
                                                    : out.failure());
    return true;
  }

  bool finish(ArchiveBeingMade& out) {
    uint64_t size = 0;
    if (!out.finish(&size)) return run_.fail(out.failure() + kNoArchive);
    run_.report().archiveBytes = static_cast<int64_t>(size);
    note("%llu -> %llu in %zu segments joined\n", static_cast<unsigned long long>(bytesRead_),
         static_cast<unsigned long long>(size), plan_.segments.size());
    return true;
  }

  // All in one segment: the segment's header and coded data, and its
  // checksum record with the files' metadata, the folders and links.
  bool writeSingleStream() {
    const GivenSegment& segment = given_[0];
    ArchiveChecksums checksums = segment.checksums;
    checksums.metadata.present = true;
    checksums.metadata.owners = true;
    for (const PieceKey& piece : segment.pieces) checksums.metadata.files.push_back(metadataOfPiece(piece));
    checksums.metadata.entries = plan_.entries;
    ArchiveBeingMade out;
    if (!out.create(options_.archive)) {
      return run_.fail(printableName(options_.archive) + ": " + std::strerror(errno) + kNoArchive);
    }
    const std::string trailer = trailerBytes(checksums);
    if (!copySegment(out, segment, static_cast<uint64_t>(segment.trailerStart))) return false;
    if (!out.write(trailer.data(), trailer.size())) return run_.fail(out.failure() + kNoArchive);
    return finish(out);
  }

  bool writeContainer() {
    ArchiveBeingMade out;
    if (!out.create(options_.archive) || !out.write(kContainerFirstLine, kContainerFirstLineSize)) {
      return run_.fail(printableName(options_.archive) + ": " + std::strerror(errno) + kNoArchive);
    }
    std::vector<uint64_t> lengths;
    for (size_t k = 0; k < plan_.segments.size(); k++) {
      std::vector<FramePiece> framed;
      for (const Piece& p : plan_.segments[k].pieces) {
        framed.push_back({&plan_.files[p.file].name, p.offset, p.length, plan_.files[p.file].size});
      }
      const std::string frame =
          serializeFrame(frameOf(static_cast<uint32_t>(k), given_[k].size, plan_.level, framed));
      if (!out.write(frame.data(), frame.size())) return run_.fail(out.failure() + kNoArchive);
      if (!copySegment(out, given_[k], given_[k].size)) return false;
      lengths.push_back(frame.size() + given_[k].size);
    }
    SegmentIndex index =
        indexOfPlan(plan_.level, plan_.segmentSize, plan_.files, plan_.segments, lengths, wholeChecksums_);
    index.hasMetadata = true;
    index.hasOwners = true;
    index.entries = plan_.entries;
    for (size_t i = 0; i < index.files.size(); i++) {
      index.files[i].metadata = plan_.metadata[i];
      // Each name of a file is stored with its pieces, as the threads do.
      index.files[i].metadata.hardLinkOf = 0;
      index.files[i].content = contentChecksums_[i];
    }
    const std::string bytes = serializeIndex(index);
    if (!out.write(bytes.data(), bytes.size())) return run_.fail(out.failure() + kNoArchive);
    return finish(out);
  }

  PlannedRun& run_;
  const std::vector<std::string>& names_;
  const ArchiveOptions& options_;
  ArchivePlan plan_;
  std::vector<std::vector<PieceKey>> planned_;  // per planned segment, sorted
  std::vector<uint64_t> wholeChecksums_;
  std::vector<ContentChecksum> contentChecksums_;
  std::vector<GivenSegment> given_;
  uint64_t bytesRead_ = 0;
};

}  // namespace

RunReport joinSegments(const std::string& plan, const std::vector<std::string>& segments,
                       const ArchiveOptions& options) {
  PlannedRun run(options);
  return run.finish(Join(run, segments, options).run(plan));
}

}  // namespace lumex
