// A segment's pieces coded into one single-stream archive in memory: the
// header ordered by the pieces' kinds, the coded stream over a memory sink
// and the checksum record. The pieces are read where they lie (a memory
// source for the coding, a read-only stream over the same bytes for the
// examination), so no piece is copied on the way to the coder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "archive/format/archive_format.h"
#include "archive/format/archive_header.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "archive/files/file_operations.h"
#include "archive/segmented/segment_coding.h"
#include "archive/format/name_rules.h"
#include "coding/byte_stream.h"
#include "model/model_coder.h"
#include "transform/filter.h"

namespace lumex {

namespace {

// A read-only stream over a piece's bytes, for the examination, which
// reads through a FILE*.
class PieceStream {
 public:
  explicit PieceStream(const PieceData& piece)
      : file_(fmemopen(const_cast<uint8_t*>(piece.bytes.data()), piece.bytes.size(), "rb")) {}
  ~PieceStream() {
    if (file_) std::fclose(file_);
  }
  PieceStream(const PieceStream&) = delete;
  PieceStream& operator=(const PieceStream&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

bool fail(SegmentError& error, SegmentFault fault, const std::string& piece = std::string(),
          const std::string& detail = std::string()) {
  error = {fault, piece, detail};
  return false;
}

// The pieces in header order: by the key of their examination, equal keys
// in the order given.
bool orderForHeader(Transform& transform, const std::vector<PieceData>& pieces,
                    std::vector<const PieceData*>& inOrder, SegmentError& error) {
  std::multimap<int32_t, const PieceData*> ordered;
  for (const PieceData& piece : pieces) {
    PieceStream stream(piece);
    if (!stream.get()) return fail(error, SegmentFault::kOutOfMemory);
    const Analysis t = transform.examine(stream.get());
    const int32_t key = headerOrderKey(static_cast<uint32_t>(t.kind), static_cast<uint32_t>(t.dictionaryIndex),
                                       static_cast<uint32_t>(t.shortDictionaryIndex),
                                       static_cast<uint32_t>(t.options));
    ordered.emplace(key, &piece);
  }
  for (const auto& entry : ordered) inOrder.push_back(entry.second);
  return true;
}

// The magic line, a line per piece and the terminator.
bool headerOf(int level, const std::vector<const PieceData*>& inOrder, std::string& header, SegmentError& error) {
  header = std::string(kMagicName) + " -" + kTrailerFlag + static_cast<char>('0' + level) + "\r\n";
  int64_t total = 0;
  for (const PieceData* piece : inOrder) {
    const int64_t size = static_cast<int64_t>(piece->bytes.size());
    if (!headerLineFits(size, piece->name.c_str())) return fail(error, SegmentFault::kName, piece->name);
    total += size;
    if (total > INT32_MAX) return fail(error, SegmentFault::kTooLarge);
    header += std::to_string(size) + "\t" + piece->name + "\r\n";
  }
  header += static_cast<char>(kHeaderTerminator);
  return true;
}

// Codes one piece after its header line, as a run codes a file.
bool codePiece(SegmentCoding& coding, ModelCoder& coder, const PieceData& piece, ArchiveChecksums& checksums,
               SegmentError& error) {
  Transform& transform = coding.transform();
  coding.dictionaries().clear();
  coding.pieceStarted(piece.bytes.size());
  PieceStream stream(piece);
  if (!stream.get()) return fail(error, SegmentFault::kOutOfMemory);
  std::unique_ptr<Filter> filter = transform.makeFilter(transform.examine(stream.get()), &coder);
  MemorySource source(piece.bytes);
  const StoredFile stored = compressFile(*filter, source, static_cast<int32_t>(piece.bytes.size()));
  if (stored.writeFailed) return fail(error, SegmentFault::kOutOfMemory);
  if (stored.scratchError) {
    return fail(error, SegmentFault::kScratch, piece.name, std::strerror(stored.scratchError));
  }
  checksums.files.push_back(stored.checksum);
  if (usesWordTransform(static_cast<FilterType>(stored.storedType)) && !coding.dictionaries().record(checksums)) {
    return fail(error, SegmentFault::kDictionary, piece.name, "a dictionary changed while the archive was made");
  }
  coding.pieceDone();
  return true;
}

}  // namespace

bool encodeSegment(SegmentCoding& coding, const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive,
                   SegmentError& error) {
  try {
    std::vector<const PieceData*> inOrder;
    std::string header;
    if (!orderForHeader(coding.transform(), pieces, inOrder, error) ||
        !headerOf(coding.level(), inOrder, header, error)) {
      return false;
    }
    ArchiveChecksums checksums;
    checksums.header = checksumOf(header.data(), header.size());
    MemorySink out;
    out.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    {
      ModelCoder coder(coding.model(), out);
      for (const PieceData* piece : inOrder) {
        if (!codePiece(coding, coder, *piece, checksums, error)) return false;
      }
      coder.flush();
    }
    checksums.training = coding.trainingChecksum();
    const std::string trailer = trailerBytes(checksums);
    out.write(reinterpret_cast<const uint8_t*>(trailer.data()), trailer.size());
    if (!out.flush()) return fail(error, SegmentFault::kOutOfMemory);
    archive = out.take();
    return true;
  } catch (const std::bad_alloc&) {
    return fail(error, SegmentFault::kOutOfMemory);
  }
}

}  // namespace lumex
