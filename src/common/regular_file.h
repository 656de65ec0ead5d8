// Opening a data file by name without ever blocking: a FIFO, a device or a
// folder planted under the name of a dictionary, the training file or an
// archive is refused instead of read (or waited on).
#pragma once

#include <cstdio>

namespace lumex {

// Opens path for reading when it is a regular file. Returns nullptr with
// errno set when it cannot be opened; when it exists but is not a regular
// file, nullptr with *notRegular set (when given) and errno EINVAL.
FILE* openRegularFile(const char* path, bool* notRegular = nullptr);

}  // namespace lumex
