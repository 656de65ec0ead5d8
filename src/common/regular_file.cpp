#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumex {

FILE* openRegularFile(const char* path, bool* notRegular) {
  if (notRegular) *notRegular = false;
  // O_NONBLOCK: opening a FIFO with no writer returns at once.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
    if (notRegular) *notRegular = true;
  }
  if (error) {
    close(fd);
    errno = error;
    return nullptr;
  }
  // Reads of a regular file never block; the flag is dropped all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

}  // namespace lumex
