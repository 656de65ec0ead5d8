// Opening and creating files under names read from an archive, strictly
// below the working directory. No symbolic link is followed in any
// component of such a name, so a link planted in the working directory (or
// in a folder below it) cannot lead a write or a read outside.
#pragma once

#include <cstdio>
#include <string>

#include "archive/format/name_rules.h"

namespace lumex {

// Opens a stored name for reading strictly below the working directory,
// following no symbolic link in any component; nullptr with errno set on
// failure (ELOOP when a symbolic link is in the way, EISDIR for a folder,
// EPERM for a name that checkStoredName refuses, ENOENT when the name or a
// folder of it does not exist).
FILE* openBelowForReading(const char* name);

// The folder that holds name's last component, strictly below the working
// directory and through no symbolic link, as an O_PATH descriptor (for the
// *at calls), with that component in leaf; createMissing makes the missing
// folders (mode 0777 & ~umask). -1 with errno set as for
// openBelowForReading.
int openParentBelow(const char* name, bool createMissing, std::string& leaf);

// A file being extracted. create() makes the missing folders of name (mode
// 0777 & ~umask, no link followed) and creates the file exclusively
// (O_CREAT | O_EXCL | O_NOFOLLOW) under a temporary name in name's folder.
// commit() flushes and closes the stream, checking both, and renames the
// file to name without replacing anything that exists there (EEXIST then);
// commit(true) replaces a file of that name (never a folder; a symbolic
// link is replaced itself, not followed).
// discard() or the destructor removes the temporary file. Every failure
// returns false with errno set, and leaves no temporary file behind.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool create(const char* name);
  FILE* stream() { return stream_; }
  bool commit(bool replace = false);
  void discard();
  // The temporary file's path relative to the working directory ("" when
  // none exists).
  const char* tempPath() const { return tempPath_.c_str(); }

 private:
  int folder_ = -1;  // descriptor of the folder that will hold the file
  FILE* stream_ = nullptr;
  std::string leaf_;      // last component of the final name
  std::string tempLeaf_;  // the temporary file's name inside folder_
  std::string tempPath_;
};

namespace confined_path_detail {
// Set by tests to skip openat2 and always walk the name one folder at a
// time, so both ways are exercised.
extern bool alwaysWalk;
}  // namespace confined_path_detail

}  // namespace lumex
