// The one way a file is opened for reading by name: without blocking on a
// FIFO or a device (O_NONBLOCK, dropped again once open), never inherited
// by a child (O_CLOEXEC), never taking a terminal (O_NOCTTY), looked at
// through the open descriptor (fstat), and with errno kept through every
// clean-up. Each caller then says what it accepts (a regular file, the
// file it gathered, no folder).
#pragma once

#include <sys/stat.h>

#include <cstdio>

namespace lumex {

// Opens path, relative to folder (AT_FDCWD: the working directory), with
// the extra open flags given (O_NOFOLLOW...), and fills seen. The
// descriptor, or -1 with errno set.
int openForReading(int folder, const char* path, int flags, struct stat& seen);

// The descriptor as a stream for reading; on failure it is closed and
// errno kept.
FILE* readingStream(int fd);

// Closes fd, keeping errno (error when given, else errno as it is), and
// returns null: for the refusals after an open.
FILE* refuseOpened(int fd, int error = 0);

}  // namespace lumex
