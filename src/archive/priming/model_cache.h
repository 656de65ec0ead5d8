// The per-user cache of primed models. Priming (coding the training bytes)
// gives the same model on every run of one build at one level, so the first
// run that primes keeps the result in a file and later runs load it
// instead. The cache is an optimisation only: a run that finds no usable
// snapshot primes as before, and one that cannot write its snapshot says
// nothing and goes on.
//
// The folder is given by the run's options (the program takes it from its
// environment). It is created (mode 0700) when missing. Like a folder of
// secrets, it is used only when it belongs to this user and neither group
// nor others may write into it, and a snapshot only when it is a regular
// file (a link, a FIFO or a device is not) of this user that neither group
// nor others may write.
//
// The snapshots together stay within a bound (the options', 256 MiB by
// default, 0 for none): after a save the least recently used ones go
// first (loading one marks it used). Temporary files of saves that never
// ended are removed by the next save.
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

// Where the cache is and how large it may grow.
struct ModelCacheSettings {
  std::string folder;  // "" when the cache is off
  uint64_t maxBytes = 0;  // the snapshots' total size at most, 0 for no bound
};

// The file name (without folder) of the snapshot of a model primed at
// level with training bytes of this checksum.
std::string snapshotFileName(int level, uint64_t trainingChecksum);

// The snapshot of that model from folder, or null when there is none that
// this build can use (missing, stale, damaged, unreadable, or in a folder
// or file that is not safe to trust). A snapshot loaded is marked used.
std::unique_ptr<Model> loadSnapshot(const std::string& folder, int level, uint64_t trainingChecksum);

// Writes model (primed with training bytes of this checksum) to the cache
// folder, creating the folder when missing: into a temporary file that is
// synced and then renamed, so a reader never sees a partial snapshot.
// Removes the snapshots of the same level left by other builds, stale
// temporary files, and the least recently used snapshots while the cache
// is over its bound (a snapshot larger than the whole bound is not kept).
// Returns whether it was written; a failure leaves nothing behind.
bool saveSnapshot(const ModelCacheSettings& cache, const Model& model, uint64_t trainingChecksum);

}  // namespace lumex
