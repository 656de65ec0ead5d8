/*
 * Reads and writes the text lines at the head of an archive. Both readLine overloads run the same
 * loop over a stream or a memory buffer, and its text goes on to parseSize and parseName. The
 * caller adds up the sizes and passes them with the line's LineInfo to headerLineDamage, which
 * names the reason to refuse the line. On the writing side, writeHeaderLineOfSize keeps the
 * running total under the same limit that headerLineDamage checks.
 */
#include "archive/format/archive_header.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/report/run_failure.h"
#include "common/run_messages.h"
#include "archive/format/name_rules.h"
#include "common/printable_name.h"
#include "common/regular_file.h"

namespace lumex {

namespace {

// The bytes a header line is read from: a stream, or bytes in memory.
struct StreamBytes {
  FILE* stream;
  int get() { return getc(stream); }
  void unget(int c) { ungetc(c, stream); }
};

struct BufferBytes {
  // A reference, so although readLineFrom takes its source by value, the caller's position moves
  // on and the next call starts at the following line.
  HeaderBytes& in;
  int get() { return in.at < in.size ? in.data[in.at++] : EOF; }
  void unget(int c) {
    // get() does not advance at the end of the bytes, so stepping back for EOF would give the last
    // real byte again.
    if (c != EOF && in.at > 0) in.at--;
  }
};

template <class Bytes>
const char* readLineFrom(Bytes in, LineBuffer& buffer, LineInfo* info, long skipLimit) {
  char* const lineBuffer = buffer.text;
  int length = 0;
  bool tooLong = false;
  long skipped = 0;
  for (;;) {
    if (tooLong && skipLimit >= 0 && skipped++ >= skipLimit) break;
    int c = in.get();
    if (c == EOF || c == kHeaderTerminator) {
      // An unfinished line before the end is dropped too; info is left unset and the buffer
      // without its closing NUL.
      if (!tooLong) return nullptr;
      in.unget(c);  // the end is seen again by the next call
      break;
    }
    if (c == '\n') break;
    if (c == '\r' || tooLong) continue;
    if (length >= kLineBufferSize - 1) {
      tooLong = true;
      continue;
    }
    lineBuffer[length++] = static_cast<char>(c);
  }
  lineBuffer[length] = '\0';
  if (info) {
    info->tooLong = tooLong;
    info->length = static_cast<size_t>(length);
  }
  return lineBuffer;
}

}  // namespace

const char* readLine(FILE* stream, LineBuffer& buffer, LineInfo* info, long skipLimit) {
  return readLineFrom(StreamBytes{stream}, buffer, info, skipLimit);
}

const char* readLine(HeaderBytes& in, LineBuffer& buffer, LineInfo* info, long skipLimit) {
  return readLineFrom(BufferBytes{in}, buffer, info, skipLimit);
}

int32_t parseSize(const char* line, bool* tooLarge) {
  const char* p = line;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    // Stops growing once past INT32_MAX, so no run of digits overflows 64 bits: "99999999999"
    // stays at 9999999999 while its last digit is still consumed.
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  // The flag tells a real 2147483647 from a larger number, since both return INT32_MAX.
  if (tooLarge) *tooLarge = value > INT32_MAX;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const char* parseName(const char* line) {
  const char* tab = std::strchr(line, '\t');
  return tab ? tab + 1 : "";
}

const char* headerLineDamage(const LineInfo& info, int32_t size, int64_t sizeTotal, bool sizeTooLarge) {
  if (info.tooLong) return "a line longer than 511 bytes";
  if (size < 0) return "a negative file size";
  if (sizeTooLarge) return "a file size of 2 gigabytes or more";
  if (sizeTotal > kMaxStreamBytes) return "file sizes totalling 2 gigabytes or more";
  return nullptr;
}

bool isMagicLine(const char* line) { return line && std::strncmp(line, "lumex -", 7) == 0; }

bool isFlaggedMagicLine(const char* line) {
  // The checks run left to right and stop at the first NUL, so a bare "lumex -" is not read past
  // its end.
  return isMagicLine(line) && line[7] == kTrailerFlag && line[8] != '\0' && line[9] == '\0';
}

int levelOfMagicLine(const char* line) {
  size_t n = std::strlen(line);
  int c = n ? static_cast<unsigned char>(line[n - 1]) : 0;
  return (c >= '0' && c <= '9') ? c - '0' : 4;
}

FILE* openArchiveForReading(const char* name, bool& notRegular) { return openRegularFile(name, &notRegular); }

bool writeHeaderLineOfSize(FILE* archive, const char* name, int64_t size, int32_t& sizeTotal, const char* source) {
  if (!headerLineFits(size, name)) {
    reportName(source, "a name this long cannot be stored in the archive header, left out");
    return false;
  }
  // Added in 64 bits, as two sizes that each fit 32 bits can have a sum that does not.
  const int64_t total = int64_t{sizeTotal} + size;
  if (size < 0 || total > kMaxStreamBytes) {
    error("File sizes must total less than 2 gigabytes\n");
    // Read back, this line parses as size -1, which headerLineDamage refuses. It must be written
    // before failRun ends the run.
    std::fputs("-1\tError: over 2 GB\r\n", archive);
    failRun();
  }
  sizeTotal = static_cast<int32_t>(total);
  std::fprintf(archive, "%ld\t%s\r\n", static_cast<long>(size), name);
  return true;
}

}  // namespace lumex
