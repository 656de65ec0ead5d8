#include "archive/files/names_to_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/format/archive_header.h"
#include "archive/files/confined_path.h"
#include "archive/files/name_patterns.h"
#include "common/open_file.h"
#include "common/run_messages.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

bool isArchive(const struct stat& st, const struct stat* archive) {
  return archive && st.st_dev == archive->st_dev && st.st_ino == archive->st_ino;
}

std::string join(const std::string& folder, const std::string& entry) {
  if (folder.empty()) return entry;
  return folder.back() == '/' ? folder + entry : folder + "/" + entry;
}

// Adds the file when its name can be stored; reports it otherwise (false).
bool addFile(NameToStore entry, std::vector<NameToStore>& out) {
  if (const char* reason = unstorableReason(entry.stored)) {
    reportName(entry.source, reason);
    return false;
  }
  out.push_back(std::move(entry));
  return true;
}

// The name of a kind of entry the archive does not hold, for the warning
// that leaves it out.
const char* otherKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The names in an open folder but "." and "..", in the order read; closes it.
std::vector<std::string> entryNames(DIR* dir) {
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

// A symbolic link met below a folder: kept as a link of the walk's entries
// (none given: left out, as not followed).
void addLink(const NameToStore& entry, const struct stat& st, WalkEntries* entries, int& leftOut) {
  if (!entries) {
    reportName(entry.source, "symbolic link not followed, left out");
    leftOut++;
    return;
  }
  std::string target(kMaxLinkTarget + 1, '\0');
  const ssize_t n = readlink(entry.source.c_str(), &target[0], target.size());
  if (n < 0) {
    reportNameError(entry.source);
    leftOut++;
  } else if (static_cast<size_t>(n) > kMaxLinkTarget || n == 0) {
    reportName(entry.source, "the link's target is too long to be stored, left out");
    leftOut++;
  } else if (const char* reason = unstorableReason(entry.stored)) {
    reportName(entry.source, reason);
    leftOut++;
  } else {
    target.resize(static_cast<size_t>(n));
    entries->links.push_back({entry.stored, target, modifiedOf(st), ownerOf(st)});
  }
}

// Collects the regular files below a folder, and, when entries is given,
// the folder itself (seen: its stat) with every folder and symbolic link
// below it. Without entries links are left out. Entries that cannot be read
// are reported and counted in leftOut; FIFOs, sockets and devices are left
// out with a warning (an archive holds no such entry).
void collectFolder(const NameToStore& folder, const struct stat& seen, const struct stat* archive,
                   std::vector<NameToStore>& files, WalkEntries* entries, int& leftOut,
                   const std::vector<std::string>& exclude) {
  DIR* dir = opendir(folder.source.c_str());
  if (!dir) {
    reportNameError(folder.source);
    leftOut++;
    return;
  }
  if (entries) {
    const std::string name = folderEntryName(folder.stored);
    if (!name.empty()) entries->folders.push_back({name, metadataOf(seen, true)});
  }
  for (const std::string& e : entryNames(dir)) {
    NameToStore entry{join(folder.source, e), join(folder.stored, e)};
    if (excludedBy(exclude, entry.stored)) continue;
    struct stat st;
    if (lstat(entry.source.c_str(), &st) != 0) {
      reportNameError(entry.source);
      leftOut++;
    } else if (S_ISLNK(st.st_mode)) {
      addLink(entry, st, entries, leftOut);
    } else if (S_ISDIR(st.st_mode)) {
      if (entries) {
        if (const char* reason = unstorableReason(entry.stored)) {
          reportName(entry.source, reason);
          leftOut++;
          continue;
        }
      }
      collectFolder(entry, st, archive, files, entries, leftOut, exclude);
    } else if (!S_ISREG(st.st_mode)) {
      if (entries) {
        warning("%s: %s, left out\n", printableName(entry.source).c_str(), otherKind(st.st_mode));
      } else {
        reportName(entry.source, "not a regular file");
        leftOut++;
      }
    } else if (isArchive(st, archive)) {
      reportName(entry.source, "the archive being created, left out");
    } else {
      entry.found = true;
      entry.known = true;
      entry.seen = st;
      files.push_back(std::move(entry));
    }
  }
}

}  // namespace

FILE* openToStore(const NameToStore& name, const char*& problem) {
  problem = nullptr;
  struct stat now;
  const int fd = openForReading(AT_FDCWD, name.source.c_str(), name.found ? O_NOFOLLOW : 0, now);
  if (fd < 0) {
    // ELOOP: the regular file the walk found is a link now.
    if (errno == ELOOP && name.found) problem = "changed while the archive was made";
    return nullptr;
  }
  if (name.known && (now.st_dev != name.seen.st_dev || now.st_ino != name.seen.st_ino ||
                     (now.st_mode & S_IFMT) != (name.seen.st_mode & S_IFMT))) {
    problem = "changed while the archive was made";
  } else if (!S_ISREG(now.st_mode)) {
    problem = S_ISDIR(now.st_mode) ? "is a folder" : "not a regular file";
  }
  return problem ? refuseOpened(fd) : readingStream(fd);
}

int addNamesToStore(const std::string& given, const struct stat* archive, std::vector<NameToStore>& out,
                    WalkEntries* entries, const std::vector<std::string>* exclude, bool dereference) {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& patterns = exclude ? *exclude : kNone;
  if (const char* reason = unstorableReason(given)) {
    reportName(given, reason);
    return 1;
  }
  NameToStore entry{given, given};
  const size_t slashes = given.find_first_not_of('/');
  if (slashes != 0) {
    entry.stored.erase(0, slashes == std::string::npos ? given.size() : slashes);
    reportName(given, "removing leading '/'");
  }
  if (excludedBy(patterns, entry.stored)) return 0;
  if (checkStoredName(entry.stored.c_str()) == NameProblem::kParentComponent) {
    reportName(given, "a '..' component would lead outside the working directory at extraction, left out");
    return 1;
  }
  struct stat st;
  // A link named is stored as a link, as tar does (tar -h: what it points to).
  if (!dereference && entries && lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    int leftOut = 0;
    addLink(entry, st, entries, leftOut);
    return leftOut;
  }
  if (stat(given.c_str(), &st) != 0) {
    out.push_back(std::move(entry));  // reported when the header is written
    return 0;
  }
  if (isArchive(st, archive)) {
    reportName(given, "the archive being created, left out");
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    entry.known = true;
    entry.seen = st;
    out.push_back(std::move(entry));
    return 0;
  }
  std::vector<NameToStore> files;
  WalkEntries found;
  int leftOut = 0;
  collectFolder(entry, st, archive, files, entries ? &found : nullptr, leftOut, patterns);
  std::sort(files.begin(), files.end(),
            [](const NameToStore& a, const NameToStore& b) { return a.stored < b.stored; });
  if (entries) {
    std::sort(found.folders.begin(), found.folders.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    std::sort(found.links.begin(), found.links.end(),
              [](const LinkEntry& a, const LinkEntry& b) { return a.name < b.name; });
    entries->folders.insert(entries->folders.end(), found.folders.begin(), found.folders.end());
    entries->links.insert(entries->links.end(), found.links.begin(), found.links.end());
  }
  for (NameToStore& file : files) leftOut += addFile(std::move(file), out) ? 0 : 1;
  return leftOut;
}

}  // namespace lumex
