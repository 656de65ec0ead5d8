// Fuzz target for segmented archives as the program reads them: the index
// and its listing, the check of the frames against the index's level, then
// a test of every segment (frame checked against the index, the segment's
// single-stream archive decoded at level 1, its pieces matched to the
// files, each file's checksum) or, when the index is lost or damaged, the
// walk over the frames from the front.
//
// The input is the container after its first line, which the target puts
// in front. The bytes go into one memory file of the process (memfd),
// rewritten for each input and read through its /proc/self/fd name, so no
// file or folder is made per input. The test mode writes nothing; every
// segment starts from the level-1 model primed once per process (through
// the cache beside the program, see archive_adapter.cpp). Inputs whose
// index or frames give another level are only listed, and inputs whose
// index declares more than 1 MiB of files are skipped (their decoding
// would only be slow).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/format/segment_index.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/segmented/single_stream_codec.h"
#include "archive/single/run_context.h"
#include "archive_adapter.h"
#include "fuzz_support.h"

using namespace lumex;

namespace {

constexpr int kLevel = 1;

// The process's memory file, holding the input in hand.
const std::string& memoryArchive(const uint8_t* data, size_t size) {
  static const int fd = [] {
    const int made = memfd_create("segmented-archive", MFD_CLOEXEC);
    FUZZ_CHECK(made >= 0);
    return made;
  }();
  static const std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::string bytes(kContainerFirstLine, kContainerFirstLineSize);
  bytes.append(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return name;
}

SingleStreamCodec& codec() {
  static SingleStreamCodec made(lumex_fuzz::primedModel(kLevel),
                                {dictionaryDirectoryOf(lumex_fuzz::primingOptions()),
                                 dataPlacesOf(lumex_fuzz::primingOptions())});
  return made;
}

// What a test gave: its status and each file's result, in order.
struct Outcome {
  int status = 1;
  std::vector<std::string> results;
  bool operator==(const Outcome& o) const { return status == o.status && results == o.results; }
};

Outcome testArchive(const std::string& archive) {
  Outcome outcome;
  SegmentedEvents events;
  events.fileResult = [&outcome](const std::string& name, uint64_t size, const FileReport& file) {
    outcome.results.push_back(name + "\t" + std::to_string(size) + "\t" + resultText(file));
  };
  SegmentedSettings settings;
  settings.threads = 1;
  settings.memory = uint64_t{1} << 32;
  outcome.status = readSegmented(archive, SegmentedMode::kTest, settings, codec(), events).status;
  return outcome;
}

}  // namespace

// Before the first input: the level-1 model, primed (or loaded from the
// cache) outside every input's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(lumex_fuzz::primedModel(kLevel) != nullptr);
  codec();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& archive = memoryArchive(data, size);
  FUZZ_CHECK(isSegmentedArchive(archive));
  SegmentIndex index;
  std::string why;
  int level = -1;
  if (readSegmentIndex(archive, index, why)) {
    uint64_t total = 0;
    for (const IndexFile& f : index.files) total += f.size;
    const std::vector<std::string> lines = listingLines(archive, index);
    FUZZ_CHECK(lines.size() >= index.files.size() + 1);
    if (total > (1 << 20) || !framesAgreeWithIndexLevel(archive, index, why)) return 0;
    level = index.level;
  } else if (!levelOfFirstFrame(archive, level)) {
    return 0;
  }
  if (level != kLevel) return 0;
  const Outcome first = testArchive(archive);
#ifdef LUMEX_FUZZ_REPLAY
  // The replay tests every input twice: the second run starts from the
  // model and the words the first one handed back, and must say the same.
  FUZZ_CHECK(testArchive(archive) == first);
#else
  (void)first;
#endif
  return 0;
}
