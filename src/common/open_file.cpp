#include "common/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumex {

int openForReading(int folder, const char* path, int flags, struct stat& seen) {
  const int fd = openat(folder, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) return -1;
  if (fstat(fd, &seen) != 0) {
    refuseOpened(fd);
    return -1;
  }
  // Reads of a regular file never block; the flag is dropped all the same.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    refuseOpened(fd);
    return -1;
  }
  return fd;
}

FILE* readingStream(int fd) {
  FILE* f = fdopen(fd, "rb");
  if (!f) refuseOpened(fd);
  return f;
}

FILE* refuseOpened(int fd, int error) {
  const int kept = error ? error : errno;
  close(fd);
  errno = kept;
  return nullptr;
}

}  // namespace lumex
