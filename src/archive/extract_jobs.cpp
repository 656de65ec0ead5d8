// Extraction of a segmented archive as separate jobs. A job decodes one
// segment, verifies it, and writes each of its pieces at its offset into
// the part file of the piece's file: a name of its own (from the stored
// name's last component) in the file's folder below the working
// directory, so every job, on any machine, writes the same file's pieces
// into the same part file, and a job run again writes the same bytes
// again. The final step checks every part file whole against its checksum
// (the index's for a file cut into pieces, its segment's for the others),
// gives it its mode, time and name, and makes the folders and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/files/confined_path.h"
#include "archive/files/entry_restore.h"
#include "archive/files/temporary_files.h"
#include "archive/priming/model_priming.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "archive/planned_run.h"
#include "archive/segmented/file_copies.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/single_stream_codec.h"
#include "archive/single/run_context.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

// The part file's name beside the stored name's last component.
std::string partLeaf(const std::string& leaf) {
  char text[40];
  std::snprintf(text, sizeof text, ".lumex-part-%016" PRIx64, checksumOf(leaf.data(), leaf.size()));
  return text;
}

// A file's folder below the working directory and its part file's name
// there; the folders are made when create is set. False with errno set.
struct PartFile {
  int folder = -1;
  std::string leaf, part;
  ~PartFile() {
    if (folder >= 0) close(folder);
  }
  bool locate(const std::string& name, bool create) {
    folder = openParentBelow(name.c_str(), create, leaf);
    if (folder < 0) return false;
    part = partLeaf(leaf);
    return true;
  }
};

// Segment k of the archive: its frame and single-stream archive bytes.
bool readSegment(const std::string& archive, const SegmentIndex& index, size_t k, std::vector<uint8_t>& bytes,
                 size_t& archiveStart, std::string& why) {
  segmented::OpenArchive in;
  if (!in.open(archive, why)) return false;
  bytes.resize(static_cast<size_t>(index.segments[k].length));
  if (!segmented::readAt(in.fd, index.segments[k].offset, bytes.data(), bytes.size())) {
    why = printableName(archive) + ": " + std::strerror(errno);
    return false;
  }
  SegmentFrame frame;
  const char* reason = nullptr;
  archiveStart = parseFrame(bytes.data(), bytes.size(), &frame, &reason);
  if (archiveStart == 0 || frame.number != k || archiveStart + frame.length != bytes.size()) {
    why = printableName(archive) + ": segment " + std::to_string(k) + " is damaged (its frame)";
    return false;
  }
  return true;
}

bool openIndex(PlannedRun& run, const std::string& archive, SegmentIndex& index) {
  std::string why;
  if (!readSegmentIndex(archive, index, why)) return run.fail(printableName(archive) + ": " + why);
  // The jobs write every stored file; of a grown archive only the newest
  // version of each name is to be restored.
  if (index.grown()) {
    return run.fail(printableName(archive) + ": an archive grown by --append is extracted in one run (lumex " +
                    printableName(archive) + "), not by segments");
  }
  return true;
}

// The index's pieces of segment k: file and piece number.
std::vector<std::pair<uint32_t, uint32_t>> piecesOf(const SegmentIndex& index, size_t k) {
  std::vector<std::pair<uint32_t, uint32_t>> refs;
  for (uint32_t f = 0; f < index.files.size(); f++) {
    for (uint32_t p = 0; p < index.files[f].pieces.size(); p++) {
      if (index.files[f].pieces[p].segment == k) refs.push_back({f, p});
    }
  }
  return refs;
}

bool writePiece(PlannedRun& run, const std::string& name, uint64_t offset, const std::vector<uint8_t>& bytes) {
  PartFile place;
  if (!place.locate(name, true)) return run.fail(printableName(name) + ": " + std::strerror(errno));
  const int fd = openat(place.folder, place.part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return run.fail(printableName(name) + ": " + std::strerror(errno));
  bool ok = segmented::writeAt(fd, offset, bytes.data(), bytes.size());
  if (ok && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  const int e = errno;
  close(fd);
  if (!ok) return run.fail(printableName(name) + ": " + std::strerror(e));
  return true;
}

bool extractOne(PlannedRun& run, const std::string& archive, uint64_t k, const ArchiveOptions& options) {
  SegmentIndex index;
  if (!openIndex(run, archive, index)) return false;
  if (k >= index.segments.size()) {
    return run.noSegment(archive, index.segments.size(), k);
  }
  std::vector<uint8_t> bytes;
  size_t start = 0;
  std::string why;
  if (!readSegment(archive, index, static_cast<size_t>(k), bytes, start, why)) return run.fail(why);
  std::shared_ptr<const PrimedModel> model = primedModelOf(index.level, options, &run.report());
  if (!model) return false;
  SingleStreamCodec codec(model, {dictionaryDirectoryOf(options), dataPlacesOf(options)});
  std::vector<PieceData> decoded;
  SegmentError fault;
  if (!codec.decode(bytes.data() + start, bytes.size() - start, decoded, fault, SegmentProgressFn())) {
    return run.fail(printableName(archive) + ": segment " + std::to_string(k) + " does not verify (" +
                    describeSegmentError(fault) + ")");
  }
  std::vector<bool> used(decoded.size(), false);
  // Each piece is written into the part file of every file with its bytes.
  const FileCopies copies(index, [](uint32_t) { return true; });
  for (const auto& ref : piecesOf(index, static_cast<size_t>(k))) {
    const IndexFile& file = index.files[ref.first];
    const IndexPiece& piece = file.pieces[ref.second];
    size_t j = 0;
    while (j < decoded.size() && (used[j] || decoded[j].name != file.name || decoded[j].bytes.size() != piece.length)) {
      j++;
    }
    if (j == decoded.size()) {
      return run.fail(printableName(archive) + ": segment " + std::to_string(k) + " does not hold " +
                      printableName(file.name) + " as the index says");
    }
    used[j] = true;
    for (uint32_t to : copies.of(ref.first)) {
      const std::string& name = index.files[to].name;
      if (checkStoredName(name.c_str()) != NameProblem::kNone) {
        return run.fail(printableName(name) + ": refused, " + describeNameProblem(checkStoredName(name.c_str())));
      }
      if (!writePiece(run, name, piece.offset, decoded[j].bytes)) return false;
    }
  }
  note("segment %llu: %zu pieces written\n", static_cast<unsigned long long>(k), used.size());
  return true;
}

// The checksums of the files held whole by a segment, from its header and
// checksum record: file index to checksum.
bool wholeFileChecksums(const std::string& archive, const SegmentIndex& index, size_t k,
                        std::vector<uint64_t>& sums, std::string& why) {
  std::vector<uint8_t> bytes;
  size_t start = 0;
  if (!readSegment(archive, index, k, bytes, start, why)) return false;
  int level = -1;
  std::vector<PieceKey> header;
  const size_t headerSize = parseSegmentHeader(bytes.data() + start, bytes.size() - start, level, header);
  ArchiveChecksums checksums;
  int64_t trailerStart = 0;
  int version = 0;
  if (headerSize == 0 ||
      readTrailer(bytes.data() + start, bytes.size() - start, static_cast<int64_t>(headerSize), checksums,
                  trailerStart, version) != TrailerStatus::kFound ||
      checksums.files.size() != header.size()) {
    why = printableName(archive) + ": segment " + std::to_string(k) + " is damaged (its checksums)";
    return false;
  }
  for (const auto& ref : piecesOf(index, k)) {
    const IndexFile& file = index.files[ref.first];
    if (file.pieces.size() != 1) continue;
    for (size_t j = 0; j < header.size(); j++) {
      if (std::get<0>(header[j]) == file.name && std::get<1>(header[j]) == file.size) {
        sums[ref.first] = checksums.files[j];
        break;
      }
    }
  }
  return true;
}

// The checksum of the file open as fd, of size bytes; false on a read error.
bool checksumOfFile(int fd, uint64_t size, uint64_t& checksum) {
  ByteHasher sum;
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    if (!segmented::readAt(fd, done, block.data(), n)) return false;
    sum.add(block.data(), n);
    done += n;
  }
  checksum = sum.digest();
  return true;
}

// The file of the stored name itself, when it holds the stored bytes (the
// final step run again after a file got its name): true.
bool alreadyThere(const PartFile& place, const IndexFile& file, uint64_t checksum) {
  const int fd = openat(place.folder, place.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  uint64_t sum = 0;
  const bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<uint64_t>(st.st_size) == file.size && checksumOfFile(fd, file.size, sum) &&
                    sum == checksum;
  if (fd >= 0) close(fd);
  return same;
}

// One file's part checked whole, given its metadata and its name.
bool finishFile(PlannedRun& run, const IndexFile& file, uint64_t checksum, bool metadata, uint32_t mask) {
  PartFile place;
  const std::string shown = printableName(file.name);
  if (!place.locate(file.name, false)) return run.fail(shown + ": not extracted (" + std::strerror(errno) + ")");
  const int fd = openat(place.folder, place.part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && alreadyThere(place, file, checksum)) {
    note("%llu\t%s: identical\n", static_cast<unsigned long long>(file.size), shown.c_str());
    return true;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != file.size) {
    if (fd >= 0) close(fd);
    return run.fail(shown + ": not extracted (a segment's job has not written all of it)");
  }
  uint64_t sum = 0;
  if (!checksumOfFile(fd, file.size, sum) || sum != checksum) {
    close(fd);
    return run.fail(shown + ": not extracted (its bytes do not match its checksum: a job did not finish)");
  }
  bool ok = !metadata || restoreFileMetadata(fd, file.metadata, mask);
  const int e = errno;
  close(fd);
  if (!ok) return run.fail(shown + ": " + std::strerror(e));
  if (!renameWithoutReplacing(place.folder, place.part.c_str(), place.leaf.c_str())) {
    return run.fail(shown + ": not extracted (" + (errno == EEXIST ? "a file of its name exists" : std::strerror(errno)) +
                    "; its bytes are left in " + printableName(place.part) + ")");
  }
  note("%llu\t%s: extracted\n", static_cast<unsigned long long>(file.size), shown.c_str());
  return true;
}

bool finishAll(PlannedRun& run, const std::string& archive) {
  SegmentIndex index;
  if (!openIndex(run, archive, index)) return false;
  std::vector<uint64_t> sums(index.files.size(), 0);
  std::string why;
  // Only the segments that hold a file whole are read, for their records.
  std::vector<bool> holdsWhole(index.segments.size(), false);
  for (const IndexFile& file : index.files) {
    if (file.pieces.size() == 1) holdsWhole[file.pieces[0].segment] = true;
  }
  for (size_t k = 0; k < index.segments.size(); k++) {
    if (holdsWhole[k] && !wholeFileChecksums(archive, index, k, sums, why)) return run.fail(why);
  }
  StoredNameCheck names;
  const uint32_t mask = restoreMask();
  bool ok = true;
  for (size_t i = 0; i < index.files.size(); i++) {
    const IndexFile& file = index.files[i];
    if (const char* refusal = names.refusal(file.name)) {
      ok = run.fail(printableName(file.name) + ": refused, " + refusal);
      continue;
    }
    // A reference is checked by the checksum of the file whose bytes it has.
    const uint32_t stored = storedCopyOf(index, static_cast<uint32_t>(i));
    const IndexFile& copy = index.files[stored];
    if (!finishFile(run, file, copy.pieces.size() > 1 ? copy.checksum : sums[stored], index.hasMetadata, mask)) {
      ok = false;
    }
  }
  if (index.hasMetadata && !index.entries.empty()) {
    EntryRestorer restorer(index.entries, mask);
    restorer.noteNoneExisting();
    size_t made = 0;
    for (const EntryProblem& p : restorer.finish(names, true, made)) ok = run.fail(printableName(p.name) + ": " + p.phrase);
  }
  return ok;
}

}  // namespace

RunReport extractArchiveSegment(const std::string& archive, uint64_t segment, const ArchiveOptions& options) {
  PlannedRun run(options);
  return run.finish(extractOne(run, archive, segment, options));
}

RunReport finishSegmentExtraction(const std::string& archive, const ArchiveOptions& options) {
  PlannedRun run(options);
  return run.finish(finishAll(run, archive));
}

}  // namespace lumex
