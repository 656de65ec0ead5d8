#include "archive/file_operations.h"

#include <cstdlib>

#include "coding/arithmetic_coder.h"
#include "transform/filter.h"

namespace lumex {

namespace {

// Codes n bytes of in; a read past its end gives 255.
void codePlainBytes(ArithmeticCoder& coder, FILE* in, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    showProgress(i);
    int c = getc(in);
    coder.encodeByte(c == EOF ? 255 : c);
  }
}

void closeTempFile(Filter& filter) {
  std::fclose(filter.tempFile);
  filter.tempFile = nullptr;
}

}  // namespace

void compressFile(Filter& filter, FILE* in, int32_t n) {
  ArithmeticCoder& coder = *filter.coder;
  const int32_t filterType = static_cast<int32_t>(filter.type);
  if (filter.type == FilterType::kPlain) {
    coder.encodeByte(0);
    codePlainBytes(coder, in, n);
    return;
  }
  filter.tempFile = std::tmpfile();
  if (!filter.tempFile) {
    std::perror("tmpfile");
    std::exit(1);
  }
  filter.encode(in, n);
  const int32_t transformedSize = static_cast<int32_t>(std::ftell(filter.tempFile));
  std::rewind(filter.tempFile);
  std::rewind(in);

  bool accepted = true;
  for (int32_t i = 0; i < n; i++) {
    showProgress(i);
    int a = getc(in);
    if (a == EOF) a = -1;
    int b = filter.decode();
    if (a != b) {
      std::printf("filter %d failed at %d: %d -> %d, skipping\n", filterType, i, a, b);
      accepted = false;
      break;
    }
  }
  if (accepted && filter.readCount != transformedSize) {
    std::printf("filter %d reads %d/%d bytes, skipping\n", filterType, filter.readCount, transformedSize);
    accepted = false;
  }

  if (accepted) {
    std::rewind(filter.tempFile);
    if (filter.type == FilterType::kText) std::printf("-> %d (text) ", transformedSize);
    coder.encodeByte(filterType);
    for (int32_t j = 0; j < transformedSize; j++) {
      showProgress(j);
      coder.encodeByte(getc(filter.tempFile));
    }
  } else {
    std::rewind(in);
    coder.encodeByte(0);
    codePlainBytes(coder, in, n);
  }
  closeTempFile(filter);
}

void extractFile(Filter& filter, FILE* out, int32_t n) {
  filter.expectedSize = n;
  for (int32_t i = 0; i < n; i++) {
    showProgress(i);
    int c = filter.decode();
    putc(c < 0 ? 255 : c, out);
  }
  std::printf("extracted  \n");
}

void compareFile(Filter& filter, FILE* in, int32_t n) {
  filter.expectedSize = n;
  bool differs = false;
  for (int32_t i = 0; i < n; i++) {
    showProgress(i);
    int a = -1;
    if (!differs) {
      a = getc(in);
      if (a == EOF) a = -1;
    }
    int b = filter.decode();
    if (!differs && a != b) {
      std::printf("differ at %d: file=%d archive=%d\n", i, a, b);
      differs = true;
    }
  }
  if (!differs) std::printf(getc(in) == EOF ? "identical  \n" : "file is longer\n");
}

void skipFile(Filter& filter, int32_t n) {
  filter.expectedSize = n;
  for (int32_t i = 0; i < n; i++) {
    showProgress(i);
    filter.decode();
  }
  std::printf("skipped    \n");
}

}  // namespace lumex
