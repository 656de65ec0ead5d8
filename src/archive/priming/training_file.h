// Finding the training file the model is primed with, and keeping it out of
// the archives it primes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "archive/files/names_to_store.h"

namespace lumex {

// The training file's name, "to_train_models.dic".
extern const char kTrainingName[];

// Where the training file was found: the path of the first place that
// holds it (anything but a directory), or "" with the error of the
// working-directory attempt when no place does. A place that cannot be
// searched (other than a missing file) stops the search with its error, and
// a file found but unreadable fails when it is opened: another place's file
// never replaces one in the working directory.
struct TrainingFileLookup {
  std::string path;
  int error = 0;
};
TrainingFileLookup findTrainingFile();

// Opens the training file for reading. When no place holds it, reports the
// system error for its name and the places searched, and ends the run
// (RunFailure).
FILE* openTrainingFile();

// The names without those that are the training file found by lookup
// (the same file, by whatever name); each one left out is reported. Leaving
// it out is what the user wants, so it does not fail the run.
std::vector<NameToStore> withoutTrainingFile(std::vector<NameToStore> names, const TrainingFileLookup& lookup);

}  // namespace lumex
