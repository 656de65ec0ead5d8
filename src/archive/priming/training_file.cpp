/*
 * Looks for the training file with stat alone, place by place in the order trainingFilePlaces()
 * gives. openTrainingFile() makes its own search at each call, then either returns an open stream
 * that the caller has to close or throws through failRun(). withoutTrainingFile() works from a
 * lookup made earlier and compares files by identity, not by name.
 */
#include "archive/priming/training_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "archive/report/run_failure.h"
#include "common/run_messages.h"
#include "common/printable_name.h"
#include "common/data_directories.h"
#include "archive/report/run_observer.h"

namespace lumex {

const char kTrainingName[] = "to_train_models.dic";

namespace {

bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

TrainingFileLookup findTrainingFile() {
  TrainingFileLookup lookup;
  bool first = true;
  for (const DataPlace& place : trainingFilePlaces()) {
    const std::string path = place.directory + kTrainingName;
    struct stat st;
    int error = 0;
    if (stat(path.c_str(), &st) != 0) {
      error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
    } else {
      // Found; it is opened only when the model is primed. It may be a pipe:
      // the training bytes are the user's own, read as a stream.
      lookup.path = path;
      lookup.error = 0;
      return lookup;
    }
    // The first place's error is the one kept when the search runs out: missing there and a
    // directory in the second place still gives ENOENT.
    if (first) lookup.error = error;
    first = false;
    if (!isMissing(error) && error != EISDIR) {
      lookup.error = error;
      return lookup;
    }
  }
  return lookup;
}

FILE* openTrainingFile() {
  const TrainingFileLookup lookup = findTrainingFile();
  FILE* f = lookup.path.empty() ? nullptr : std::fopen(lookup.path.c_str(), "rb");
  if (f) return f;
  // errno still holds fopen's error here; the message calls below may change it, so it is saved
  // first.
  const int why = lookup.path.empty() ? lookup.error : errno;
  errorCoded(codeOf(ErrorCode::kPrimingData), "%s: %s\n", kTrainingName, std::strerror(why));
  errorCoded(codeOf(ErrorCode::kPrimingData), "The training file was looked for in:\n%s",
             describePlaces(trainingFilePlaces()).c_str());
  failRun();
}

std::vector<NameToStore> withoutTrainingFile(std::vector<NameToStore> names, const TrainingFileLookup& lookup) {
  struct stat training;
  if (lookup.path.empty() || stat(lookup.path.c_str(), &training) != 0) return names;
  std::vector<NameToStore> kept;
  for (NameToStore& name : names) {
    struct stat st;
    // stat follows links, so a symbolic or hard link to the training file matches too. A name that
    // stat fails on is kept.
    if (stat(name.source.c_str(), &st) == 0 && st.st_dev == training.st_dev && st.st_ino == training.st_ino) {
      warning("%s: left out, it is the training file\n", printableName(name.source).c_str());
      continue;
    }
    kept.push_back(std::move(name));
  }
  return kept;
}

}  // namespace lumex
