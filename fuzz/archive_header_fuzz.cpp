// Fuzz target for the archive header reader and the name rules: readLine
// with its LineInfo, parseSize, parseName, headerLineDamage, the magic-line
// rules, the stored-name checks and the printable form of names, on
// arbitrary bytes.
//
// Input: the bytes of a header as it would be read from an archive. A
// reference splitter cuts the same bytes into lines (LF ends a line, CR is
// dropped, 0x1A or the end ends the list; a line of more than 511
// characters is kept to its first 511 and flagged, and its rest up to the
// LF is skipped), and readLine must give exactly those lines. For each:
//   - parseSize agrees with a plain saturating atol;
//   - parseName points into the line, after its first TAB (or is "");
//   - headerLineDamage reports exactly the over-long lines, the negative
//     sizes and the running totals past 2^31 - 1;
//   - the magic level is 0..9;
//   - the name's printable form holds no control byte;
//   - a name the header can carry (unstorableReason and headerLineFits,
//     checked against their own reference) survives a write and a read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format/archive_header.h"
#include "archive/files/confined_path.h"
#include "archive/files/names_to_store.h"
#include "fuzz_support.h"
#include "common/printable_name.h"

using namespace lumex;

namespace {

constexpr size_t kMaxLine = kLineBufferSize - 1;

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

struct ReferenceLine {
  std::string text;  // at most 511 bytes, NULs included
  bool tooLong = false;
};

std::vector<ReferenceLine> referenceLines(const uint8_t* data, size_t size) {
  std::vector<ReferenceLine> lines;
  ReferenceLine current;
  for (size_t i = 0;; i++) {
    if (i == size || data[i] == 0x1A) {
      if (current.tooLong) lines.push_back(current);  // a cut line still counts
      return lines;
    }
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.push_back(current);
      current = ReferenceLine();
    } else if (c == '\r' || current.tooLong) {
    } else if (current.text.size() == kMaxLine) {
      current.tooLong = true;
    } else {
      current.text.push_back(c);
    }
  }
}

const char* referenceUnstorable(const std::string& name) {
  if (name.find_first_of(std::string("\r\n\x1a\0", 4)) != std::string::npos) return "byte";
  if (name.size() > kMaxLine) return "long";
  return nullptr;
}

void checkPrintable(const std::string& name) {
  const std::string shown = printableName(name);
  for (unsigned char c : shown) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  for (size_t i = 0; i + 1 < shown.size(); i++) {  // no C1 control as UTF-8
    const unsigned char next = static_cast<unsigned char>(shown[i + 1]);
    FUZZ_CHECK(!(static_cast<unsigned char>(shown[i]) == 0xC2 && next >= 0x80 && next <= 0x9F));
  }
  // Names without control bytes or backslashes are shown as they are when
  // they are ASCII.
  bool plain = true;
  for (unsigned char c : name) plain = plain && c >= 0x20 && c < 0x7F && c != '\\';
  if (plain) FUZZ_CHECK(shown == name);
}

void roundTrip(const std::string& name, int32_t size) {
  const bool storable = referenceUnstorable(name) == nullptr;
  FUZZ_CHECK((unstorableReason(name) == nullptr) == storable);
  if (!storable) return;
  const std::string line = std::to_string(size) + "\t" + name;
  FUZZ_CHECK(headerLineFits(size, name.c_str()) == (line.size() <= kMaxLine));
  if (line.size() > kMaxLine) return;
  const std::string text = line + "\r\n\x1a";
  FILE* f = lumex_fuzz::memoryFileWith(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  LineBuffer buffer;
  LineInfo info;
  const char* back = readLine(f, buffer, &info);
  FUZZ_CHECK(back != nullptr && !info.tooLong && info.length == line.size());
  FUZZ_CHECK(parseSize(back) == size);
  FUZZ_CHECK(name == parseName(back));
  FUZZ_CHECK(readLine(f, buffer) == nullptr);  // the terminator ends the list
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ReferenceLine> expected = referenceLines(data, size);
  FILE* f = lumex_fuzz::memoryFileWith(data, size);
  size_t index = 0;
  int64_t total = 0;
  LineBuffer buffer;
  LineInfo info;
  while (const char* line = readLine(f, buffer, &info)) {
    FUZZ_CHECK(index < expected.size());
    const ReferenceLine& ref = expected[index++];
    FUZZ_CHECK(info.length == ref.text.size() && info.tooLong == ref.tooLong);
    FUZZ_CHECK(std::memcmp(line, ref.text.data(), ref.text.size()) == 0 && line[info.length] == '\0');

    bool tooLarge = false;
    const int32_t lineSize = parseSize(line, &tooLarge);
    FUZZ_CHECK(lineSize == referenceSize(line));
    FUZZ_CHECK(!tooLarge || lineSize == INT32_MAX);
    FUZZ_CHECK(headerLineDamage(info, lineSize, 0, tooLarge) != nullptr || !tooLarge);
    const char* name = parseName(line);
    const char* tab = std::strchr(line, '\t');
    FUZZ_CHECK(tab ? name == tab + 1 : *name == '\0');
    total += lineSize;
    const bool damaged = info.tooLong || lineSize < 0 || total > kMaxStreamBytes;
    FUZZ_CHECK((headerLineDamage(info, lineSize, total) != nullptr) == damaged);

    const int level = levelOfMagicLine(line);
    FUZZ_CHECK(level >= 0 && level <= 9);
    FUZZ_CHECK(isMagicLine(line) == (std::strncmp(line, "lumex -", 7) == 0));
    FUZZ_CHECK(isFlaggedMagicLine(line) ==
               (isMagicLine(line) && std::strlen(line) == 9 && line[7] == kTrailerFlag));

    const std::string stored = name;
    checkPrintable(stored);
    const NameProblem problem = checkStoredName(stored.c_str());
    FUZZ_CHECK(problem != NameProblem::kEmpty || stored.empty());
    FUZZ_CHECK(problem != NameProblem::kAbsolute || stored[0] == '/');
    if (problem != NameProblem::kNone) FUZZ_CHECK(describeNameProblem(problem) != nullptr);
    roundTrip(stored, lineSize);  // reads with a buffer of its own
    FUZZ_CHECK(std::memcmp(line, ref.text.data(), ref.text.size()) == 0);
  }
  FUZZ_CHECK(index == expected.size());
  std::fclose(f);
  // The whole input as one name.
  const std::string whole(reinterpret_cast<const char*>(data), size);
  roundTrip(whole, static_cast<int32_t>(size));
  checkPrintable(whole);
  return 0;
}
