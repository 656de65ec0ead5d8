/*
 * Turns stat results into metadata, codes that metadata to and from big-endian records, and
 * formats it as listing lines. The append functions and MetadataReader mirror each other field by
 * field, with the form deciding whether owners and hard links are there, so a change to one side
 * needs the same change to the other. The reader moves a single position forward and gives up at
 * the first value it refuses; its output may then be half filled and is not to be used.
 */
#include "archive/format/entry_metadata.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "common/byte_order.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

// The smallest entry of each list: a count larger than the bytes left can
// hold such entries is refused before anything is allocated.
constexpr size_t kMinFolderEntry = 2 + 1 + kFileMetadataSize;
// Name and target each take a 2-byte length and at least 1 byte, the time 12 bytes: 18 in all.
constexpr size_t kMinLinkEntry = 2 + 1 + 2 + 1 + 8 + 4;

void putTime(std::string& out, const EntryTime& t) {
  // Seconds before 1970 are negative; the cast keeps their bits and time() casts them back.
  appendBigEndian(out, static_cast<uint64_t>(t.seconds), 8);
  appendBigEndian(out, t.nanoseconds, 4);
}

void putText(std::string& out, const std::string& s) {
  appendBigEndian(out, s.size(), 2);
  out += s;
}

void putOwner(std::string& out, const EntryOwner& o) {
  appendBigEndian(out, o.known ? o.uid : kUnknownOwnerId, 4);
  appendBigEndian(out, o.known ? o.gid : kUnknownOwnerId, 4);
  for (const std::string* name : {&o.user, &o.group}) {
    // The length has a single byte, so a longer name is written as empty rather than cut, and the
    // id stands alone.
    const size_t n = name->size() <= kMaxOwnerName ? name->size() : 0;
    appendBigEndian(out, n, 1);
    out.append(*name, 0, n);
  }
}

// The buffer size the system suggests for the user and group lookups.
size_t lookupBufferSize(int which) {
  const long n = sysconf(which);
  // sysconf gives -1 where the system has no suggestion.
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

}  // namespace

EntryTime modifiedOf(const struct stat& st) {
  EntryTime t;
  t.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  t.nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return t;
}

EntryOwner ownerOf(const struct stat& st) {
  EntryOwner o;
  o.known = true;
  o.uid = static_cast<uint32_t>(st.st_uid);
  o.gid = static_cast<uint32_t>(st.st_gid);
  std::vector<char> buffer(lookupBufferSize(_SC_GETPW_R_SIZE_MAX));
  struct passwd pw, *foundUser = nullptr;
  // pw_name points into buffer, so it is copied before buffer is reused for the group. A result of
  // 0 with foundUser still null means there is no such user; then, as after an error, the name
  // stays empty.
  if (getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser) o.user = pw.pw_name;
  buffer.assign(lookupBufferSize(_SC_GETGR_R_SIZE_MAX), '\0');
  struct group gr, *foundGroup = nullptr;
  if (getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup) o.group = gr.gr_name;
  // A name the record cannot hold is as good as none: the id stands.
  if (o.user.size() > kMaxOwnerName || o.user.find('\0') != std::string::npos) o.user.clear();
  if (o.group.size() > kMaxOwnerName || o.group.find('\0') != std::string::npos) o.group.clear();
  return o;
}

FileMetadata metadataOf(const struct stat& st, bool owners) {
  FileMetadata m;
  // The mask drops the file type: 0100644 of a regular file becomes 0644.
  m.mode = static_cast<uint32_t>(st.st_mode) & kKeptModeBits;
  m.modified = modifiedOf(st);
  if (owners) m.owner = ownerOf(st);
  return m;
}

void appendFileMetadata(std::string& out, const FileMetadata& m, int form) {
  appendBigEndian(out, m.mode, 2);
  putTime(out, m.modified);
  if (form < kMetadataOwners) return;
  putOwner(out, m.owner);
  appendBigEndian(out, m.hardLinkOf, 4);
}

void appendWalkEntries(std::string& out, const WalkEntries& entries, int form) {
  appendBigEndian(out, entries.folders.size(), 4);
  for (const FolderEntry& f : entries.folders) {
    putText(out, f.name);
    // Mode and time are written here rather than by appendFileMetadata, which would add a hard
    // link field in form 4 that walkEntries does not read for folders.
    appendBigEndian(out, f.metadata.mode, 2);
    putTime(out, f.metadata.modified);
    if (form >= kMetadataOwners) putOwner(out, f.metadata.owner);
  }
  appendBigEndian(out, entries.links.size(), 4);
  for (const LinkEntry& l : entries.links) {
    putText(out, l.name);
    putText(out, l.target);
    putTime(out, l.modified);
    if (form >= kMetadataOwners) putOwner(out, l.owner);
  }
}

// On failure neither v nor the position changes. Each advance is first checked against left(), so
// at_ stays within size_ and left() cannot wrap.
bool MetadataReader::number(size_t bytes, uint64_t& v) {
  if (left() < bytes) return false;
  v = readBigEndian(data_ + at_, bytes);
  at_ += bytes;
  return true;
}

bool MetadataReader::text(size_t most, std::string& s) {
  uint64_t n;
  // number() must come first, as it gives n its value. The test against left() guards the copy: a
  // length of 4000 with 10 bytes remaining is refused.
  if (!number(2, n) || n == 0 || n > most || n > left()) return false;
  s.assign(reinterpret_cast<const char*>(data_ + at_), static_cast<size_t>(n));
  at_ += static_cast<size_t>(n);
  return s.find('\0') == std::string::npos;
}

bool MetadataReader::time(EntryTime& t) {
  uint64_t seconds, nanoseconds;
  if (!number(8, seconds) || !number(4, nanoseconds) || nanoseconds > 999999999) return false;
  t.seconds = static_cast<int64_t>(seconds);
  t.nanoseconds = static_cast<uint32_t>(nanoseconds);
  return true;
}

// An owner's ids and names; a name may be empty (none known), never hold
// a NUL.
bool MetadataReader::owner(EntryOwner& o) {
  // Form 3 has no owner bytes, so this succeeds without reading and leaves o as the caller made
  // it.
  if (form_ < kMetadataOwners) return true;
  uint64_t uid, gid;
  if (!number(4, uid) || !number(4, gid)) return false;
  o.known = true;
  o.uid = static_cast<uint32_t>(uid);
  o.gid = static_cast<uint32_t>(gid);
  for (std::string* name : {&o.user, &o.group}) {
    uint64_t n;
    // A 1-byte length cannot exceed kMaxOwnerName, so only the bytes left need a test.
    if (!number(1, n) || n > left()) return false;
    name->assign(reinterpret_cast<const char*>(data_ + at_), static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    if (name->find('\0') != std::string::npos) return false;
  }
  // Undoes what putOwner writes for an unknown owner. All four fields must agree: 0xffffffff as
  // uid beside a real gid or a name stays a known owner.
  if (o.uid == kUnknownOwnerId && o.gid == kUnknownOwnerId && o.user.empty() && o.group.empty()) o = EntryOwner();
  return true;
}

bool MetadataReader::modeAndTime(FileMetadata& m) {
  uint64_t mode;
  // A bit outside 07777 is refused, not masked away, so a mode with file type bits such as 0100644
  // fails.
  if (!number(2, mode) || (mode & ~uint64_t{kKeptModeBits}) != 0) return false;
  m.mode = static_cast<uint32_t>(mode);
  return time(m.modified);
}

bool MetadataReader::fileMetadata(FileMetadata& m) {
  if (!modeAndTime(m) || !owner(m.owner)) return false;
  uint64_t link = 0;
  if (form_ >= kMetadataOwners && !number(4, link)) return false;
  m.hardLinkOf = static_cast<uint32_t>(link);
  return true;
}

bool MetadataReader::walkEntries(WalkEntries& entries) {
  const size_t ownerBytes = form_ >= kMetadataOwners ? kOwnerMinSize : 0;
  uint64_t count;
  // A folder takes at least 17 bytes in form 3, so with 170 bytes left a count of 10 passes and 11
  // is refused before the list is allocated.
  if (!number(4, count) || count > left() / (kMinFolderEntry + ownerBytes)) return false;
  entries.folders.assign(static_cast<size_t>(count), FolderEntry());
  for (FolderEntry& f : entries.folders) {
    if (!text(kMaxEntryName, f.name) || !modeAndTime(f.metadata) || !owner(f.metadata.owner)) return false;
  }
  if (!number(4, count) || count > left() / (kMinLinkEntry + ownerBytes)) return false;
  entries.links.assign(static_cast<size_t>(count), LinkEntry());
  for (LinkEntry& l : entries.links) {
    if (!text(kMaxEntryName, l.name) || !text(kMaxLinkTarget, l.target) || !time(l.modified) || !owner(l.owner)) {
      return false;
    }
  }
  return true;
}

std::string folderEntryName(const std::string& name) {
  std::string out;
  size_t at = 0;
  // The <= admits one last empty component after a trailing '/', which is dropped like the others:
  // "./a//b/" gives "a/b", and "." gives "".
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(at, end - at);
    if (!component.empty() && component != ".") out += (out.empty() ? "" : "/") + component;
    at = end + 1;
  }
  return out;
}

std::string modeText(char kind, uint32_t mode) {
  std::string s(10, '-');
  s[0] = kind;
  const char* rwx = "rwxrwxrwx";
  // The shift goes from user read down to others execute, so 0754 gives rwxr-xr--. The special
  // bits must come after this loop because they replace execute letters: 04755 becomes rwsr-xr-x,
  // and 04644 becomes rwSr--r--.
  for (int i = 0; i < 9; i++) {
    if (mode & (0400u >> i)) s[1 + i] = rwx[i];
  }
  // As ls: s or S for setuid and setgid, t or T for sticky.
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

std::string timeText(const EntryTime& t) {
  const time_t seconds = static_cast<time_t>(t.seconds);
  struct tm parts;
  char text[64];
  // A time whose year does not fit struct tm is shown as its bare count of seconds.
  if (!gmtime_r(&seconds, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(t.seconds);
  }
  return text;
}

std::string ownerText(const EntryOwner& owner) {
  if (!owner.known) return std::string();
  // The closing space is part of the result, so entryListing can put in either this or an empty
  // string without a doubled space. Uid 1000 with no name and group "staff" give "1000/staff ".
  return printableName(owner.user.empty() ? std::to_string(owner.uid) : owner.user) + "/" +
         printableName(owner.group.empty() ? std::to_string(owner.gid) : owner.group) + " ";
}

std::vector<std::string> entryListing(const WalkEntries& entries, bool verbose) {
  std::vector<std::string> lines;
  for (const FolderEntry& f : entries.folders) {
    lines.push_back(modeText('d', f.metadata.mode) + " " + (verbose ? ownerText(f.metadata.owner) : "") +
                    timeText(f.metadata.modified) + " 0\tfolder\t" + printableName(f.name) + "/");
  }
  for (const LinkEntry& l : entries.links) {
    // A LinkEntry holds no mode, so every link is shown with 0777.
    lines.push_back(modeText('l', 0777) + " " + (verbose ? ownerText(l.owner) : "") + timeText(l.modified) +
                    " 0\tlink\t" + printableName(l.name) + " -> " + printableName(l.target));
  }
  return lines;
}

}  // namespace lumex
