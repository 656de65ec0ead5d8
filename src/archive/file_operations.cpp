#include "archive/file_operations.h"

#include <cerrno>

#include "archive/checksum.h"
#include "coding/run_messages.h"
#include "model/model_coder.h"
#include "transform/filter.h"
#include "transform/scratch_stream.h"

namespace lumex {

namespace {

// A write error on the archive, looked at with the progress counter so
// that a full disk ends the run soon.
inline bool archiveFailed(ModelCoder& coder, int32_t i) {
  return i % kProgressStep == 0 && std::ferror(coder.stream());
}

// The errno of a failed read of in, 0 when c is a byte or its end.
inline int readErrorOf(FILE* in, int c) { return c == EOF && std::ferror(in) ? streamErrno(errno) : 0; }

// Codes n bytes of in; a read past its end gives 255, a read error stops.
void codePlainBytes(ModelCoder& coder, FILE* in, int32_t n, ByteHasher& hasher, bool& shorter, int& readError) {
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (archiveFailed(coder, i)) return;
    int c = getc(in);
    if ((readError = readErrorOf(in, c)) != 0) return;
    if (c == EOF) {
      c = 255;
      shorter = true;
    }
    hasher.add(c);
    coder.encodeByte(c);
  }
}

void closeTempFile(Filter& filter) {
  if (filter.tempFile) std::fclose(filter.tempFile);
  filter.tempFile = nullptr;
}

// The next decoded byte as extraction writes it.
inline int decodedByte(Filter& filter) {
  const int c = filter.decode();
  return c < 0 ? 255 : c;
}

// Whether to stop decoding before byte i: as soon as the coder has read
// past the coded data further than a complete stream does, what is left
// cannot be decoded, so a size the header lies about writes nothing more.
inline bool stopEarly(const Filter& filter, int32_t) { return filter.coder->streamCutShort(); }

// Codes the type byte 0 and the file's n bytes as they are.
void storePlainly(ModelCoder& coder, FILE* in, int32_t n, StoredFile& stored) {
  ByteHasher hasher;
  bool shorter = false;
  coder.encodeByte(0);
  codePlainBytes(coder, in, n, hasher, shorter, stored.readError);
  stored.checksum = hasher.digest();
  const int after = stored.readError ? EOF : getc(in);
  if (!stored.readError) stored.readError = readErrorOf(in, after);
  stored.sizeChanged = shorter || after != EOF;
  stored.storedType = 0;
}

// Decodes the transformed bytes in the filter's temporary file and compares
// them with the file: true when every byte matched and exactly the
// transformed bytes were consumed; stored then holds the checksum. A read
// error of the file or of the scratch stream ends the comparison (false)
// with the error in stored.
bool transformVerified(Filter& filter, FILE* in, int32_t n, int32_t transformedSize, StoredFile& stored) {
  const int filterType = static_cast<int>(filter.type);
  ByteHasher hasher;
  bool shorter = false;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    int a = getc(in);
    if ((stored.readError = readErrorOf(in, a)) != 0) return false;
    if (a == EOF) a = -1;
    int b = filter.decode();
    if (filter.scratchError) {
      stored.scratchError = filter.scratchError;
      return false;
    }
    if (a != b) {
      note("filter %d failed at %d: %d -> %d, skipping\n", filterType, i, a, b);
      return false;
    }
    if (a < 0) shorter = true;
    hasher.add(a < 0 ? 255 : a);
  }
  if (filter.readCount != transformedSize) {
    note("filter %d reads %d/%d bytes, skipping\n", filterType, filter.readCount, transformedSize);
    return false;
  }
  stored.checksum = hasher.digest();
  const int after = getc(in);
  if ((stored.readError = readErrorOf(in, after)) != 0) return false;
  stored.sizeChanged = shorter || after != EOF;
  return true;
}

// Codes the filter's type byte and the transformed bytes.
void storeTransformed(Filter& filter, int32_t transformedSize, StoredFile& stored) {
  ModelCoder& coder = *filter.coder;
  const int32_t filterType = static_cast<int32_t>(filter.type);
  std::rewind(filter.tempFile);
  if (filter.type == FilterType::kText) {
    char remark[32];
    std::snprintf(remark, sizeof remark, "-> %d (text) ", transformedSize);
    note("%s", remark);
  }
  coder.encodeByte(filterType);
  for (int32_t j = 0; j < transformedSize; j++) {
    reportProgress(j, transformedSize);
    if (archiveFailed(coder, j)) break;
    const int c = getc(filter.tempFile);
    if ((stored.scratchError = readErrorOf(filter.tempFile, c)) != 0) break;
    coder.encodeByte(c);
  }
  stored.storedType = filterType;
}

}  // namespace

StoredFile compressFile(Filter& filter, FILE* in, int32_t n) {
  ModelCoder& coder = *filter.coder;
  StoredFile stored;
  if (filter.type == FilterType::kPlain) {
    storePlainly(coder, in, n, stored);
    stored.writeFailed = std::ferror(coder.stream()) != 0;
    return stored;
  }
  filter.tempFile = openScratchStream(filter.scratchFolder, filter.scratchMemoryBound);
  if (!filter.tempFile) {
    stored.scratchError = streamErrno(errno);
    return stored;
  }
  filter.encode(in, n);
  stored.readError = filter.readError;
  if (!stored.readError) stored.scratchError = scratchStreamError(filter.tempFile);
  if (stored.readError || stored.scratchError) {
    closeTempFile(filter);
    return stored;
  }
  const int32_t transformedSize = static_cast<int32_t>(std::ftell(filter.tempFile));
  std::rewind(filter.tempFile);
  std::rewind(in);
  if (transformVerified(filter, in, n, transformedSize, stored)) {
    storeTransformed(filter, transformedSize, stored);
  } else if (!stored.readError && !stored.scratchError) {
    std::rewind(in);
    storePlainly(coder, in, n, stored);
  }
  closeTempFile(filter);
  stored.writeFailed = std::ferror(coder.stream()) != 0;
  return stored;
}

DecodedFile extractFile(Filter& filter, FILE* out, int32_t n) {
  filter.expectedSize = n;
  DecodedFile result;
  ByteHasher hasher;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (stopEarly(filter, i)) break;
    const int c = decodedByte(filter);
    hasher.add(c);
    if (putc(c, out) == EOF && !result.writeError) result.writeError = errno ? errno : EIO;
  }
  result.checksum = hasher.digest();
  result.cutShort = filter.coder->streamCutShort();
  result.scratchError = filter.scratchError;
  return result;
}

DecodedFile compareFile(Filter& filter, FILE* in, int32_t n, bool& identical) {
  filter.expectedSize = n;
  DecodedFile result;
  ByteHasher hasher;
  bool differs = false;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (stopEarly(filter, i)) break;
    int a = -1;
    if (!differs) {
      a = getc(in);
      if (a == EOF) a = -1;
    }
    int b = filter.decode();
    hasher.add(b < 0 ? 255 : b);
    if (!differs && a != b) {
      note("differ at %d: file=%d archive=%d\n", i, a, b);
      differs = true;
    }
  }
  result.checksum = hasher.digest();
  result.cutShort = filter.coder->streamCutShort();
  result.scratchError = filter.scratchError;
  identical = false;
  if (result.cutShort) {
    if (!differs) note("not compared\n");
  } else if (!differs) {
    identical = getc(in) == EOF;
    note(identical ? "identical  \n" : "file is longer\n");
  }
  return result;
}

DecodedFile decodeFile(Filter& filter, int32_t n) {
  filter.expectedSize = n;
  DecodedFile result;
  ByteHasher hasher;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (stopEarly(filter, i)) break;
    hasher.add(decodedByte(filter));
  }
  result.checksum = hasher.digest();
  result.cutShort = filter.coder->streamCutShort();
  result.scratchError = filter.scratchError;
  return result;
}

DecodedFile skipFile(Filter& filter, int32_t n) {
  const DecodedFile result = decodeFile(filter, n);
  note("skipped    \n");
  return result;
}

}  // namespace lumex
