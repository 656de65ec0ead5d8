/*
 * Settles which files go into the header and in what order, and checks names against what
 * extraction accepts. Each file is opened, measured if asked, examined and closed, then filed
 * under its key in a multimap whose traversal gives the order. A file that fails on the way is
 * left out and the rest go on, whereas the first refused name ends the name check.
 */
#include "archive/single/header_order.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

#include "archive/format/archive_format.h"
#include "archive/format/name_rules.h"
#include "archive/single/run_context.h"
#include "common/printable_name.h"
#include "common/run_messages.h"

namespace lumex {

namespace {

bool sameFile(const NameToStore& a, const NameToStore& b) {
  // Device and inode match for one file reached through different paths, such as hard links;
  // unless both were measured, only equal source paths count as the same file.
  if (a.known && b.known) return a.seen.st_dev == b.seen.st_dev && a.seen.st_ino == b.seen.st_ino;
  return a.source == b.source;
}

}  // namespace

std::vector<NameToStore> orderForHeader(Transform& transform, const std::vector<NameToStore>& names,
                                        const StoredFileOpener& open, bool measure, bool& failed) {
  std::multimap<int32_t, NameToStore> ordered;
  for (const NameToStore& given : names) {
    NameToStore name = given;
    const char* problem = nullptr;
    FILE* file = open(name, problem);
    if (!file) {
      if (problem) {
        reportName(name.source, (std::string(problem) + ", left out").c_str());
      } else {
        // With problem still null the reason is in errno, so no call that could change it may come
        // before this one.
        reportNameError(name.source);
      }
      failed = true;
      continue;
    }
    if (measure) {
      if (fstat(fileno(file), &name.seen) != 0) {
        reportNameError(name.source);
        std::fclose(file);
        failed = true;
        continue;
      }
      name.known = true;
    }
    const Analysis t = transform.examine(file);
    std::fclose(file);
    if (t.readError) {
      reportSystemError(name.source, t.readError);  // left out, as a file that cannot be opened
      failed = true;
      continue;
    }
    const int32_t key = headerOrderKey(static_cast<uint32_t>(t.kind), static_cast<uint32_t>(t.dictionaryIndex),
                                       static_cast<uint32_t>(t.shortDictionaryIndex),
                                       static_cast<uint32_t>(t.options));
    // Files a, b, c with keys 7, 3, 7 come out as b, a, c.
    ordered.emplace(key, std::move(name));  // after all equal keys
  }
  std::vector<NameToStore> inOrder;
  for (auto& entry : ordered) inOrder.push_back(std::move(entry.second));
  return inOrder;
}

bool allNamesExtractable(const std::vector<NameToStore>& names, const WalkEntries& walked, const char* after) {
  StoredNameCheck check;
  std::map<std::string, const NameToStore*> taken;
  auto refuse = [after](const std::string& name, const char* why) {
    reportName(name, (std::string("cannot be stored: ") + why + "; " + after).c_str());
    return false;
  };
  for (const NameToStore& name : names) {
    if (const char* why = check.refusal(name.stored)) return refuse(name.stored, why);
    // Keyed by the extracted path, so differing stored names that extract to one place also
    // collide. On a collision emplace keeps the earlier entry, which the next test compares with
    // this name.
    const auto first = taken.emplace(extractedPath(name.stored), &name);
    if (!first.second && !sameFile(*first.first->second, name)) {
      return refuse(name.stored, "another file of the archive has this name");
    }
  }
  for (const FolderEntry& folder : walked.folders) {
    if (const char* why = check.folderRefusal(folder.name)) return refuse(folder.name, why);
  }
  for (const LinkEntry& link : walked.links) {
    if (const char* why = check.linkRefusal(link.name)) return refuse(link.name, why);
  }
  return true;
}

}  // namespace lumex
