// A Filter turns one file's bytes into the bytes actually coded and back.
// PlainFilter is the identity; WordFilter is the dictionary transform. Both
// the archive layer (which drives filters) and the transform (which builds
// them) include this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "coding/byte_stream.h"
#include "transform/scratch_stream.h"

namespace lumex {

class ModelCoder;

// The byte that precedes every file's data in the coded stream.
enum class FilterType : int32_t {
  kPlain = 0,       // stored as it is (also any unknown byte read back)
  kExecutable = 2,  // begins with "MZ": verified through the plain filter
  kBinaryText = 3,  // never written; read back like kText
  kText = 4,        // the dictionary transform
};

inline bool usesWordTransform(FilterType t) { return t == FilterType::kBinaryText || t == FilterType::kText; }

// The per-file operations look at the archive stream's state (a write
// error, a cut stream) every kProgressStep bytes.
constexpr int32_t kProgressStep = 16384;

class Filter {
 public:
  Filter(FilterType t, ModelCoder* c) : type(t), coder(c) {}
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Reads n bytes from in and writes their transformed form to tempFile.
  virtual void encode(ByteSource& in, int32_t n) = 0;
  // The same from a FILE* (read from where it stands).
  void encode(FILE* in, int32_t n) {
    FileSource source(in);
    encode(source, n);
  }
  // The next untransformed byte (0..255, or -1 when a raw source has run
  // out), taken from tempFile when attached, else from the coder.
  virtual int decode() = 0;

  // The type byte coded in front of the file's data when the filter's
  // output is accepted.
  const FilterType type;
  ModelCoder* coder;
  FILE* tempFile = nullptr;
  int32_t readCount = 0;
  // How many untransformed bytes the caller will ask for (the size stored in
  // the header), -1 when unknown. Lets a decoder reject a stream that claims
  // to be longer than any transform of that many bytes.
  int32_t expectedSize = -1;
  // Where the filter's scratch stream spills beyond memory ("" for the
  // working directory); set by the factory from the run's Transform.
  std::string scratchFolder;
  size_t scratchMemoryBound = kScratchMemoryBound;
  // errno of the first failed read of the input (encode), 0 while none.
  int readError = 0;
  // errno of the first failed write or read of the scratch stream, 0 while
  // none; the decoded bytes are then not the file's.
  int scratchError = 0;

 protected:
  // The next byte of tempFile from where it stood when first read (or when
  // the reader was last reset), through a buffer; -1 at its end, and on a
  // failed read with scratchError set.
  int scratchByte() {
    if (!scratch_ || scratch_->file() != tempFile) resetScratchReader();
    const int c = scratch_->get();
    if (c < 0 && scratch_->error() && !scratchError) scratchError = scratch_->error();
    return c;
  }
  // Reads tempFile from its present position on.
  void resetScratchReader() { scratch_ = std::make_unique<FileSource>(tempFile); }

 private:
  std::unique_ptr<FileSource> scratch_;
};

class PlainFilter : public Filter {
 public:
  using Filter::Filter;
  using Filter::encode;
  void encode(ByteSource& in, int32_t n) override;
  int decode() override;
};

}  // namespace lumex
