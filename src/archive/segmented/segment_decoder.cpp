// A segment's single-stream archive decoded and verified in memory: the
// header read from the bytes, the checksum record found at their end, the
// coded stream read by a memory source and every piece decoded into a
// memory sink of its size. Nothing is written anywhere else; the first
// fault ends the decoding with its SegmentError.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/format/archive_header.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "archive/files/file_operations.h"
#include "archive/segmented/segment_coding.h"
#include "coding/byte_stream.h"
#include "model/model_coder.h"
#include "transform/filter.h"

namespace lumex {

namespace {

struct SegmentHeader {
  int level = 0;
  bool flagged = false;
  std::vector<HeaderEntry> entries;
  size_t dataStart = 0;  // after the terminator
};

bool fail(SegmentError& error, SegmentFault fault, const std::string& piece = std::string(),
          const std::string& detail = std::string()) {
  error = {fault, piece, detail};
  return false;
}

// The magic line and every file line, checked as the archive reader
// checks them, up to the terminator.
bool readHeader(const uint8_t* archive, size_t size, SegmentHeader& header, SegmentError& error) {
  HeaderBytes in{archive, size};
  LineBuffer line;
  LineInfo info;
  const char* magic = readLine(in, line, &info, 0);
  if (!isMagicLine(magic) || info.tooLong) return fail(error, SegmentFault::kNotAnArchive);
  header.level = levelOfMagicLine(magic);
  header.flagged = isFlaggedMagicLine(magic);
  int64_t sizeTotal = 0;
  while (const char* text = readLine(in, line, &info, 0)) {
    bool tooLarge = false;
    const int32_t entrySize = parseSize(text, &tooLarge);
    sizeTotal += entrySize;
    if (const char* damage = headerLineDamage(info, entrySize, sizeTotal, tooLarge)) {
      return fail(error, SegmentFault::kDamagedHeader, std::string(), damage);
    }
    header.entries.push_back({parseName(text), entrySize});
  }
  // The last line read ended at the terminator, which it took.
  if (in.at == 0 || archive[in.at - 1] != kHeaderTerminator) {
    return fail(error, SegmentFault::kDamagedHeader, std::string(), "it has no end");
  }
  header.dataStart = in.at;
  return true;
}

// The record at the end, which must hold the header's checksum, and the
// checks made before anything is decoded.
bool readRecord(SegmentCoding& coding, const uint8_t* archive, size_t size, const SegmentHeader& header,
                ArchiveChecksums& checksums, int64_t& dataEnd, SegmentError& error) {
  int version = 0;
  const TrailerStatus status =
      readTrailer(archive, size, static_cast<int64_t>(header.dataStart), checksums, dataEnd, version);
  if (status != TrailerStatus::kFound || !checksums.hasHeader) return fail(error, SegmentFault::kChecksumRecord);
  if (checksumOf(archive, header.dataStart) != checksums.header) return fail(error, SegmentFault::kHeaderChecksum);
  if (header.level != coding.level()) return fail(error, SegmentFault::kLevel);
  coding.model();
  // At level 0 the stored bytes do not depend on the model.
  if (header.level != 0 && coding.trainingChecksum() != checksums.training) {
    return fail(error, SegmentFault::kTrainingFile);
  }
  if (header.entries.size() != checksums.files.size()) return fail(error, SegmentFault::kPieceCount);
  return true;
}

bool decodePiece(SegmentCoding& coding, ModelCoder& coder, const HeaderEntry& entry,
                 const ArchiveChecksums& checksums, uint64_t expected, std::vector<PieceData>& pieces,
                 SegmentError& error) {
  Transform& transform = coding.transform();
  coding.dictionaries().clear();
  coding.pieceStarted(static_cast<uint64_t>(entry.size));
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  // A damaged stream of an earlier piece does not cut this one short.
  transform.transformError = false;
  std::unique_ptr<Filter> filter = transform.makeFilter(kind, &coder);
  MemorySink out;
  out.reserve(static_cast<size_t>(entry.size));
  const DecodedFile decoded = decodeStoredFile(*filter, entry.size, DecodeAction::extractTo(out));
  if (decoded.cutShort || coder.streamCutShort()) return fail(error, SegmentFault::kCutShort, entry.name);
  if (decoded.scratchError) {
    return fail(error, SegmentFault::kScratch, entry.name, std::strerror(decoded.scratchError));
  }
  if (decoded.writeError) return fail(error, SegmentFault::kOutOfMemory);
  if (usesWordTransform(filter->type)) {
    const std::string why = coding.dictionaries().problem(&checksums);
    if (!why.empty()) return fail(error, SegmentFault::kDictionary, entry.name, why);
  }
  if (decoded.checksum != expected) return fail(error, SegmentFault::kChecksum, entry.name);
  pieces.push_back({entry.name, out.take()});
  coding.pieceDone();
  return true;
}

}  // namespace

bool decodeSegment(SegmentCoding& coding, const uint8_t* archive, size_t size, std::vector<PieceData>& pieces,
                   SegmentError& error) {
  pieces.clear();
  try {
    SegmentHeader header;
    ArchiveChecksums checksums;
    int64_t dataEnd = 0;
    if (!readHeader(archive, size, header, error) ||
        !readRecord(coding, archive, size, header, checksums, dataEnd, error)) {
      return false;
    }
    const int64_t streamBytes = dataEnd - static_cast<int64_t>(header.dataStart);
    MemorySource in(archive + header.dataStart, static_cast<size_t>(streamBytes));
    ModelCoder coder(coding.model(), in, streamBytes);
    for (size_t i = 0; i < header.entries.size(); i++) {
      if (!decodePiece(coding, coder, header.entries[i], checksums, checksums.files[i], pieces, error)) return false;
    }
    if (coder.streamCutShort()) return fail(error, SegmentFault::kCutShort);
    if (coder.bytesLeft() > 0) return fail(error, SegmentFault::kDataLeft);
    return true;
  } catch (const std::bad_alloc&) {
    return fail(error, SegmentFault::kOutOfMemory);
  }
}

bool segmentPieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) {
  names.clear();
  HeaderBytes in{archive, size};
  LineBuffer line;
  if (!isMagicLine(readLine(in, line, nullptr, 0))) return false;
  while (const char* text = readLine(in, line, nullptr, 0)) names.push_back(parseName(text));
  return true;
}

}  // namespace lumex
