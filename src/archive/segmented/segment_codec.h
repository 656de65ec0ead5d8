// What a segmented archive needs from the single-stream archive: turning
// the pieces of one segment into a complete single-stream archive and back.
// The segmented run (archive/segmented_archive.h) plans, reads the files,
// schedules the segments on threads and writes the container; a codec only
// codes one segment's bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumex {

// One piece of a stored file as a segment holds it: the file's stored name
// and the piece's bytes.
struct PieceData {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Why a segment could not be coded, or does not verify.
enum class SegmentFault {
  kNone,
  kNotAnArchive,     // no magic line: not a single-stream archive
  kDamagedHeader,    // a file line that cannot be taken, or no terminator
  kChecksumRecord,   // the checksum record is missing or damaged
  kHeaderChecksum,   // the header differs from its checksum
  kLevel,            // the segment's level is not the model's
  kTrainingFile,     // made with other training bytes
  kCutShort,         // the coded data ends inside a piece
  kDataLeft,         // coded data after the last piece
  kPieceCount,       // the header and the checksum record disagree
  kChecksum,         // a piece's bytes do not match its checksum
  kDictionary,       // a dictionary missing, or other than recorded
  kScratch,          // the transform's scratch data could not be kept
  kName,             // encode: a name the header cannot carry
  kTooLarge,         // encode: the pieces total 2 GB or more
  kOutOfMemory,
  kDamaged,          // damaged in a way detail says
};

struct SegmentError {
  SegmentFault fault = SegmentFault::kNone;
  std::string piece;   // the stored name of the piece concerned, when one is
  std::string detail;  // the system's or the dictionary's words, when any
  explicit operator bool() const { return fault != SegmentFault::kNone; }
};

// The error as the run's messages show it after "does not verify (" or
// "could not be coded: ".
std::string describeSegmentError(const SegmentError& error);

// Told, now and then, how many of a segment's input bytes (encode) or
// output bytes (decode) are done so far; may be empty. Called on the
// thread that runs the codec.
using SegmentProgressFn = std::function<void(uint64_t bytesDone)>;

// Implementations must be safe to call from several threads at once: each
// call works on its own copy of the primed model and its own streams.
class SegmentCodec {
 public:
  virtual ~SegmentCodec() = default;

  // The complete single-stream archive of the pieces. The archive's header
  // may list them in another order than given (the writer orders its header
  // by the files' kinds); decode() gives them back in that order.
  virtual bool encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive, SegmentError& error,
                      const SegmentProgressFn& progress) = 0;

  // Decodes and verifies a single-stream archive: its pieces in header
  // order with their names. False with the error (cut, damaged, checksum
  // mismatch, naming the piece) when it does not verify.
  virtual bool decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces, SegmentError& error,
                      const SegmentProgressFn& progress) = 0;

  // The stored names the archive's header lists, read from as many of its
  // first bytes as there are (a segment may be cut short or damaged past
  // its header): only to name the files a segment that does not decode
  // held, never to extract. False when not even they can be read.
  virtual bool pieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) {
    (void)archive;
    (void)size;
    (void)names;
    return false;
  }
};

}  // namespace lumex
