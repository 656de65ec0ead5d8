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
  virtual bool encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive, std::string& error,
                      const SegmentProgressFn& progress) = 0;

  // Decodes and verifies a single-stream archive: its pieces in header
  // order with their names. False with a message (cut, damaged, checksum
  // mismatch, naming the piece) when it does not verify.
  virtual bool decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces, std::string& error,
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
