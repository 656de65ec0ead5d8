/*
 * Writes and parses the text lines at the front of an archive. On creation, writeHeaderLine
 * measures a file through openForReading and adds it to the caller's running total. On reading,
 * readLine supplies the lines that parseSize and parseName take apart. parseName's result points
 * into the line it was given, so a name from readLine's static buffer must be copied before the
 * next readLine call.
 */
#include "archive/archive_header.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace lumex {

namespace {
char lineBuffer[kLineBufferSize];
}

const char* readLine(FILE* stream) {
  int length = 0;
  for (;;) {
    int c = getc(stream);
    // Characters gathered before the end of the stream are discarded, so a last line without LF is
    // not returned.
    if (c == EOF || c == kHeaderTerminator) return nullptr;
    if (c == '\r') continue;
    if (c == '\n') break;
    if (length >= kLineBufferSize - 1) break;  // cut: this character is dropped
    lineBuffer[length++] = static_cast<char>(c);
  }
  lineBuffer[length] = '\0';
  return lineBuffer;
}

int32_t parseSize(const char* line) {
  const char* p = line;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    // Growth stops once the limit is passed: at most 2147483647 * 10 + 9 = 21474836479, which fits
    // 64 bits and still saturates below.
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const char* parseName(const char* line) {
  const char* tab = std::strchr(line, '\t');
  return tab ? tab + 1 : "";
}

bool isMagicLine(const char* line) { return line && std::strncmp(line, "lumex -", 7) == 0; }

int levelOfMagicLine(const char* line) {
  size_t n = std::strlen(line);
  int c = n ? static_cast<unsigned char>(line[n - 1]) : 0;
  return (c >= '0' && c <= '9') ? c - '0' : 4;
}

FILE* openForReading(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return nullptr;
  struct stat st;
  // On POSIX systems fopen can open a directory for reading, so the type is checked afterwards.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    // Set after fclose, which may change errno itself.
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

bool writeHeaderLine(FILE* archive, const char* name, int32_t& sizeTotal) {
  FILE* f = openForReading(name);
  if (!f) {
    std::fflush(stdout);
    std::perror(name);
    return false;
  }
  fseeko(f, 0, SEEK_END);
  const int64_t size = ftello(f);
  std::fclose(f);
  const int64_t total = int64_t{sizeTotal} + size;
  // A failed ftello gives -1 and ends the run here too.
  if (size < 0 || total > INT32_MAX) {
    std::fputs("File sizes must total less than 2 gigabytes\n", stderr);
    std::fputs("-1\tError: over 2 GB\r\n", archive);
    std::fclose(archive);
    std::exit(1);
  }
  sizeTotal = static_cast<int32_t>(total);
  std::fprintf(archive, "%ld\t%s\r\n", static_cast<long>(size), name);
  return true;
}

}  // namespace lumex
