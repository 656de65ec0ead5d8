// Priming: every archive starts from the same trained model, made by coding
// the start of the training file; the per-user cache keeps the result, and
// a PrimedModel (lumex.h) keeps it in memory for runs that share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lumex.h"
#include "model/model.h"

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
// checksum.
struct PrimedModel::State {
  int level = 0;
  uint64_t trainingChecksum = 0;
  std::string snapshot;
};

// A model of its own for one run, in the state of primed.
std::unique_ptr<Model> copyOfPrimedModel(const PrimedModel& primed, uint64_t& trainingChecksum);

}  // namespace lumex
