// Where the program looks for its data files: the dictionaries and the
// training file. Besides the working directory and the program's own
// directory there is the data directory the program was installed with,
// fixed when it was built and replaced by the environment variable
// LUMEX_DATA when that is set.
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

// The installed data directories, in search order: LUMEX_DATA alone when it
// is set and not empty; otherwise the data directory beside the program's
// bin directory (when it exists: an installation moved to another prefix)
// and the one fixed at build time.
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

// Prints, after a dictionary could not be opened, where dictionaries are
// looked for (on standard output, like the dictionary side's messages).
void reportDictionaryPlaces();

}  // namespace lumex
