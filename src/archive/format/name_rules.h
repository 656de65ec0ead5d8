// The rules every stored name follows: what the header can carry back
// whole, and what extraction takes below the working directory (no empty
// name, no absolute one, no '..' component; no file where another needs a
// folder). The writer refuses what the reader would; both ask here.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace lumex {

// Why a stored name cannot be used below the working directory.
enum class NameProblem { kNone, kEmpty, kAbsolute, kParentComponent };
NameProblem checkStoredName(const char* name);
// A short phrase for a refused name, for "NAME: refused, PHRASE".
const char* describeNameProblem(NameProblem problem);

// The reason given for a name longer than 511 bytes.
extern const char kNameTooLong[];

// Why the header cannot carry a name back whole (a CR, LF, 0x1A or NUL in
// it, or more than 511 bytes), or nullptr when it can.
const char* unstorableReason(const std::string& name);

// True when the header line of a file of this size and name comes back
// whole from readLine (at most 511 characters before CR LF).
bool headerLineFits(int64_t size, const char* name);

// The path below the working directory a stored name is extracted to: its
// components but the empty and "." ones, joined by '/' ("./a//b": "a/b").
std::string extractedPath(const std::string& name);

// The check of stored names that extraction and -t share, so that -t fails
// exactly where extraction refuses a name: a name checkStoredName refuses,
// one that names a folder ("sub/", ".", "a/."), a file of the archive that
// stands where another of its names needs a folder ("a" then "a/b"), or a
// name given to a file after it served as a folder ("a/b" then "a"). Names
// are taken in header order; empty and "." components do not count.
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
