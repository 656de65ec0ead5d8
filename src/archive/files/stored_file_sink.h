// What becomes of one stored file of an archive being read, whichever
// decoder gives its bytes: the single-stream decoder byte run by byte run,
// or the segment decoders piece by piece. A sink is begun with the file's
// name and size, takes its bytes in order, and once the decoder has said
// whether they can be trusted, finishes: extracted under a temporary name
// that becomes the stored one (or a hard link of an earlier file the run
// wrote), compared with a file of that name (replaced with force when it
// differs; identical bytes compared on their mode, time and owner too,
// which force sets), written to the run's output stream, kept in memory,
// tested, or skipped (a refused name, a file that cannot be made).
// The result comes back as data: the status, the result word of the
// file's line, the error code, and the messages that say why.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/confined_path.h"
#include "archive/files/hard_link_restore.h"
#include "archive/files/temporary_files.h"
#include "archive/format/checksum.h"
#include "archive/format/entry_metadata.h"
#include "archive/format/name_rules.h"
#include "coding/byte_stream.h"
#include "common/run_messages.h"
#include "lumex.h"

namespace lumex {

// What a run does with every file it reads (one per run, shared by its
// files' sinks): the action, and what the files before tell the next one.
struct SinkSettings {
  bool test = false;             // -t: nothing is written
  FILE* output = nullptr;        // -c: the files' bytes go here, each once verified
  std::vector<MemoryFile>* memory = nullptr;  // extraction into memory
  bool force = false;            // an existing file that differs is replaced
  bool verifiable = true;        // the archive has checksums
  std::string scratchFolder;     // where -c's bytes wait beyond memory
  // Extraction with metadata: the bits a restored mode loses (restore
  // false: modes and times are not restored).
  bool restore = false;
  uint32_t restoreMask = 0;
};

// One message of a file's result ("NAME: why").
struct SinkMessage {
  MessageLevel level = MessageLevel::kError;
  std::string text;  // without its newline
  // Why the file was not taken up at all (a refused name, a file that
  // cannot be made): said before the file's result, where the others
  // follow it.
  bool beforeResult = false;
};

// What became of one stored file: its report (status, result, code; its
// name and size are the run's to fill in) and the messages that say why.
struct SinkResult {
  FileReport file;
  bool good = false;          // extracted, identical, written or verified, with nothing said against it
  bool outputFailed = false;  // -c: the output stream could not be written
  std::vector<SinkMessage> messages;
};

// How far the decoder trusts the bytes it gave (finish()).
struct DecodedTrust {
  bool cutShort = false;  // the coded data ended inside the file
  // Why the bytes cannot be trusted (a dictionary that differs, a segment
  // that does not verify...); empty when they can.
  std::string problem;
  // The problem is damage to the archive's copy (said so beside a compare).
  bool copyDamaged = false;
  ErrorCode code = ErrorCode::kDamagedArchive;  // the problem's
};

class StoredFileActions;

// One stored file while its bytes come in.
class StoredFileSink {
 public:
  ~StoredFileSink();
  StoredFileSink(const StoredFileSink&) = delete;
  StoredFileSink& operator=(const StoredFileSink&) = delete;

  // False when its bytes go nowhere (a skipped file): the decoder may pass
  // them by.
  bool wantsBytes() const { return kind_ != Kind::kSkip; }
  // The next n bytes of the file.
  void take(const uint8_t* data, size_t n);
  // The file's result, once every byte is in (or the decoder stopped).
  SinkResult finish(const DecodedTrust& trust);

 private:
  friend class StoredFileActions;
  enum class Kind { kTest, kExtract, kCompare, kOutput, kMemory, kSkip };
  StoredFileSink(StoredFileActions& run, const std::string& name, uint64_t size, const uint64_t* checksum,
                 const FileMetadata* metadata, int64_t number);
  void begin();
  void compare(const uint8_t* data, size_t n);
  bool longerThanStored() const;
  void say(SinkResult& r, const std::string& why, ErrorCode code, MessageLevel level = MessageLevel::kError) const;
  void finishSkip(SinkResult& r, const DecodedTrust& trust);
  void finishTest(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void finishCompare(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void finishExtract(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void finishOutput(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void finishMemory(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void notKept(SinkResult& r, const DecodedTrust& trust, const std::string& why);
  void restoreMetadata(SinkResult& r);
  std::string metadataDifference() const;
  void setMetadataOnIdentical(SinkResult& r);
  bool linkToEarlier(SinkResult& r);
  void wrote();

  StoredFileActions& run_;
  std::string name_;
  uint64_t size_;
  bool hasChecksum_;
  uint64_t checksum_;
  bool hasMetadata_;
  FileMetadata metadata_;
  int64_t number_;  // in header or index order, for hard links (-1: none)
  Kind kind_ = Kind::kTest;
  uint64_t offset_ = 0;  // bytes taken so far
  std::unique_ptr<ByteHasher> sum_;
  std::unique_ptr<PendingFile> pending_;
  TemporaryFileWatch watch_;
  FILE* scratch_ = nullptr;  // -c: the bytes until the file is verified
  std::string bytes_;        // into memory
  int existing_ = -1;        // the file of the stored name, compared
  bool differs_ = false;
  int64_t differsAt_ = -1;
  int fileByte_ = -1, archiveByte_ = -1;
  int writeError_ = 0;
  std::string skipped_;  // why the file is not extracted at all
  ErrorCode skipCode_ = ErrorCode::kNone;
  ErrorCode whyCode_ = ErrorCode::kDamagedArchive;  // of the problem finish() found
};

// A byte sink over a file's sink, for a decoder that writes to one: the
// bytes reach take() a buffer at a time.
class SinkFeed final : public ByteSink {
 public:
  explicit SinkFeed(StoredFileSink& sink) : sink_(sink) { setBuffer(buffer_, buffer_ + sizeof buffer_); }

 protected:
  void drain() override {
    sink_.take(bufferBegin(), buffered());
    setBuffer(buffer_, buffer_ + sizeof buffer_);
  }

 private:
  StoredFileSink& sink_;
  uint8_t buffer_[kStreamBufferBytes];
};

// The run's side: the settings, the names taken so far (a name refused
// after the names before it), and, for -c, whether a file failed (nothing
// after it is written).
class StoredFileActions {
 public:
  explicit StoredFileActions(SinkSettings settings) : settings_(std::move(settings)) {}

  // A sink for the next stored file. checksum: the whole file's, to verify
  // its bytes with (null: the decoder verifies them); metadata: the mode,
  // time and owner it gets when extracted (null: none); number: its place
  // in the archive's order, which a later hard link of it names (-1: no
  // hard link is made to it).
  std::unique_ptr<StoredFileSink> begin(const std::string& name, uint64_t size, const uint64_t* checksum = nullptr,
                                        const FileMetadata* metadata = nullptr, int64_t number = -1);
  // What the runs of extraction check the folders and links with after
  // the files.
  StoredNameCheck& names() { return names_; }
  const SinkSettings& settings() const { return settings_; }
  // Extraction with metadata: the files get their modes (less mask) and times.
  void restoreModes(uint32_t mask) {
    settings_.restore = true;
    settings_.restoreMask = mask;
  }
  // -c: nothing more goes to the output (a file failed).
  void stopOutput() { outputStopped_ = true; }
  bool outputStopped() const { return outputStopped_; }

 private:
  friend class StoredFileSink;
  SinkSettings settings_;
  StoredNameCheck names_;
  bool outputStopped_ = false;
  // The files this run wrote under their names (by number), for the hard
  // links of them that come later.
  WrittenFiles written_;
  std::vector<std::string> writtenNames_;
};

}  // namespace lumex
