// The one place where the whole-archive fuzz target meets the driver. It
// runs `lumex ARCHIVE` (extract or compare every stored file) through the
// driver's entry point in a fresh directory per input, the way a user
// would. Every run makes its own Model and Transform, so nothing carries
// over from one input to the next. When the driver's entry point changes,
// only this adapter changes.
#pragma once

#include <cstdint>
#include <string>

namespace lumex_fuzz {

// What the header of an archive declares, read as the driver reads it.
struct DeclaredHeader {
  int64_t total = 0;     // the sum of the positive sizes
  bool damaged = false;  // a line the driver reports as a damaged header
};
DeclaredHeader declaredHeader(const std::string& archive);

// Extracts the archive whose bytes are given, in a fresh working directory
// holding only the archive and the training file (a link to the copy beside
// the program). Returns the driver's exit status.
int extractArchive(const std::string& archive);

}  // namespace lumex_fuzz
