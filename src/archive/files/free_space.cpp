/*
 * Adds up the sizes of the files whose names do not exist yet and words a refusal when one of
 * them, or their sum, exceeds the free bytes.
 */
#include "archive/files/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/printable_name.h"

namespace lumex {

std::string freeSpaceShortfall(const std::string& archive, const std::vector<FileToWrite>& files,
                               uint64_t freeBytes) {
  const std::string lead = printableName(archive) + ": ";
  const std::string room = " bytes, more than the " + std::to_string(freeBytes) + " bytes free here; nothing is extracted";
  uint64_t total = 0;
  for (const FileToWrite& f : files) {
    struct stat st;
    if (lstat(f.name.c_str(), &st) == 0) continue;  // compared, not written
    // With 100 bytes free, files of 60 and 50 both pass here, and their total of 110 is refused
    // after the loop.
    if (f.size > freeBytes) return lead + printableName(f.name) + " holds " + std::to_string(f.size) + room;
    total += f.size;
  }
  if (total > freeBytes) return lead + "its files hold " + std::to_string(total) + room;
  return "";
}

bool freeSpaceHere(uint64_t& freeBytes) {
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) return false;
  freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return true;
}

}  // namespace lumex
