// What an archive keeps of its entries beside their bytes: each stored
// file's permission bits and modification time, the folders met while
// walking (their own bits and times, and so the empty ones), and the
// symbolic links met there (name, target as read, time). The single-stream
// archive carries it in its checksum record (version 3), a segmented one in
// its index (version 3); both write it with the codec below
// (docs/FORMAT.md, "Entry metadata").
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/limits.h"

namespace lumex {

// The permission bits kept: rwx for user, group and others, setuid,
// setgid and sticky.
constexpr uint32_t kKeptModeBits = 07777;
// The longest target a link may have in a record (as the kernel's limit
// for a path, less its NUL).
constexpr size_t kMaxLinkTarget = 4095;
// The longest entry name in a record, as in the header.
constexpr size_t kMaxEntryName = kMaxNameBytes;

struct EntryTime {
  int64_t seconds = 0;       // since 1970-01-01 00:00:00 UTC
  uint32_t nanoseconds = 0;  // 0 .. 999999999
  bool operator==(const EntryTime& o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
};

// Who owns an entry: the numeric ids, and the names they had on the system
// that made the archive (empty where it had none). Version 4 of the
// metadata keeps them; known is false for an entry of an earlier version.
constexpr size_t kMaxOwnerName = 255;
// The ids an owner that is not known is written with (no names): the id
// no system gives an entry, so an entry carried over from an archive made
// without owners (an addition to one) reads back as not known.
constexpr uint32_t kUnknownOwnerId = 0xffffffff;
struct EntryOwner {
  bool known = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string user;
  std::string group;
  bool operator==(const EntryOwner& o) const {
    return known == o.known && uid == o.uid && gid == o.gid && user == o.user && group == o.group;
  }
};

struct FileMetadata {
  uint32_t mode = 0644;  // kKeptModeBits only
  EntryTime modified;
  EntryOwner owner;
  // 0, or 1 + the number (in header or index order) of the earlier stored
  // file this one is a hard link of. Files only, version 4.
  uint32_t hardLinkOf = 0;
  bool operator==(const FileMetadata& o) const {
    return mode == o.mode && modified == o.modified && owner == o.owner && hardLinkOf == o.hardLinkOf;
  }
};

struct FolderEntry {
  std::string name;  // stored name, no empty or "." component, no trailing '/'
  FileMetadata metadata;
  bool operator==(const FolderEntry& o) const { return name == o.name && metadata == o.metadata; }
};

struct LinkEntry {
  std::string name;    // stored name
  std::string target;  // as readlink gave it
  EntryTime modified;
  EntryOwner owner;
  bool operator==(const LinkEntry& o) const {
    return name == o.name && target == o.target && modified == o.modified && owner == o.owner;
  }
};

// Folders and links, in the order of the walk's sorted names.
struct WalkEntries {
  std::vector<FolderEntry> folders;
  std::vector<LinkEntry> links;
  bool empty() const { return folders.empty() && links.empty(); }
  bool operator==(const WalkEntries& o) const { return folders == o.folders && links == o.links; }
};

// Everything an archive keeps; present false for an archive without it
// (an earlier record or index version, or one made in memory).
struct ArchiveMetadata {
  bool present = false;
  bool owners = false;  // version 4: with owners and hard links
  std::vector<FileMetadata> files;  // per stored file, in header (index) order
  WalkEntries entries;
};

// The mode and time of a stat; with owners set, also its owner and group
// (ids, and names where the system has them).
FileMetadata metadataOf(const struct stat& st, bool owners = false);
EntryTime modifiedOf(const struct stat& st);
EntryOwner ownerOf(const struct stat& st);

// The codec's two forms: mode and time (version 3), and with owners and
// hard links (version 4).
constexpr int kMetadataModeTime = 3;
constexpr int kMetadataOwners = 4;

// The codec. Numbers big-endian. A file's entry is its mode (2 bytes) and
// time (8 bytes of signed seconds, 4 of nanoseconds); in version 4 then
// uid (4), gid (4), owner name (1 + n), group name (1 + n), hard link of
// (4). Folders and links take the owner fields too (not the hard link).
constexpr size_t kFileMetadataSize = 2 + 8 + 4;
constexpr size_t kOwnerMinSize = 4 + 4 + 1 + 1;
constexpr size_t kFileMetadataMinSize4 = kFileMetadataSize + kOwnerMinSize + 4;
void appendFileMetadata(std::string& out, const FileMetadata& m, int form = kMetadataModeTime);
// The folder and link lists (counts first).
void appendWalkEntries(std::string& out, const WalkEntries& entries, int form = kMetadataModeTime);

// Reads what the functions above wrote, refusing any value out of range
// (mode bits outside kKeptModeBits, nanoseconds of a second or more, empty
// or over-long names and targets, a NUL in them) and every count that the
// bytes left cannot hold, so that no count makes a large allocation.
class MetadataReader {
 public:
  MetadataReader(const uint8_t* data, size_t size, int form = kMetadataModeTime)
      : data_(data), size_(size), form_(form) {}
  bool fileMetadata(FileMetadata& m);
  // The smallest a file's entry can be in this form.
  size_t fileMetadataMinSize() const { return form_ >= kMetadataOwners ? kFileMetadataMinSize4 : kFileMetadataSize; }
  bool walkEntries(WalkEntries& entries);
  size_t used() const { return at_; }
  size_t left() const { return size_ - at_; }

 private:
  bool number(size_t bytes, uint64_t& v);
  bool text(size_t most, std::string& s);
  bool time(EntryTime& t);
  bool owner(EntryOwner& o);
  bool modeAndTime(FileMetadata& m);
  const uint8_t* data_;
  size_t size_;
  int form_;
  size_t at_ = 0;
};

// The stored form of a folder's name: empty and "." components dropped,
// no trailing '/'; "" for the working directory itself.
std::string folderEntryName(const std::string& name);

// "-rwxr-xr-x" (kind 'd' for a folder, 'l' for a link), as ls prints it.
std::string modeText(char kind, uint32_t mode);
// "2001-02-03 04:05:06" in UTC.
std::string timeText(const EntryTime& t);

// The listing's lines of the folders and links, as those of files:
// "drwxr-xr-x TIME 0 TAB folder TAB NAME/" and
// "lrwxrwxrwx TIME 0 TAB link TAB NAME -> TARGET" (names printable).
// With verbose and owners known, "USER/GROUP " (names where stored, else
// the ids) follows the mode, as tar -tv shows it.
std::vector<std::string> entryListing(const WalkEntries& entries, bool verbose = false);
std::string ownerText(const EntryOwner& owner);

}  // namespace lumex
