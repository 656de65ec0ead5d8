// The names a create run stores: what each name given on the command line
// or standard input stands for (a file, or every file below a folder), and
// the opening of each file to store (the rules every stored name follows
// are the format's: archive/format/name_rules.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/entry_metadata.h"
#include "archive/format/name_rules.h"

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

// Appends the files that a given name stands for: the name itself, or, for
// a folder, every regular file below it, in byte-wise order of their names.
// Links inside a folder are not followed; with entries given, a link given
// itself is stored as a link too, unless dereference is set (it then stands
// for what it points to, as the user named it). With entries given, links
// are appended there, with the folder and every folder below it (in byte-wise order of
// their names), and FIFOs, sockets and devices below it are left out with a
// warning; without entries links and those are reported as left out.
// Whatever cannot be stored is reported on the error stream and left out,
// as is the file `archive` (the archive being written) when it turns up; a
// leading '/' is removed with a message. A name that cannot be opened is
// passed on, to be reported when the header is written. A name that one of
// exclude's patterns matches (name_patterns.h) is left out without a word,
// a folder with everything below it. Returns how many names were left out
// for a fault (not counting the warnings).
int addNamesToStore(const std::string& given, const struct stat* archive, std::vector<NameToStore>& out,
                    WalkEntries* entries = nullptr, const std::vector<std::string>* exclude = nullptr,
                    bool dereference = false);

}  // namespace lumex
