// Where a run looks for its data files: the dictionaries and the training
// file. Besides the working directory and the program's own directory there
// is the data directory the library was installed with, fixed when it was
// built, which the run's options may replace (the program does so with
// LUMEX_DATA).
#pragma once

#include <string>
#include <vector>

namespace lumex {

// One place searched for a data file: a directory (with its trailing '/',
// or "./" for the working directory) and what it is, for messages.
struct DataPlace {
  std::string directory;
  std::string role;
};

// The directory of the running program's file, with its trailing separator;
// empty (meaning the current directory) when it cannot be obtained.
std::string programDirectory();

// The data directory the library was installed with.
std::string builtInDataDirectory();

// The installed data directories a run on this thread uses in place of the
// built-in ones, for as long as the scope lives (an empty list: the
// built-in ones).
class DataPlacesScope {
 public:
  explicit DataPlacesScope(std::vector<DataPlace> places);
  ~DataPlacesScope();
  DataPlacesScope(const DataPlacesScope&) = delete;
  DataPlacesScope& operator=(const DataPlacesScope&) = delete;

 private:
  std::vector<DataPlace> places_;
  const std::vector<DataPlace>* previous_;
};

// The installed data directories, in search order: those of the run's
// DataPlacesScope when it gives any; otherwise the data directory beside
// the program's bin directory (when it exists: an installation moved to
// another prefix) and the one fixed at build time.
std::vector<DataPlace> installedDataPlaces();

// Dictionaries: beside the program first, then the installed data
// directories. The first of them that holds any dictionary file is used
// for the whole run.
std::vector<DataPlace> dictionaryPlaces();

// The training file: the working directory first, then the installed data
// directories, then beside the program.
std::vector<DataPlace> trainingFilePlaces();

// The places as lines "  DIRECTORY (ROLE)\n", for messages.
std::string describePlaces(const std::vector<DataPlace>& places);

// Notes, after a dictionary could not be opened, where dictionaries are
// looked for (a note, like the dictionary side's other messages).
void reportDictionaryPlaces();

}  // namespace lumex
