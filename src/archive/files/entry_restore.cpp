/*
 * Makes an archive's folders and symbolic links below the working directory and puts back owners,
 * modes and times. noteExisting() fills existed_ before extraction; finish() runs after the files
 * and takes folders, links and folder times in that order, since making an entry changes the time
 * of the folder around it. The usable flags tell setFolderTimes() which folders makeFolders() made
 * or found, and existed_ leaves out those older than the run. A failed entry becomes an
 * EntryProblem and the loop goes on with the next.
 */
#include "archive/files/entry_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/files/confined_path.h"
#include "archive/files/entry_owner.h"

namespace lumex {

namespace {

// The umask from /proc/self/status, which reading leaves as it is (setting
// it to read it back would change it for the process's other threads).
bool umaskOfProcess(uint32_t& mask) {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = value & 0777;
      found = true;
    }
  }
  std::fclose(status);
  return found;
}

timespec timeOf(const EntryTime& t) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(t.seconds);
  ts.tv_nsec = static_cast<long>(t.nanoseconds);
  return ts;
}

std::string phraseOf(int error) {
  if (error == ELOOP) return "refused, a symbolic link in the way is not followed";
  return std::strerror(error);
}

}  // namespace

uint32_t restoreMask() {
  if (geteuid() == 0) return 0;
  uint32_t mask = 0;
  if (!umaskOfProcess(mask)) {
    // umask() can only be read by setting it, so this fallback has 022 in force until the next
    // line puts the old value back.
    const mode_t old = umask(022);
    umask(old);
    mask = static_cast<uint32_t>(old) & 0777;
  }
  // A umask of 022 gives 07022, and a stored mode of 04755 less those bits is 0755.
  return mask | 07000;
}

bool restoreFileMetadata(int fd, const FileMetadata& metadata, uint32_t mask) {
  // The owner first: a change of owner clears the setuid and setgid bits.
  if (!restoreOwner(fd, metadata.owner)) return false;
  if (fchmod(fd, static_cast<mode_t>(metadata.mode & ~mask & kKeptModeBits)) != 0) return false;
  // The first element is the access time, where UTIME_NOW makes the system use the current time
  // and ignore the seconds.
  const timespec times[2] = {{0, UTIME_NOW}, timeOf(metadata.modified)};
  return futimens(fd, times) == 0;
}

void EntryRestorer::noteExisting() {
  existed_.assign(entries_.folders.size(), false);
  for (size_t i = 0; i < entries_.folders.size(); i++) {
    std::string leaf;
    const int dir = openParentBelow(entries_.folders[i].name.c_str(), false, leaf);
    if (dir < 0) {
      // Missing folders on the way: made by this run. Anything else in the
      // way is not the run's to change.
      existed_[i] = errno != ENOENT;
      continue;
    }
    struct stat st;
    // Only ENOENT counts as absent. After another failure, such as EACCES, the folder is taken as
    // existing, so its mode and time stay untouched.
    existed_[i] = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    close(dir);
  }
}

std::vector<EntryProblem> EntryRestorer::finish(StoredNameCheck& names, bool write, size_t& made) {
  std::vector<EntryProblem> problems;
  made = 0;
  // The sizes differ when neither note method ran for these folders; all then count as existing
  // and setFolderTimes() changes none.
  if (existed_.size() != entries_.folders.size()) existed_.assign(entries_.folders.size(), true);
  std::vector<bool> usable(entries_.folders.size(), false);
  makeFolders(names, write, made, usable, problems);
  makeLinks(names, write, made, problems);
  if (write) setFolderTimes(usable, problems);
  return problems;
}

void EntryRestorer::makeFolders(StoredNameCheck& names, bool write, size_t& made, std::vector<bool>& usable,
                                std::vector<EntryProblem>& problems) {
  for (size_t i = 0; i < entries_.folders.size(); i++) {
    const std::string& name = entries_.folders[i].name;
    if (const char* why = names.folderRefusal(name)) {
      problems.push_back({name, std::string("refused, ") + why});
      continue;
    }
    if (!write) {
      usable[i] = true;
      made++;
      continue;
    }
    std::string leaf;
    const int dir = openParentBelow(name.c_str(), true, leaf);
    if (dir < 0) {
      problems.push_back({name, phraseOf(errno)});
      continue;
    }
    // The stored mode waits for setFolderTimes(): a folder without write permission, set here,
    // could block the entries still to be made in it.
    if (mkdirat(dir, leaf.c_str(), 0777) == 0) {
      made++;
      usable[i] = true;
    } else {
      // Saved first, because the fstatat below can overwrite errno.
      const int error = errno;
      struct stat st;
      if (error != EEXIST || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        problems.push_back({name, std::strerror(error)});
      } else if (S_ISDIR(st.st_mode)) {
        usable[i] = true;  // made for a file in it, or there before
      } else {
        problems.push_back({name, S_ISLNK(st.st_mode) ? phraseOf(ELOOP) : "a file of this name is in the way"});
      }
    }
    close(dir);
  }

}

void EntryRestorer::makeLinks(StoredNameCheck& names, bool write, size_t& made,
                              std::vector<EntryProblem>& problems) {
  for (const LinkEntry& link : entries_.links) {
    if (const char* why = names.linkRefusal(link.name)) {
      problems.push_back({link.name, std::string("refused, ") + why});
      continue;
    }
    if (!write) {
      made++;
      continue;
    }
    std::string leaf;
    const int dir = openParentBelow(link.name.c_str(), true, leaf);
    if (dir < 0) {
      problems.push_back({link.name, phraseOf(errno)});
      continue;
    }
    struct stat st;
    if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A second extraction finds its own link: nothing to do.
      std::string target(kMaxLinkTarget + 1, '\0');
      // readlinkat cuts a long target without an error. The buffer's one byte beyond
      // kMaxLinkTarget makes a target over that limit show as too long.
      const ssize_t n = S_ISLNK(st.st_mode) ? readlinkat(dir, leaf.c_str(), &target[0], target.size()) : -1;
      // The n < 0 test comes first, since -1 cast to size_t would be a huge length. It also covers
      // an entry that is no link.
      if (n < 0 || target.compare(0, static_cast<size_t>(n), link.target) != 0 ||
          static_cast<size_t>(n) != link.target.size()) {
        problems.push_back({link.name, "refused, an entry of this name exists and is not this link"});
      }
    } else if (symlinkat(link.target.c_str(), dir, leaf.c_str()) != 0) {
      problems.push_back({link.name, std::strerror(errno)});
    } else {
      // Counted before the owner and time are set, so a link can be in made and in problems as
      // well.
      made++;
      const timespec times[2] = {{0, UTIME_NOW}, timeOf(link.modified)};
      if (!restoreOwnerAt(dir, leaf.c_str(), link.owner)) {
        problems.push_back({link.name, std::string("its owner cannot be set: ") + std::strerror(errno)});
      } else if (utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        problems.push_back({link.name, std::string("its time cannot be set: ") + std::strerror(errno)});
      }
    }
    close(dir);
  }
}

void EntryRestorer::setFolderTimes(const std::vector<bool>& usable, std::vector<EntryProblem>& problems) {
  // Deepest first: a folder's entries all sort after it, so the reverse
  // order sets a folder's time after everything made in it.
  for (size_t i = entries_.folders.size(); i-- > 0;) {
    if (!usable[i] || existed_[i]) continue;
    const FolderEntry& folder = entries_.folders[i];
    std::string leaf;
    const int dir = openParentBelow(folder.name.c_str(), false, leaf);
    const int fd = dir < 0 ? -1 : openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close() can change it. It belongs to whichever open failed, as openat is not
    // tried when dir is negative.
    const int openError = errno;
    if (dir >= 0) close(dir);
    if (fd < 0) {
      problems.push_back({folder.name, phraseOf(openError)});
      continue;
    }
    if (!restoreFileMetadata(fd, folder.metadata, mask_)) {
      problems.push_back({folder.name, std::string("its mode or time cannot be set: ") + std::strerror(errno)});
    }
    close(fd);
  }
}

}  // namespace lumex
