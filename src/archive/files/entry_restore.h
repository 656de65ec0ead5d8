// Extraction's side of the entry metadata: the mode and time of each
// extracted file (set through its descriptor once its bytes are written),
// and, after every file, the folders (the empty ones made), the symbolic
// links (made last, never followed) and the folders' modes and times
// (deepest first, after their contents). Everything goes through the
// confined walk below the working directory (archive/confined_path.h).
//
// As tar restores them: a user's modes lose the umask's bits and the
// setuid, setgid and sticky bits (tar without -p), root's are kept whole
// (tar -p, its default for root); access times are the time of extraction.
// Unlike tar, a folder that existed before the run keeps its own mode and
// time, as an existing file keeps its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/entry_metadata.h"
#include "archive/format/name_rules.h"

namespace lumex {

// The bits a restored mode loses: none for root, else the umask and the
// setuid, setgid and sticky bits. Read without changing the umask.
uint32_t restoreMask();

// Sets the owner (when run as root and the owner is known), the mode (less
// mask) and the modification time of an open file; false with errno set.
bool restoreFileMetadata(int fd, const FileMetadata& metadata, uint32_t mask);

// One entry that was refused or could not be made: "NAME: PHRASE".
struct EntryProblem {
  std::string name;
  std::string phrase;
};

class EntryRestorer {
 public:
  EntryRestorer(const WalkEntries& entries, uint32_t mask) : entries_(entries), mask_(mask) {}

  // Before anything is extracted: notes which folders exist already (they
  // are left as they are).
  void noteExisting();
  // Instead: every folder counts as made by this run (an extraction made by
  // several jobs, whose first folders are made before this step).
  void noteNoneExisting() { existed_.assign(entries_.folders.size(), false); }

  // After the files: checks every folder and link name with names (as the
  // files were), then, when write is set, makes the missing folders and
  // the links and sets the modes and times of the folders this run made.
  // Returns what was refused or failed; made counts the folders and links
  // made (or, without write, that would be).
  std::vector<EntryProblem> finish(StoredNameCheck& names, bool write, size_t& made);
  uint32_t mask() const { return mask_; }

 private:
  // Each folder checked and made (write) or only checked; usable[i]: the
  // folder is there for the times set after.
  void makeFolders(StoredNameCheck& names, bool write, size_t& made, std::vector<bool>& usable,
                   std::vector<EntryProblem>& problems);
  void makeLinks(StoredNameCheck& names, bool write, size_t& made, std::vector<EntryProblem>& problems);
  // The modes and times of the folders made, deepest first.
  void setFolderTimes(const std::vector<bool>& usable, std::vector<EntryProblem>& problems);
  const WalkEntries& entries_;
  uint32_t mask_;
  std::vector<bool> existed_;
};

}  // namespace lumex
