// The names a create run stores: what each name given on the command line
// or standard input stands for (a file, or every file below a folder), and
// the rules that keep every stored name readable back from the header and
// usable below the working directory at extraction.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/entry_metadata.h"

namespace lumex {

// A file to store: where it is read from and the name it is stored under
// (the same but for a leading '/', which is not stored).
struct NameToStore {
  std::string source;
  std::string stored;
  // What the name was when it was gathered: the walk's lstat for a file
  // found below a folder (found), the stat of a name given by the user
  // (which may be a link the user named) when it existed.
  bool found = false;
  bool known = false;
  struct stat seen = {};
};

// Opens a file to store for reading, without blocking on a FIFO or device
// and, for a file found below a folder, without following a link. It must
// still be the file that was gathered (device, inode and type) and a
// regular file. nullptr on failure: problem then says why in a phrase for
// "NAME: PHRASE, left out" (a file that changed, or that is no regular file), or is
// null with errno set for a system error. The caller says what follows
// (the file is left out, or there is no archive).
FILE* openToStore(const NameToStore& name, const char*& problem);

// The reason given for a name longer than 511 bytes.
extern const char kNameTooLong[];

// Why the header cannot carry a name back whole (a CR, LF, 0x1A or NUL in
// it, or more than 511 bytes), or nullptr when it can.
const char* unstorableReason(const std::string& name);

// True when the header line of a file of this size and name comes back
// whole from readLine (at most 511 characters before CR LF).
bool headerLineFits(int64_t size, const char* name);

// Appends the files that a given name stands for: the name itself, or, for
// a folder, every regular file below it, in byte-wise order of their names.
// Links inside a folder are not followed (the given name itself may be one,
// as the user named it): with entries given, they are appended there as
// links, with the folder and every folder below it (in byte-wise order of
// their names), and FIFOs, sockets and devices below it are left out with a
// warning; without entries links and those are reported as left out.
// Whatever cannot be stored is reported on the error stream and left out,
// as is the file `archive` (the archive being written) when it turns up; a
// leading '/' is removed with a message. A name that cannot be opened is
// passed on, to be reported when the header is written. Returns how many
// names were left out for a fault (not counting the warnings).
int addNamesToStore(const std::string& given, const struct stat* archive, std::vector<NameToStore>& out,
                    WalkEntries* entries = nullptr);

// The check of stored names that extraction and -t share, so that -t fails
// exactly where extraction refuses a name: a name checkStoredName refuses,
// one that names a folder ("sub/", ".", "a/."), a file of the archive that
// stands where another of its names needs a folder ("a" then "a/b"), or a
// name given to a file after it served as a folder ("a/b" then "a"). Names
// are taken in header order; empty and "." components do not count.
// The path below the working directory a stored name is extracted to: its
// components but the empty and "." ones, joined by '/' ("./a//b": "a/b").
std::string extractedPath(const std::string& name);

class StoredNameCheck {
 public:
  // Why name cannot be extracted after the names before it, or nullptr;
  // the text follows "NAME: refused, ".
  const char* refusal(const std::string& name);
  // The same for a symbolic link, which no other entry may share its name
  // with, and for a folder of the metadata (a name as folderEntryName
  // gives it), which no file may stand in the way of. Links are checked
  // after every file and folder.
  const char* linkRefusal(const std::string& name);
  const char* folderRefusal(const std::string& name);

 private:
  const char* take(const std::string& name, bool unique);
  std::set<std::string> files_, folders_;
};

}  // namespace lumex
