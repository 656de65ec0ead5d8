/*
 * Opens a path and tests its type on the open descriptor, so the file checked is the file read
 * even if the name is replaced meanwhile.
 */
#include "common/regular_file.h"

#include "common/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumex {

FILE* openRegularFile(const char* path, bool* notRegular) {
  if (notRegular) *notRegular = false;
  struct stat st;
  const int fd = openForReading(AT_FDCWD, path, 0, st);
  if (fd < 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    if (notRegular) *notRegular = true;
    return refuseOpened(fd, EINVAL);
  }
  return readingStream(fd);
}

}  // namespace lumex
