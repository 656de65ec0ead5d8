// Fuzz target for the archive header reader: readLine, parseSize,
// parseName and the magic-line rules on arbitrary bytes, plus the header
// line round trip for names the header can carry.
//
// Input: the bytes of a header as it would be read from an archive. The
// target reads lines until readLine gives none and checks every line:
//   - a line holds at most 511 bytes, no CR, no LF and no NUL-cut surprises;
//   - parseSize agrees with a plain saturating atol;
//   - parseName points into the line, after its first TAB (or is "");
//   - the magic level is 0..9.
// Then each line's name, written as a header line with any size and read
// back, must come back unchanged when the header can carry it (no CR, LF,
// 0x1A or NUL, and the whole line fits 511 bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_header.h"
#include "fuzz_support.h"

using namespace lumex;

namespace {

// atol with a 32-bit long, saturating at the limits.
int32_t referenceSize(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > int64_t{1} << 40) v = int64_t{1} << 40;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}


void checkLine(const char* line) {
  const size_t n = std::strlen(line);
  FUZZ_CHECK(n <= static_cast<size_t>(kLineBufferSize - 1));
  FUZZ_CHECK(std::memchr(line, '\r', n) == nullptr && std::memchr(line, '\n', n) == nullptr);
  FUZZ_CHECK(parseSize(line) == referenceSize(line));
  const char* name = parseName(line);
  const char* tab = std::strchr(line, '\t');
  if (tab) {
    FUZZ_CHECK(name == tab + 1);
  } else {
    FUZZ_CHECK(*name == '\0');
  }
  const int level = levelOfMagicLine(line);
  FUZZ_CHECK(level >= 0 && level <= 9);
  FUZZ_CHECK(isMagicLine(line) == (std::strncmp(line, "lumex -", 7) == 0));
}

bool headerCanCarry(const std::string& name, long size) {
  if (name.find_first_of(std::string("\r\n\x1a\0", 4)) != std::string::npos) return false;
  const std::string line = std::to_string(size) + "\t" + name;
  return line.size() <= static_cast<size_t>(kLineBufferSize - 1);
}

void roundTrip(const std::string& name, int32_t size) {
  if (!headerCanCarry(name, size)) return;
  const std::string text = std::to_string(size) + "\t" + name + "\r\n\x1a";
  FILE* f = lumex_fuzz::memoryFileWith(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const char* line = readLine(f);
  FUZZ_CHECK(line != nullptr);
  FUZZ_CHECK(parseSize(line) == size);
  FUZZ_CHECK(name == parseName(line));
  FUZZ_CHECK(readLine(f) == nullptr);  // the terminator ends the list
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = lumex_fuzz::memoryFileWith(data, size);
  int lines = 0;
  while (const char* line = readLine(f)) {
    checkLine(line);
    const std::string name = parseName(line);
    const int32_t sz = parseSize(line);
    roundTrip(name, sz);
    if (++lines > static_cast<int>(size) + 1) std::abort();  // every line consumes a byte
  }
  std::fclose(f);
  // The whole input as one name.
  roundTrip(std::string(reinterpret_cast<const char*>(data), size), static_cast<int32_t>(size));
  return 0;
}
