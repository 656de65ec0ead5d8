// Priming: every archive starts from the same trained model, made by coding
// the start of the training file; the per-user cache keeps the result, and
// a PrimedModel (lumex.h) keeps it in memory for runs that share it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumex.h"
#include "model/model.h"
#include "transform/word_table.h"
#include "transform/word_transform.h"

namespace lumex {

class RunReporter;

// The training bytes coded: the first ones of the training file.
constexpr int32_t kTrainingBytes = 463780;

// Makes the model of level and primes it (or loads it from the cache);
// trainingChecksum receives the checksum of the training bytes as coded.
// Ends the run (RunFailure) when the training file cannot be read. The
// reporter's observer hears when priming starts and ends (also when it
// fails).
// The primed model of a level for the library's runs (PrimedModel::make
// for embedders is this): the training file found through options' data
// directories or the snapshot from options.cache; null when it cannot be
// had (report, when given, says why).
std::shared_ptr<const PrimedModel> primedModelOf(int level, const ArchiveOptions& options,
                                                 RunReport* report = nullptr);

std::unique_ptr<Model> primeModel(int level, const ModelCache& cache, uint64_t& trainingChecksum,
                                  RunReporter& reporter);

// What a PrimedModel holds: the model's snapshot (compressed) and the training bytes'
// checksum, and what the runs that start from it hand back for the next
// ones: models of the level (their tables made and in use, so that the
// next run only loads the snapshot into one) and the word tables of the
// dictionaries a run loaded (the next load of the same bytes takes the
// words back instead of reading them). A run takes a spare when there is
// one and makes its own otherwise; every one is kept, so runs on N threads
// at once make N models in all, however many runs there are, instead of
// freeing and making models again as they go (which leaves the freed
// memory of one thread's heap unused by the others).
struct PrimedModel::State {
  int level = 0;
  uint64_t trainingChecksum = 0;
  // The snapshot, compressed, in pieces of at most ZSTD_CStreamOutSize()
  // bytes: one string growing to hold it would, each time it grows, hold
  // its old and its new room at once, beside the model being saved.
  std::vector<std::string> snapshot;

  // Shared by every run that starts from the model: they change under the
  // lock, everything else never changes once made.
  mutable std::mutex spareLock;
  mutable std::vector<std::unique_ptr<Model>> spareModels;
  // The words of the first load that read some, which every later run
  // reads (shared, not copied); until there are some, the runs' loads wait
  // for each other (loadLock), so that runs starting together on several
  // threads load the dictionary once.
  mutable std::unique_ptr<WordTable> sharedWords;
  mutable std::mutex loadLock;
};

// The WordsExchange of a run that starts from primed (see
// PrimedModel::State::sharedWords).
class SharedWordsExchange final : public WordsExchange {
 public:
  explicit SharedWordsExchange(const PrimedModel& primed) : state_(primed.state()) {}
  void beforeLoad(WordTable& words) override;
  void afterLoad(WordTable& words) override;

 private:
  // Gives words the shared ones when there are some and words keep none;
  // false when there are none yet.
  bool offer(WordTable& words);

  const PrimedModel::State& state_;
  std::unique_lock<std::mutex> loading_;  // loadLock, while this run's load makes the first words
};

// A model of its own for one run, in the state of primed: the spare handed
// back by an earlier run when there is one, else a new one.
std::unique_ptr<Model> copyOfPrimedModel(const PrimedModel& primed, uint64_t& trainingChecksum);

// What a run that started from primed leaves for the next such run: its
// model (of primed's level, in any state: the next copy loads it anew) and
// the words its transform loaded (kept when there are no shared words yet).
// Either may be empty.
void handBack(const PrimedModel& primed, std::unique_ptr<Model> model, WordTable words);
// A table reading the shared words (an empty table when there are none).
WordTable sparedWords(const PrimedModel& primed);

}  // namespace lumex
