/*
 * Codes and decodes one segment as a complete single-stream archive held in memory. Encoding and
 * decoding both copy their input into strings, run the in-memory archiver with options built
 * around one shared model, and copy the result out only when the run's status is kOk. Each call
 * has its own observer, which gathers the run's faults into the error text and turns its per-file
 * passes into one rising byte count. Reading the piece names needs neither the model nor a decode,
 * as it parses only the header lines.
 */
#include "archive/single_stream_codec.h"

#include <cstdio>
#include <utility>

#include "archive/archive_header.h"
#include "archive/memory_files.h"

namespace lumex {

namespace {

// Collects what a segment's run says: its faults become the codec's error,
// its per-file passes the segment's progress.
class SegmentObserver : public RunObserver {
 public:
  // Keeps a reference to the callback, so the callback must outlive the observer.
  explicit SegmentObserver(const SegmentProgressFn& progress) : progress_(progress) {}
  void message(Severity severity, const std::string& text) override {
    if (severity == Severity::kNote) return;
    if (!error.empty() && error.back() != '\n') error += ' ';
    error += text;
  }
  void fileStarted(const std::string&, int64_t size) override {
    size_ = static_cast<uint64_t>(size);
    passes_ = 0;
  }
  // A file takes one or two passes (a transform's check, then the coding):
  // each counts as half of it, and the figure only grows.
  void progress(int64_t done, int64_t total) override {
    // A report of zero bytes done marks the start of a pass. For a file of 1000 bytes, halfway
    // through the first pass gives (0 + 0.5) / 2, so 250 bytes; halfway through the second gives
    // (1 + 0.5) / 2, so 750.
    if (done == 0) passes_++;
    if (total <= 0 || !progress_) return;
    const double part = (static_cast<double>(passes_ > 0 ? passes_ - 1 : 0) +
                         static_cast<double>(done) / static_cast<double>(total)) / 2;
    // The cap at 1 keeps a file with more than two passes from counting beyond its own size.
    report(finished_ + static_cast<uint64_t>(static_cast<double>(size_) * (part < 1 ? part : 1)));
  }
  void fileResult(const FileReport& file) override {
    // Adds the full size whatever the passes reached, so a file coded in a single pass jumps here
    // from half to whole.
    finished_ += static_cast<uint64_t>(file.size);
    report(finished_);
  }
  std::string error;

 private:
  void report(uint64_t bytes) {
    // Drops repeats and steps back, so the callback sees strictly rising figures; an empty
    // callback is never called.
    if (bytes <= reported_ || !progress_) return;
    reported_ = bytes;
    progress_(bytes);
  }
  const SegmentProgressFn& progress_;
  uint64_t finished_ = 0, reported_ = 0, size_ = 0;
  int passes_ = 0;
};

// Falls back to the given text when the run failed without reporting a fault, so a failure always
// carries a reason.
std::string trimmed(std::string text, const char* otherwise) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? otherwise : text;
}

}  // namespace

SingleStreamCodec::SingleStreamCodec(std::shared_ptr<const PrimedModel> model, const ArchiveOptions& settings)
    : model_(std::move(model)),
      dataDirectories_(settings.dataDirectories),
      dataDirectoryRole_(settings.dataDirectoryRole) {}

MemoryOptions SingleStreamCodec::options() const {
  MemoryOptions o;
  // The level comes from the model itself, so the two cannot disagree; the model must not be null.
  o.level = model_->level();
  o.model = model_;
  o.dataDirectories = dataDirectories_;
  o.dataDirectoryRole = dataDirectoryRole_;
  return o;
}

bool SingleStreamCodec::encode(const std::vector<PieceData>& pieces, std::vector<uint8_t>& archive,
                               std::string& error, const SegmentProgressFn& progress) {
  std::vector<MemoryFile> files;
  files.reserve(pieces.size());
  for (const PieceData& piece : pieces) {
    files.push_back({piece.name, std::string(piece.bytes.begin(), piece.bytes.end())});
  }
  SegmentObserver observer(progress);
  MemoryOptions o = options();
  o.observer = &observer;
  std::string bytes;
  const RunReport report = createInMemory(files, bytes, o);
  if (report.status != RunStatus::kOk) {
    error = trimmed(observer.error, "the segment could not be coded");
    return false;
  }
  // Reached only on success: after a failure the caller's archive keeps its former content.
  archive.assign(bytes.begin(), bytes.end());
  return true;
}

bool SingleStreamCodec::decode(const uint8_t* archive, size_t size, std::vector<PieceData>& pieces,
                               std::string& error, const SegmentProgressFn& progress) {
  const std::string bytes(reinterpret_cast<const char*>(archive), size);
  std::vector<MemoryFile> files;
  SegmentObserver observer(progress);
  MemoryOptions o = options();
  o.observer = &observer;
  const RunReport report = extractInMemory(bytes, files, o);
  if (report.status != RunStatus::kOk) {
    error = trimmed(observer.error, "the segment does not verify");
    return false;
  }
  pieces.clear();
  pieces.reserve(files.size());
  for (MemoryFile& file : files) {
    pieces.push_back({std::move(file.name), std::vector<uint8_t>(file.bytes.begin(), file.bytes.end())});
  }
  return true;
}

// The names of the header's file lines, read as the archive reader reads
// them, up to the 0x1A or as far as the bytes go.
bool SingleStreamCodec::pieceNames(const uint8_t* archive, size_t size, std::vector<std::string>& names) {
  // Cleared first, so a false return leaves no names; true with an empty list means the first line
  // matched but no file lines followed.
  names.clear();
  FILE* header = memoryFile(std::string(reinterpret_cast<const char*>(archive), size));
  if (!header) return false;
  LineBuffer buffer;
  const bool magic = isMagicLine(readLine(header, buffer, nullptr, 0));
  if (magic) {
    while (const char* line = readLine(header, buffer, nullptr, 0)) names.push_back(parseName(line));
  }
  std::fclose(header);
  return magic;
}

}  // namespace lumex
