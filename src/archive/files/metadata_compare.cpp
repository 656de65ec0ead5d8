/*
 * Checks a file's stat against stored metadata field by field, and leaves the setting to
 * restoreFileMetadata.
 */
#include "archive/files/metadata_compare.h"

#include "archive/files/entry_owner.h"
#include "archive/files/entry_restore.h"

namespace lumex {

std::string metadataDifference(const struct stat& st, const FileMetadata& stored, uint32_t mask) {
  std::string differs;
  const auto add = [&differs](const char* what) { differs += (differs.empty() ? "" : ", ") + std::string(what); };
  // The mask clears bits of the stored mode only: stored 0666 with mask 022 expects 0644, so a
  // file at 0644 does not differ.
  if ((static_cast<uint32_t>(st.st_mode) & kKeptModeBits) != (stored.mode & ~mask & kKeptModeBits)) add("mode");
  if (!(modifiedOf(st) == stored.modified)) add("time");
  if (stored.owner.known && restoresOwners()) {
    uid_t uid;
    gid_t gid;
    localIdsOf(stored.owner, uid, gid);
    if (st.st_uid != uid || st.st_gid != gid) add("owner");
  }
  return differs;
}

bool setMetadataOf(int fd, const FileMetadata& stored, uint32_t mask) {
  return restoreFileMetadata(fd, stored, mask);
}

}  // namespace lumex
