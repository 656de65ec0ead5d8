// Progress of long per-file operations, drawn only when standard output is
// a terminal: after the file's line ("size TAB name: ") one self-overwriting
// part with the percentage of the pass, its speed (of the file's own bytes,
// 1000-based: kB/s, MB/s) and the time left. In a
// pipe or a file nothing is drawn.
#pragma once

#include <cstdint>

namespace lumex {

// The program has printed the line of a file of the given size and name;
// the column after it decides how much of the progress part fits.
void startFileProgress(int32_t size, const char* name);

// Called for every byte i of a pass of n bytes over the file (i counts from
// 0, a new pass starts at 0). Cheap per byte: the clock is read only every
// 4096 bytes, and the part is redrawn a few times a second. At the pass's
// last byte the part is erased, so the result text lands where it began.
void showProgress(int32_t i, int32_t n);

// A remark was printed on the file's line (a transformed file's "-> n
// (text) " before its second pass): the next pass draws after it.
void progressAfterRemark(const char* remark);

}  // namespace lumex
