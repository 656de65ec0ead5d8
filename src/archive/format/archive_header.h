// The archive's readable header: the magic line, one line per stored file
// ("size TAB name CR LF") and the terminator byte 0x1A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/format/archive_format.h"
#include "common/limits.h"

namespace lumex {

constexpr int kLineBufferSize = kMaxNameBytes + 1;

// How the last line read ended, for readers that must tell a whole line
// from one that was too long.
struct LineInfo {
  bool tooLong = false;  // more than 511 characters; the rest was skipped
  size_t length = 0;     // characters stored, NULs included
};

// The caller's room for one line read by readLine.
struct LineBuffer {
  char text[kLineBufferSize];
};

// A file line of the header: the stored name and the size it gives.
struct HeaderEntry {
  std::string name;
  int32_t size = 0;
};

// Reads one line into buffer: CR is dropped, LF ends the line, 0x1A or the
// end of the stream gives no line at all (nullptr). A line of more than 511
// characters comes back cut to its first 511, with info->tooLong set; the
// rest of it, up to its LF, is skipped, so it can never pass for a line of
// its own. With skipLimit >= 0 at most that many bytes of the rest are
// skipped, so that a stream without line ends (/dev/zero) cannot hold the
// reader: a caller that passes a limit reads no further line after a
// too-long one. The returned text (buffer.text) is valid until the buffer's
// next use.
const char* readLine(FILE* stream, LineBuffer& buffer, LineInfo* info = nullptr, long skipLimit = -1);

// Header bytes in memory, read from at onwards (a segment's archive).
struct HeaderBytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};
// The same over bytes in memory; the end of the bytes is the end of the
// stream.
const char* readLine(HeaderBytes& in, LineBuffer& buffer, LineInfo* info = nullptr, long skipLimit = -1);

// The leading decimal number of a header line, read as atol does with a
// 32-bit long (leading blanks, optional sign, digits; none gives 0),
// saturating at the 32-bit limits instead of overflowing; tooLarge, when
// given, is set when the number is 2^31 or more (a size no file line may
// hold).
int32_t parseSize(const char* line, bool* tooLarge = nullptr);

// The name of a header line: everything after the first TAB, "" without one.
const char* parseName(const char* line);

// Why a file line read back cannot be taken, or nullptr when it can: a line
// longer than 511 characters, a negative size, a size of 2^31 or more
// (sizeTooLarge, from parseSize), or a running total (sizes up to and
// including this line's) past kMaxStreamBytes.
const char* headerLineDamage(const LineInfo& info, int32_t size, int64_t sizeTotal, bool sizeTooLarge = false);

// True when the first line of an archive starts "lumex -".
bool isMagicLine(const char* line);
// True for a magic line with the flag: "lumex -c" and one level character.
bool isFlaggedMagicLine(const char* line);
// The level a magic line declares: its last character less '0', 4 when that
// is not a digit.
int levelOfMagicLine(const char* line);

// Opens an archive for reading without blocking (a FIFO does not hold the
// run) and takes it only when it is a regular file: nullptr with errno set
// when it cannot be opened, nullptr with notRegular set when it is no
// regular file.
FILE* openArchiveForReading(const char* name, bool& notRegular);

// Writes the header line of a file of size bytes under name, adding its
// size to sizeTotal; true when the line was written. A file whose line
// would be too long to read back whole is reported (source names it) and
// left out; passing the 2 GB total writes the error line and ends the run
// (RunFailure).
bool writeHeaderLineOfSize(FILE* archive, const char* name, int64_t size, int32_t& sizeTotal, const char* source);

}  // namespace lumex
