// A Model's whole state as a stream of bytes, and back: what the archive
// layer keeps of a primed model so that a later run can start from it
// without priming again (archive/model_cache.h keeps the files).
//
// The stream is plain: the ModelState, the random table, then every table
// of the model in a fixed order, each in bulk. A table that starts out all
// zeros is written in segments of kSegmentBlocks blocks of kBlockBytes
// bytes, each segment a bitmap of its blocks that hold a nonzero byte
// followed by those blocks only; loading writes the marked blocks and leaves
// the others untouched, so the pages of a table that priming never reached
// are never touched. The other tables are written whole. docs/FORMAT.md
// describes the layout.
//
// Loading treats the bytes as untrusted: every size and count in them is
// checked against the model of the level before it is used, and every
// offset or index the model keeps is checked against its table, so the
// worst a damaged stream can do is be refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/model.h"

namespace lumex {

// Where a snapshot goes: takes the stream's bytes in order. A sink that
// fails keeps failing; the writer stops at its first failure.
class SnapshotSink {
 public:
  virtual ~SnapshotSink() = default;
  // false when the bytes could not be taken.
  virtual bool write(const void* data, size_t n) = 0;
};

// Where a snapshot comes from: gives the stream's bytes in order.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // Fills data with the next n bytes; false when fewer are left or reading
  // failed (data may then hold anything).
  virtual bool read(void* data, size_t n) = 0;
};

// The version of the stream's layout; a change to the layout changes it.
constexpr uint32_t kSnapshotStreamVersion = 1;
// Sparse tables: the block, and the blocks of one segment (one bitmap).
constexpr size_t kSnapshotBlockBytes = 64;
constexpr size_t kSnapshotSegmentBlocks = 4096;

// Writes model's state to sink; false when the sink failed (or, never
// expected, the model broke one of the rules loading checks).
bool saveModelSnapshot(const Model& model, SnapshotSink& sink);

// A model of the level with the state read from source, or null when the
// stream is not a complete, valid snapshot of a model of that level (too
// short, a size or an index out of place). Reads exactly the stream's
// bytes: whatever follows is left in source.
std::unique_ptr<Model> loadModelSnapshot(int level, SnapshotSource& source, ModelOptions options = {});

// Loads source into model, a model made earlier and used since (one run's
// model taken over by the next): afterwards it holds what loadModelSnapshot
// would give, without making its tables again. The stream must be of a
// model of model's level. False when the stream is not a complete, valid
// snapshot; the model is then in no defined state and must not be used
// before a load that succeeds.
bool reloadModelSnapshot(Model& model, SnapshotSource& source);

}  // namespace lumex
