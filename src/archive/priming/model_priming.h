// Priming: every archive starts from the same trained model, made by coding
// the start of the training file; the per-user cache keeps the result, and
// a PrimedModel (lumex.h) keeps it in memory for runs that share it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lumex.h"
#include "model/model.h"
#include "transform/word_table.h"

namespace lumex {

class RunReporter;

// The training bytes coded: the first ones of the training file.
constexpr int32_t kTrainingBytes = 463780;

// Makes the model of level and primes it (or loads it from the cache);
// trainingChecksum receives the checksum of the training bytes as coded.
// Ends the run (RunFailure) when the training file cannot be read. The
// reporter's observer hears when priming starts and ends (also when it
// fails).
std::unique_ptr<Model> primeModel(int level, const ModelCache& cache, uint64_t& trainingChecksum,
                                  RunReporter& reporter);

// What a PrimedModel holds: the model's snapshot and the training bytes'
// checksum, and what the runs that start from it hand back for the next
// one: a model of the level (its tables made and in use, so that the next
// run only loads the snapshot into it) and the word tables of the
// dictionaries a run loaded (the next load of the same bytes takes the
// words back instead of reading them). At most one of each is kept; a run
// that finds none makes its own.
struct PrimedModel::State {
  int level = 0;
  uint64_t trainingChecksum = 0;
  std::string snapshot;

  // Shared by every run that starts from the model: they change under the
  // lock, everything else never changes once made.
  mutable std::mutex spareLock;
  mutable std::unique_ptr<Model> spareModel;
  mutable std::unique_ptr<WordTable> spareWords;
};

// A model of its own for one run, in the state of primed: the spare handed
// back by an earlier run when there is one, else a new one.
std::unique_ptr<Model> copyOfPrimedModel(const PrimedModel& primed, uint64_t& trainingChecksum);

// What a run that started from primed leaves for the next such run: its
// model (of primed's level, in any state: the next copy loads it anew) and
// the words its transform loaded. Either may be empty.
void handBack(const PrimedModel& primed, std::unique_ptr<Model> model, WordTable words);
// The words an earlier run handed back (an empty table when there are none).
WordTable sparedWords(const PrimedModel& primed);

}  // namespace lumex
