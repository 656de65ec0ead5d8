// The archive's readable header: the magic line, one line per stored file
// ("size TAB name CR LF") and the terminator byte 0x1A.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

constexpr int kHeaderTerminator = 0x1A;
constexpr int kLineBufferSize = 512;

// Reads one line into a shared 512-byte buffer: CR is dropped, LF ends the
// line, 0x1A or the end of the stream gives no line at all (nullptr). After
// 511 stored characters the line is cut: the character read at that point
// is dropped and the rest comes back as the next line. The returned text is
// valid until the next call.
const char* readLine(FILE* stream);

// The leading decimal number of a header line, read as atol does with a
// 32-bit long (leading blanks, optional sign, digits; none gives 0),
// saturating at the 32-bit limits instead of overflowing.
int32_t parseSize(const char* line);

// The name of a header line: everything after the first TAB, "" without one.
const char* parseName(const char* line);

// True when the first line of an archive starts "lumex -".
bool isMagicLine(const char* line);
// The level a magic line declares: its last character less '0', 4 when that
// is not a digit.
int levelOfMagicLine(const char* line);

// Opens name for reading like fopen(name, "rb"), but refuses directories
// (errno EISDIR), which cannot be archived.
FILE* openForReading(const char* name);

// Measures the named file and writes its header line, adding its size to
// sizeTotal. A file that cannot be opened is reported and left out (false);
// passing the 2 GB total ends the run.
bool writeHeaderLine(FILE* archive, const char* name, int32_t& sizeTotal);

}  // namespace lumex
