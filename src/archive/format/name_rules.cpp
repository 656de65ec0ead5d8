/*
 * Decides which names an archive may hold and how they map to paths. checkStoredName judges a name
 * by its text alone, while StoredNameCheck also remembers the files and folders that accepted
 * names stand for, and refuses a later name that would need one path to be both. Its answers
 * therefore depend on the names given before. Its methods return a message for a refusal and null
 * for acceptance.
 */
#include "archive/format/name_rules.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/format/archive_header.h"
#include "archive/format/entry_metadata.h"

namespace lumex {

namespace {

bool isDotDot(const char* p, size_t n) { return n == 2 && p[0] == '.' && p[1] == '.'; }

}  // namespace

// Only a whole component ".." is refused: "a/../b" fails, while "a..b" and "..." pass. A null
// pointer counts as an empty name.
NameProblem checkStoredName(const char* name) {
  if (!name || !*name) return NameProblem::kEmpty;
  if (name[0] == '/') return NameProblem::kAbsolute;
  const char* p = name;
  for (;;) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (isDotDot(p, n)) return NameProblem::kParentComponent;
    if (!end) break;
    p = end + 1;
  }
  return NameProblem::kNone;
}

const char* describeNameProblem(NameProblem problem) {
  switch (problem) {
    case NameProblem::kNone:
      return "no problem";
    case NameProblem::kEmpty:
      return "the name is empty";
    case NameProblem::kAbsolute:
      return "an absolute name leads outside the working directory";
    case NameProblem::kParentComponent:
      return "a '..' component leads outside the working directory";
  }
  return "";
}

const char kNameTooLong[] = "a name longer than 511 bytes cannot be stored in the archive header, left out";

const char* unstorableReason(const std::string& name) {
  if (name.find('\r') != std::string::npos) return "a CR in the name cannot be stored in the archive header, left out";
  if (name.find('\n') != std::string::npos) return "an LF in the name cannot be stored in the archive header, left out";
  if (name.find('\x1a') != std::string::npos) {
    return "the byte 0x1A in the name cannot be stored in the archive header, left out";
  }
  if (name.find('\0') != std::string::npos) return "a NUL in the name cannot be stored in the archive header, left out";
  // Tested last, so a long name that also holds a forbidden byte is reported for the byte.
  if (name.size() > kLineBufferSize - 1) return kNameTooLong;
  return nullptr;
}

bool headerLineFits(int64_t size, const char* name) {
  // With no buffer, snprintf only counts: size 1234 and its tab make 5 bytes, which leaves
  // kLineBufferSize - 6 for the name.
  return static_cast<size_t>(std::snprintf(nullptr, 0, "%ld\t", static_cast<long>(size))) + std::strlen(name) <=
         static_cast<size_t>(kLineBufferSize - 1);
}

// Different spellings come out as one path: "./a//b" and "a/b" both give "a/b".
std::string extractedPath(const std::string& name) {
  std::string path;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(at, end - at);
    if (!component.empty() && component != ".") path += (path.empty() ? "" : "/") + component;
    at = end + 1;
  }
  return path;
}

// A file's path may be accepted more than once; linkRefusal passes true and refuses a path that an
// earlier file or link has taken.
const char* StoredNameCheck::refusal(const std::string& name) { return take(name, false); }

const char* StoredNameCheck::linkRefusal(const std::string& name) { return take(name, true); }

const char* StoredNameCheck::folderRefusal(const std::string& name) {
  const NameProblem problem = checkStoredName(name.c_str());
  if (problem != NameProblem::kNone) return describeNameProblem(problem);
  // Only the normal spelling passes, so the prefixes cut from name below match the paths that
  // take() builds from components.
  if (folderEntryName(name) != name) return "the name of a folder has an empty or '.' component";
  // Tests each leading folder and then the name itself: for "a/b", first "a", then "a/b".
  // Inserting waits for a second loop, so a refused name leaves folders_ unchanged.
  for (size_t end = name.find('/');; end = name.find('/', end + 1)) {
    const std::string path = name.substr(0, end);
    if (files_.count(path)) return "a file of the archive stands where this name needs a folder";
    if (end == std::string::npos) break;
  }
  for (size_t end = name.find('/');; end = name.find('/', end + 1)) {
    folders_.insert(name.substr(0, end));
    if (end == std::string::npos) break;
  }
  return nullptr;
}

const char* StoredNameCheck::take(const std::string& name, bool unique) {
  const NameProblem problem = checkStoredName(name.c_str());
  if (problem != NameProblem::kNone) return describeNameProblem(problem);
  std::vector<std::string> components;
  size_t at = 0;
  for (;;) {
    const size_t end = name.find('/', at);
    const std::string component = name.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!component.empty() && component != ".") components.push_back(component);
    if (end == std::string::npos) {
      // Refuses "a/" and "a/.". Getting past this also means that components holds at least the
      // last one, which back() below relies on.
      if (component.empty() || component == ".") return "the name is that of a folder, not of a file";
      break;
    }
    at = end + 1;
  }
  std::string path;
  for (size_t i = 0; i + 1 < components.size(); i++) {
    path += (i ? "/" : "") + components[i];
    if (files_.count(path)) return "a file of the archive stands where this name needs a folder";
  }
  path += (components.size() > 1 ? "/" : "") + components.back();
  if (folders_.count(path)) return "a folder of the archive's other names has this name";
  if (unique && files_.count(path)) return "another entry of the archive has this name";
  // Links are entered here too, so after a link "x" the name "x/y" is refused. Both sets are
  // changed only once the tests have passed, and a refused name leaves no trace.
  files_.insert(path);
  path.clear();
  for (size_t i = 0; i + 1 < components.size(); i++) {
    path += (i ? "/" : "") + components[i];
    folders_.insert(path);
  }
  return nullptr;
}

}  // namespace lumex
