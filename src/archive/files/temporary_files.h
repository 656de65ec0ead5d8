// Files that exist only while a run works on them: the archive being
// created and a file being extracted live under temporary names until the
// run gives them their final names. A run that fails removes its own; a
// program that ends early (a signal, exit) calls removeTemporaryFiles
// (lumex.h) to remove every watched file of every run first. Runs on
// several threads each watch their own files in one shared, locked
// registry.
#pragma once

#include <cstdio>
#include <string>

namespace lumex {

// Watches one path from construction until release() or destruction:
// if the process ends meanwhile, the path is removed. The watch itself
// never removes anything; the owner of the file does that on failure.
// Move-only. When the registry is full (more files at once than it has
// room for) the path is simply not watched.
class TemporaryFileWatch {
 public:
  TemporaryFileWatch() = default;
  explicit TemporaryFileWatch(const std::string& path);
  ~TemporaryFileWatch() { release(); }
  TemporaryFileWatch(TemporaryFileWatch&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  TemporaryFileWatch& operator=(TemporaryFileWatch&& other) noexcept;
  TemporaryFileWatch(const TemporaryFileWatch&) = delete;
  TemporaryFileWatch& operator=(const TemporaryFileWatch&) = delete;

  void release();

 private:
  int slot_ = -1;
};

// Creates a new, empty file for reading and writing beside finalName
// (same directory), exclusively, so no existing file is opened or replaced;
// its permissions are those a plain create would give. Returns nullptr with
// errno set on failure.
FILE* createTemporaryBeside(const std::string& finalName, std::string& temporaryPath);

// Removes what runs of this program that could not clean up (killed) left
// beside finalName: the temporaries createTemporaryBeside makes for it
// ("NAME.tmp-PID", "NAME.tmp-PID-N", for a long name "lumex.tmp-PID..."),
// when they are regular files of this user and process PID no longer
// exists. Called by createTemporaryBeside.
void removeAbandonedArchiveTemporaries(const std::string& finalName);
// The same, once per folder and process, for the hidden temporaries of
// extracted files (".NAME.lumex-PID-N") in the folder open as folder.
void removeAbandonedExtractionTemporaries(int folder);

// A new file without a name in finalName's directory, for reading and
// writing (O_TMPFILE; where the file system has none, a temporary name
// removed at once): it vanishes with its last descriptor, whatever ends
// the process. The descriptor, or -1 with errno set.
int createUnnamedBeside(const std::string& finalName);

// The path through which a descriptor's file is opened again
// ("/proc/self/fd/N"), also for a file without a name.
std::string descriptorPath(int fd);

// Gives the file at temporaryPath the name finalName, refusing to replace a
// file of that name (errno EEXIST). False with errno set on failure.
bool renameWithoutReplacing(const std::string& temporaryPath, const std::string& finalName);
// The same for two names in the folder open as folder (AT_FDCWD: the
// working directory). The one no-replace rename of the library: where the
// file system has no RENAME_NOREPLACE (EINVAL, ENOSYS, ENOTSUP) a hard link
// takes the name, which fails on an existing one just the same.
bool renameWithoutReplacing(int folder, const char* from, const char* to);

}  // namespace lumex
