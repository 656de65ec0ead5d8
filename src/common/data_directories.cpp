/*
 * Builds the ordered lists of directories to search for data files, and words them for messages.
 * Each list is put together afresh on every call from the program's own directory, read from
 * /proc/self/exe, and the installed directories. A DataPlacesScope swaps out the installed ones
 * for its thread through a thread-local pointer.
 */
#include "common/data_directories.h"

#include <sys/stat.h>

#include <climits>
#include <utility>
#include <cstdio>
#include <cstdlib>

#include "common/run_messages.h"
#include <unistd.h>

#include <vector>

// The build sets both from the install prefix; these serve a build made
// without it (the fuzz targets).
#ifndef LUMEX_DATA_DIR
#define LUMEX_DATA_DIR "/usr/local/share/lumex"
#endif
#ifndef LUMEX_DATA_FROM_PROGRAM
#define LUMEX_DATA_FROM_PROGRAM "../share/lumex"
#endif

namespace lumex {

namespace {

const char kBesideProgram[] = "beside the program";

// An empty string stays empty: adding '/' would turn "current directory" into the root.
std::string withSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The canonical form of an existing directory, "" when it does not exist.
std::string canonicalDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  if (!isDirectory(path) || !realpath(path.c_str(), resolved)) return std::string();
  return withSlash(resolved);
}

// The program's directory as dictionaries have always been opened there:
// the directory followed by "./" (just "./" when it is unknown).
std::string besideProgram() { return programDirectory() + "./"; }

// Points into the places_ of a live DataPlacesScope; null means the built-in directories apply.
thread_local const std::vector<DataPlace>* runPlaces = nullptr;

}  // namespace

std::string programDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
    // counts as cut: 255 bytes in 256 are accepted, 256 bytes lead to another try with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return std::string();
      return path.substr(0, slash + 1);
    }
    if (buffer.size() >= (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string builtInDataDirectory() { return withSlash(LUMEX_DATA_DIR); }

DataPlacesScope::DataPlacesScope(std::vector<DataPlace> places) : places_(std::move(places)), previous_(runPlaces) {
  // An empty list leaves runPlaces as it was. The pointer refers to this object's own member, so
  // scopes must end in reverse order on the thread that made them.
  for (DataPlace& p : places_) p.directory = withSlash(p.directory);
  if (!places_.empty()) runPlaces = &places_;
}

DataPlacesScope::~DataPlacesScope() { runPlaces = previous_; }

std::vector<DataPlace> installedDataPlaces() {
  if (runPlaces) return *runPlaces;

  const std::string fixed = withSlash(LUMEX_DATA_DIR);
  std::vector<DataPlace> places;
  const std::string program = programDirectory();
  if (!program.empty()) {
    const std::string moved = canonicalDirectory(program + LUMEX_DATA_FROM_PROGRAM);
    // Both sides are resolved, so one directory reached through a link or ".." is not listed
    // twice: from /opt/x/bin/ the default relative path gives /opt/x/share/lumex/. A fixed
    // directory that does not exist resolves to "" and cannot match.
    if (!moved.empty() && moved != canonicalDirectory(fixed)) {
      places.push_back({moved, "the data directory installed with the program"});
    }
  }
  // Listed without checking that it exists, so the list is never empty here and messages can name
  // it.
  places.push_back({fixed, "the installed data directory; LUMEX_DATA sets another"});
  return places;
}

std::vector<DataPlace> dictionaryPlaces() {
  std::vector<DataPlace> places = {{besideProgram(), kBesideProgram}};
  for (const DataPlace& p : installedDataPlaces()) places.push_back(p);
  return places;
}

std::vector<DataPlace> trainingFilePlaces() {
  std::vector<DataPlace> places = {{"./", "the working directory"}};
  for (const DataPlace& p : installedDataPlaces()) places.push_back(p);
  places.push_back({besideProgram(), kBesideProgram});
  return places;
}

std::string describePlaces(const std::vector<DataPlace>& places) {
  std::string text;
  for (const DataPlace& p : places) text += "  " + p.directory + " (" + p.role + ")\n";
  return text;
}

void reportDictionaryPlaces() {
  note("Dictionaries are looked for in the first of these that holds any:\n%s",
              describePlaces(dictionaryPlaces()).c_str());
}

}  // namespace lumex
