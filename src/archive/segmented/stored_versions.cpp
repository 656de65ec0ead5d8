/*
 * Cuts a parsed index down to what a reader should restore. indexAsOf() drops what came after a
 * chosen addition, and restoredVersions() picks the newest entry of each name. Both change the
 * index in place, so the cut to an addition has to come first, while older folders and links are
 * still listed.
 */
#include "archive/segmented/stored_versions.h"

#include <algorithm>
#include <set>

#include "common/printable_name.h"

namespace lumex {

namespace {

// Keeps the last entry of each name, in the order the entries have.
template <typename Entry>
void keepNewest(std::vector<Entry>& entries) {
  std::set<std::string> seen;
  std::vector<Entry> kept;
  // Going from the back, the first sighting of a name is its newest entry: a, b, a keeps b and the
  // second a.
  for (size_t i = entries.size(); i-- > 0;) {
    if (seen.insert(entries[i].name).second) kept.push_back(entries[i]);
  }
  std::reverse(kept.begin(), kept.end());
  entries = std::move(kept);
}

}  // namespace

bool indexAsOf(const std::string& archive, SegmentIndex& index, uint32_t at, std::string& why) {
  const uint32_t count = index.additionCount();
  if (at > count) {
    why = printableName(archive) + ": --at=" + std::to_string(at) + " is past the last addition (the archive has " +
          std::to_string(count) + (count == 1 ? " addition)" : " additions)");
    return false;
  }
  if (at == 0 || at == count) return true;
  size_t segments = 0, folders = 0, links = 0;
  // Entries lie in the order of the additions, so the summed counts give the prefix to keep: with
  // 3, 2 and 4 segments, at=2 keeps the first 5.
  for (uint32_t a = 0; a < at; a++) {
    segments += index.additions[a].segments;
    folders += index.additions[a].folders;
    links += index.additions[a].links;
  }
  index.segments.resize(segments);
  index.entries.folders.resize(folders);
  index.entries.links.resize(links);
  index.files.erase(std::remove_if(index.files.begin(), index.files.end(),
                                   [at](const IndexFile& f) { return f.addition > at; }),
                    index.files.end());
  index.additions.resize(at);
  return true;
}

std::vector<bool> restoredVersions(SegmentIndex& index) {
  std::vector<bool> newest(index.files.size(), true);
  if (!index.grown()) return newest;
  std::set<std::string> seen;
  for (size_t f = index.files.size(); f-- > 0;) newest[f] = seen.insert(index.files[f].name).second;
  keepNewest(index.entries.folders);
  keepNewest(index.entries.links);
  return newest;
}

}  // namespace lumex
