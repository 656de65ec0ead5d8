/*
 * Reads plan files and segment headers back, and checks that a source file is still the one the
 * plan describes. A PlannedFile must be opened first, as open sets the descriptor and index that
 * read and checkWindows use. open compares size and modification time; checkWindows then compares
 * the bytes the cut search saw. Failures of a PlannedFile go into why, those of the plan file to
 * the run.
 */
#include "archive/planned_run.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "archive/format/archive_format.h"
#include "archive/format/checksum.h"
#include "archive/segmented/segment_io.h"
#include "common/open_file.h"
#include "common/printable_name.h"

namespace lumex {

// Segments count from 0, so with a count of 3 the message offers 0 to 2.
bool PlannedRun::noSegment(const std::string& name, size_t count, uint64_t k) {
  return fail(printableName(name) + ": has " + std::to_string(count) + " segments (0 to " +
              std::to_string(count - 1) + "), no segment " + std::to_string(k));
}

// Returns the offset just behind the header's terminator, or 0 when the header is malformed or
// does not end within size bytes. level stays -1 until its digit has been read; after a later
// failure, level and pieces may hold what was parsed so far.
size_t parseSegmentHeader(const uint8_t* bytes, size_t size, int& level, std::vector<PieceKey>& pieces) {
  const std::string magic = std::string(kMagicName) + " -" + kTrailerFlag;
  level = -1;
  pieces.clear();
  if (size < magic.size() + 3 || std::memcmp(bytes, magic.data(), magic.size()) != 0) return 0;
  size_t at = magic.size();
  const char digit = static_cast<char>(bytes[at]);
  if (digit < '0' || digit > '9' || bytes[at + 1] != '\r' || bytes[at + 2] != '\n') return 0;
  level = digit - '0';
  at += 3;
  while (at < size && bytes[at] != kHeaderTerminator) {
    const uint8_t* begin = bytes + at;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(begin, '\n', size - at));
    if (!end || end - begin < 4 || end[-1] != '\r') return 0;
    const std::string line(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin - 1));
    const size_t tab = line.find('\t');
    // At most 10 digits are allowed, so length cannot overflow 64 bits. Only the first tab
    // separates; later ones belong to the name.
    if (tab == std::string::npos || tab == 0 || tab > 10) return 0;
    uint64_t length = 0;
    for (size_t i = 0; i < tab; i++) {
      if (line[i] < '0' || line[i] > '9') return 0;
      length = length * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    pieces.emplace_back(line.substr(tab + 1), length, 0);
    // Skips the line and its "\r\n": for "120", a tab and "x", that is 5 + 2 bytes.
    at += line.size() + 2;
  }
  return at < size ? at + 1 : 0;
}

bool readPlanFile(PlannedRun& run, const std::string& path, ArchivePlan& plan) {
  struct stat st;
  const int fd = openForReading(AT_FDCWD, path.c_str(), 0, st);
  if (fd < 0) return run.fail(printableName(path) + ": " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so the read's error is saved first.
      const int e = errno;
      close(fd);
      return run.fail(printableName(path) + ": " + std::strerror(e));
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  std::string why;
  if (!parsePlanText(text, plan, why)) return run.fail(printableName(path) + ": " + why);
  return true;
}

std::string PlannedFile::shownName() const { return printableName(source_); }

bool PlannedFile::open(const ArchivePlan& plan, uint32_t i, std::string& why) {
  index_ = i;
  // Set before anything can fail, because shownName builds the messages from it.
  source_ = plan.sources[i];
  struct stat st;
  fd_ = openForReading(AT_FDCWD, source_.c_str(), 0, st);
  if (fd_ < 0) {
    why = shownName() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = shownName() + ": not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != plan.files[i].size || !(modifiedOf(st) == plan.metadata[i].modified)) {
    // When both size and time differ, the message names the size.
    why = shownName() + ": changed since it was planned (" +
          (static_cast<uint64_t>(st.st_size) != plan.files[i].size ? "size" : "time") + ")";
    return false;
  }
  return true;
}

// Finds changes that left size and time alone, but only within the recorded windows of this file;
// a file without windows passes unread.
bool PlannedFile::checkWindows(const ArchivePlan& plan, std::string& why) const {
  std::vector<uint8_t> bytes;
  for (const PlanWindow& w : plan.windows) {
    if (w.file != index_) continue;
    bytes.resize(static_cast<size_t>(w.length));
    if (!read(w.offset, bytes.data(), bytes.size(), why)) return false;
    if (checksumOf(bytes.data(), bytes.size()) != w.checksum) {
      why = shownName() + ": changed since it was planned (bytes at " + std::to_string(w.offset) + ")";
      return false;
    }
  }
  return true;
}

bool PlannedFile::read(uint64_t offset, uint8_t* out, size_t n, std::string& why) const {
  if (segmented::readAt(fd_, offset, out, n)) return true;
  why = shownName() + ": " + std::strerror(errno);
  return false;
}

}  // namespace lumex
