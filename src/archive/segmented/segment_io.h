// What the segmented writer and readers share: their messages and
// results through the events, exact reads and writes at an offset, a job's
// progress into the run's total, the thread count, and the archive opened
// for reading with its index.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/files/temporary_files.h"
#include "archive/segmented/memory_bound.h"
#include "archive/segmented/segmented_archive.h"
#include "common/open_file.h"
#include "common/printable_name.h"

namespace lumex {
namespace segmented {

// Every file that exists only while this run works on it is watched here,
// so that an interrupt removes it (the archive being made, a file being
// extracted).
using WatchedTemporary = TemporaryFileWatch;

inline std::string shown(const std::string& name) { return printableName(name); }

inline void say(const SegmentedEvents& events, const std::string& text, ErrorCode code = ErrorCode::kOther) {
  if (events.message) events.message(text, code);
}

inline void result(const SegmentedEvents& events, const std::string& name, uint64_t size, const FileReport& file) {
  if (events.fileResult) events.fileResult(name, size, file);
}

// Reads exactly n bytes at offset; false on a short read or an error.
inline bool readAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

inline bool writeAt(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// Reports a codec's progress within one job to the run's total as deltas,
// and the rest of the job's bytes once it ends, so the sum comes out exact.
class JobProgress {
 public:
  JobProgress(RunProgress* total, uint64_t bytes) : total_(total), bytes_(bytes) {}
  ~JobProgress() { report(bytes_); }
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;
  SegmentProgressFn callback() {
    if (!total_) return SegmentProgressFn();
    return [this](uint64_t done) { report(done); };
  }

 private:
  void report(uint64_t done) {
    done = std::min(done, bytes_);
    if (total_ && done > reported_) {
      total_->add(done - reported_);
      reported_ = done;
    }
  }
  RunProgress* total_;
  uint64_t bytes_;
  uint64_t reported_ = 0;
};

// segmentWork: the most bytes one segment's job holds (see chooseThreads).
inline unsigned threadsFor(const SegmentedSettings& settings, int level, size_t segments, uint64_t segmentWork,
                    const SegmentedEvents& events) {
  uint64_t available = settings.memory;
  const bool known = available > 0 || readMemAvailable(&available);
  const ThreadChoice choice = chooseThreads(settings.threads, std::thread::hardware_concurrency(), known, available,
                                            level, segments, segmentWork);
  if (!choice.note.empty()) say(events, choice.note, ErrorCode::kNone);
  return choice.threads;
}

// The bytes segments finished out of order may hold while they wait (the
// same memory figure threadsFor went by).
inline uint64_t waitingBudgetFor(const SegmentedSettings& settings, int level, unsigned threads,
                                 uint64_t segmentWork) {
  uint64_t available = settings.memory;
  const bool known = available > 0 || readMemAvailable(&available);
  return waitingBudget(known, available, level, threads, segmentWork);
}

inline std::atomic<bool>& cancelFlag(const SegmentedEvents& events, std::atomic<bool>& own) {
  return events.cancel ? *events.cancel : own;
}

// An archive opened for reading: its descriptor and size.
struct OpenArchive {
  int fd = -1;
  uint64_t size = 0;
  ~OpenArchive() {
    if (fd >= 0) close(fd);
  }
  bool open(const std::string& name, std::string& why) {
    struct stat st;
    fd = openForReading(AT_FDCWD, name.c_str(), 0, st);
    if (fd < 0) {
      why = shown(name) + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      why = shown(name) + ": not a regular file";
      return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
};

// The index whose footer ends at `end`; false with the reason.
inline bool parseIndexEndingAt(int fd, uint64_t end, SegmentIndex& index, std::string& why) {
  uint8_t footer[kIndexFooterSize];
  if (end < kContainerFirstLineSize + kIndexFooterSize || !readAt(fd, end - kIndexFooterSize, footer, sizeof footer)) {
    why = "no index footer";
    return false;
  }
  const uint64_t need = indexTailSize(footer, end);
  if (need == 0) {
    why = "no index footer";
    return false;
  }
  std::vector<uint8_t> tail(static_cast<size_t>(need));
  if (!readAt(fd, end - need, tail.data(), tail.size())) {
    why = std::strerror(errno);
    return false;
  }
  const char* reason = nullptr;
  if (!parseIndex(tail.data(), tail.size(), end, &index, &reason)) {
    why = reason ? reason : "damaged";
    return false;
  }
  // lumex writes no hard link into a segmented archive, and its readers
  // do not restore one yet (a file without pieces).
  for (const IndexFile& f : index.files) {
    if (f.metadata.hardLinkOf != 0) {
      why = "a hard link stored without pieces, which this version does not read";
      return false;
    }
  }
  return true;
}

// Where the last complete index before `before` ends, searched backwards
// for its footer's magic; 0 when there is none. An addition that did not
// finish leaves its segments (and perhaps part of its index) after the
// index of the archive as it was, which stays whole.
inline uint64_t lastCompleteIndexEnd(int fd, uint64_t before, SegmentIndex& index) {
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kMagic = sizeof(kIndexMagic) - 1;
  std::vector<uint8_t> block(kBlock + kMagic);
  uint64_t high = before;  // the search covers magics ending at or before high
  const uint64_t low = kContainerFirstLineSize + kIndexFooterSize - kMagic;
  while (high >= low + kMagic) {
    const uint64_t from = high - low > kBlock ? high - kBlock : low;
    const size_t n = static_cast<size_t>(high - from);
    if (!readAt(fd, from, block.data(), n)) return 0;
    for (size_t at = n - kMagic + 1; at-- > 0;) {
      if (std::memcmp(block.data() + at, kIndexMagic, kMagic) != 0) continue;
      std::string why;
      const uint64_t end = from + at + kMagic;
      if (parseIndexEndingAt(fd, end, index, why)) return end;
    }
    if (from == low) break;
    high = from + kMagic - 1;
  }
  return 0;
}

// The index of the archive. When the file does not end with a footer of
// an index that checks, the last complete index before its end is taken
// and in.size cut to it; *unfinished then tells the bytes left out.
inline bool parseIndexOf(OpenArchive& in, SegmentIndex& index, std::string& why, uint64_t* unfinished = nullptr) {
  if (unfinished) *unfinished = 0;
  uint8_t first[kContainerFirstLineSize];
  if (in.size < kContainerFirstLineSize || !readAt(in.fd, 0, first, sizeof first) ||
      !isContainer(first, sizeof first)) {
    why = "not a segmented archive";
    return false;
  }
  if (parseIndexEndingAt(in.fd, in.size, index, why)) return true;
  const uint64_t end = lastCompleteIndexEnd(in.fd, in.size, index);
  if (end == 0) return false;
  if (unfinished) *unfinished = in.size - end;
  in.size = end;
  return true;
}

// The words for bytes an unfinished addition left after the last index.
inline std::string unfinishedNote(const std::string& archive, uint64_t bytes) {
  return shown(archive) + ": the last " + std::to_string(bytes) +
         " bytes are an addition that did not finish; the archive is read as it was before it";
}

}  // namespace segmented
}  // namespace lumex
