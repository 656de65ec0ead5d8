#include "archive/files/hard_link_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/files/confined_path.h"

namespace lumex {

int makeHardLink(const std::string& target, const std::string& name) {
  std::string targetLeaf, leaf;
  const int from = openParentBelow(target.c_str(), false, targetLeaf);
  if (from < 0) return errno;
  const int to = openParentBelow(name.c_str(), true, leaf);
  if (to < 0) {
    const int error = errno;
    close(from);
    return error;
  }
  // Not following a link: the target is the file this run wrote.
  const int error = linkat(from, targetLeaf.c_str(), to, leaf.c_str(), 0) == 0 ? 0 : errno;
  close(from);
  close(to);
  return error;
}

}  // namespace lumex
