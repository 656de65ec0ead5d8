/*
 * Wraps an anonymous memfd in a stdio stream, and reads a seekable stream back whole by seeking to
 * its end to learn the size.
 */
#include "archive/files/memory_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace lumex {

FILE* memoryFile(const std::string& bytes) {
  const int fd = memfd_create("lumex", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    // close may overwrite errno, which the caller reads for the reason.
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || std::fflush(f) != 0 ||
      fseeko(f, 0, SEEK_SET) != 0) {
    // EIO stands in when errno is 0, so a failure still carries a reason.
    const int saved = errno ? errno : EIO;
    std::fclose(f);
    errno = saved;
    return nullptr;
  }
  return f;
}

bool readAll(FILE* stream, std::string& bytes) {
  if (std::fflush(stream) != 0 || fseeko(stream, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(stream);
  if (size < 0 || fseeko(stream, 0, SEEK_SET) != 0) return false;
  bytes.resize(static_cast<size_t>(size));
  return bytes.empty() || std::fread(&bytes[0], 1, bytes.size(), stream) == bytes.size();
}

}  // namespace lumex
