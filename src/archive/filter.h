// A Filter turns one file's bytes into the bytes actually coded and back.
// PlainFilter is the identity; WordFilter (src/transform) is the dictionary
// transform.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

class ModelCoder;

class Filter {
 public:
  explicit Filter(ModelCoder* c) : coder(c) {}
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Reads n bytes from in and writes their transformed form to tempFile.
  virtual void encode(FILE* in, int32_t n) = 0;
  // The next untransformed byte (0..255, or -1 when a raw source has run
  // out), taken from tempFile when attached, else from the coder.
  virtual int decode() = 0;

  ModelCoder* coder;
  FILE* tempFile = nullptr;
  int32_t readCount = 0;
  // How many untransformed bytes the caller will ask for (the size stored in
  // the header), -1 when unknown. Lets a decoder reject a stream that claims
  // to be longer than any transform of that many bytes.
  int32_t expectedSize = -1;
};

class PlainFilter : public Filter {
 public:
  using Filter::Filter;
  void encode(FILE* in, int32_t n) override;
  int decode() override;
};

}  // namespace lumex
