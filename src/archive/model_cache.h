// The per-user cache of primed models. Priming (coding the training bytes)
// gives the same model on every run of one build at one level, so the first
// run that primes keeps the result in a file and later runs load it
// instead. The cache is an optimisation only: a run that finds no usable
// snapshot primes as before, and one that cannot write its snapshot says
// nothing and goes on.
//
// The folder: $LUMEX_CACHE when set (an empty value turns the cache off),
// else $XDG_CACHE_HOME/lumex (an absolute XDG_CACHE_HOME only), else
// $HOME/.cache/lumex. It is created (mode 0700) when missing; a folder that
// belongs to another user or that others may write into is not used.
//
// A snapshot is "model-LEVEL-KEY.snapshot", KEY naming the program version,
// the level, the checksum of the training bytes and the fingerprint of the
// program's sources (source_fingerprint.h), all of which its header holds
// again; the rest is the model's state (model/model_snapshot.h) compressed
// with zstd and a checksum of the whole file (docs/FORMAT.md). A file whose
// header, size, stream or checksum is not what this run expects is not
// used, and the run's own snapshot replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/model.h"

namespace lumex {

// The cache folder the environment names, or "" when the cache is off.
std::string modelCacheFolder();

// The file name (without folder) of the snapshot of a model primed at
// level with training bytes of this checksum.
std::string snapshotFileName(int level, uint64_t trainingChecksum);

// The snapshot of that model from folder, or null when there is none that
// this build can use (missing, stale, damaged, unreadable).
std::unique_ptr<Model> loadSnapshot(const std::string& folder, int level, uint64_t trainingChecksum);

// Writes model (primed with training bytes of this checksum) to folder,
// creating the folder when missing: into a temporary file that is synced
// and then renamed, so a reader never sees a partial snapshot. Removes
// the snapshots of the same level left by other builds. Returns whether it
// was written; a failure leaves nothing behind.
bool saveSnapshot(const std::string& folder, const Model& model, uint64_t trainingChecksum);

}  // namespace lumex
