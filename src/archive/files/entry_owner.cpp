/*
 * Turns a stored owner into ids of this system and applies them to an open file or a directory
 * entry. Both restore functions return true without a change unless the owner is known and the
 * effective user is root. Otherwise they get the ids from localIdsOf() and make one chown call.
 */
#include "archive/files/entry_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace lumex {

namespace {

size_t lookupBufferSize(int which) {
  const long n = sysconf(which);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

}  // namespace

bool restoresOwners() { return geteuid() == 0; }

void localIdsOf(const EntryOwner& owner, uid_t& uid, gid_t& gid) {
  // The stored ids stay in force when a name is empty, unknown here or its lookup fails: uid 1000
  // becomes 1005 only if the name is found with 1005.
  uid = static_cast<uid_t>(owner.uid);
  gid = static_cast<gid_t>(owner.gid);
  if (!owner.user.empty()) {
    std::vector<char> buffer(lookupBufferSize(_SC_GETPW_R_SIZE_MAX));
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(owner.user.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) uid = pw.pw_uid;
  }
  if (!owner.group.empty()) {
    std::vector<char> buffer(lookupBufferSize(_SC_GETGR_R_SIZE_MAX));
    struct group gr, *found = nullptr;
    if (getgrnam_r(owner.group.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found) gid = gr.gr_gid;
  }
}

bool restoreOwner(int fd, const EntryOwner& owner) {
  if (!owner.known || !restoresOwners()) return true;
  uid_t uid;
  gid_t gid;
  localIdsOf(owner, uid, gid);
  return fchown(fd, uid, gid) == 0;
}

bool restoreOwnerAt(int dir, const char* leaf, const EntryOwner& owner) {
  if (!owner.known || !restoresOwners()) return true;
  uid_t uid;
  gid_t gid;
  localIdsOf(owner, uid, gid);
  return fchownat(dir, leaf, uid, gid, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace lumex
