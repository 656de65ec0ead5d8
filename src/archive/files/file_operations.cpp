#include "archive/files/file_operations.h"

#include <cerrno>

#include "archive/format/checksum.h"
#include "common/run_messages.h"
#include "coding/byte_stream.h"
#include "model/model_coder.h"
#include "transform/filter.h"
#include "transform/scratch_stream.h"

namespace lumex {

int copyStream(FILE* from, FILE* to) {
  char buffer[1 << 16];
  size_t got;
  errno = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
    if (std::fwrite(buffer, 1, got, to) != got) return errno ? errno : EIO;
  }
  if (std::ferror(from)) return errno ? errno : EIO;
  return 0;
}

namespace {

// A write error on the archive, looked at with the progress counter so
// that a full disk ends the run soon.
inline bool archiveWriteFailed(const ModelCoder& coder) {
  return coder.streamError() != 0 || (coder.file() && std::ferror(coder.file()));
}
inline bool archiveFailed(const ModelCoder& coder, int32_t i) {
  return i % kProgressStep == 0 && archiveWriteFailed(coder);
}

// The errno of a failed read of in, 0 when c is a byte or its end.
inline int readErrorOf(const ByteSource& in, int c) { return c < 0 ? in.error() : 0; }

// Codes n bytes of in; a read past its end gives 255, a read error stops.
void codePlainBytes(ModelCoder& coder, ByteSource& in, int32_t n, ByteHasher& hasher, bool& shorter,
                    int& readError) {
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (archiveFailed(coder, i)) return;
    int c = in.get();
    if ((readError = readErrorOf(in, c)) != 0) return;
    if (c < 0) {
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

// Whether to stop decoding before byte i: as soon as the coder has read
// past the coded data further than a complete stream does, what is left
// cannot be decoded, so a size the header lies about writes nothing more.
inline bool stopEarly(const Filter& filter, int32_t) { return filter.coder->streamCutShort(); }

// Codes the type byte 0 and the file's n bytes as they are.
void storePlainly(ModelCoder& coder, ByteSource& in, int32_t n, StoredFile& stored) {
  ByteHasher hasher;
  bool shorter = false;
  coder.encodeByte(0);
  codePlainBytes(coder, in, n, hasher, shorter, stored.readError);
  stored.checksum = hasher.digest();
  const int after = stored.readError ? -1 : in.get();
  if (!stored.readError) stored.readError = readErrorOf(in, after);
  stored.sizeChanged = shorter || after >= 0;
  stored.storedType = 0;
}

// Decodes the transformed bytes in the filter's temporary file and compares
// them with the file: true when every byte matched and exactly the
// transformed bytes were consumed; stored then holds the checksum. A read
// error of the file or of the scratch stream ends the comparison (false)
// with the error in stored.
bool transformVerified(Filter& filter, ByteSource& in, int32_t n, int32_t transformedSize, StoredFile& stored) {
  const int filterType = static_cast<int>(filter.type);
  ByteHasher hasher;
  bool shorter = false;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    const int a = in.get();
    if ((stored.readError = readErrorOf(in, a)) != 0) return false;
    int b = filter.decode();
    if (filter.scratchError) {
      stored.scratchError = filter.scratchError;
      return false;
    }
    if (a != b) {
      detailNote("filter %d failed at %d: %d -> %d, skipping\n", filterType, i, a, b);
      return false;
    }
    if (a < 0) shorter = true;
    hasher.add(a < 0 ? 255 : a);
  }
  if (filter.readCount != transformedSize) {
    detailNote("filter %d reads %d/%d bytes, skipping\n", filterType, filter.readCount, transformedSize);
    return false;
  }
  stored.checksum = hasher.digest();
  const int after = in.get();
  if ((stored.readError = readErrorOf(in, after)) != 0) return false;
  stored.sizeChanged = shorter || after >= 0;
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
  FileSource transformed(filter.tempFile);
  for (int32_t j = 0; j < transformedSize; j++) {
    reportProgress(j, transformedSize);
    if (archiveFailed(coder, j)) break;
    const int c = transformed.get();
    if ((stored.scratchError = readErrorOf(transformed, c)) != 0) break;
    coder.encodeByte(c);
  }
  stored.storedType = filterType;
}

StoredFile compressUnsettled(Filter& filter, ByteSource& in, int32_t n) {
  ModelCoder& coder = *filter.coder;
  StoredFile stored;
  if (filter.type == FilterType::kPlain) {
    storePlainly(coder, in, n, stored);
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
  if (!in.rewind()) {
    stored.readError = in.error();
  } else if (transformVerified(filter, in, n, transformedSize, stored)) {
    storeTransformed(filter, transformedSize, stored);
  } else if (!stored.readError && !stored.scratchError) {
    if (in.rewind()) {
      storePlainly(coder, in, n, stored);
    } else {
      stored.readError = in.error();
    }
  }
  closeTempFile(filter);
  return stored;
}

}  // namespace

StoredFile compressFile(Filter& filter, ByteSource& in, int32_t n) {
  StoredFile stored = compressUnsettled(filter, in, n);
  filter.coder->settle();
  stored.writeFailed = archiveWriteFailed(*filter.coder);
  return stored;
}

StoredFile compressFile(Filter& filter, FILE* in, int32_t n) {
  FileSource source(in);
  return compressFile(filter, source, n);
}

/*
 * The decode loop: every decoded byte goes into the checksum (-1 as 255)
 * and to the action's sink.
 */
DecodedFile decodeStoredFile(Filter& filter, int32_t n, const DecodeAction& action) {
  filter.expectedSize = n;
  DecodedFile result;
  ByteHasher hasher;
  ByteSink* out = action.out;
  for (int32_t i = 0; i < n; i++) {
    reportProgress(i, n);
    if (stopEarly(filter, i)) break;
    const int b = filter.decode();
    const int c = b < 0 ? 255 : b;
    hasher.add(c);
    if (out) out->put(c);
  }
  result.checksum = hasher.digest();
  result.cutShort = filter.coder->streamCutShort();
  result.scratchError = filter.scratchError;
  if (out) {
    out->flush();
    result.writeError = out->error();
  }
  filter.coder->settle();
  return result;
}

DecodedFile decodeFile(Filter& filter, int32_t n) { return decodeStoredFile(filter, n, DecodeAction::test()); }

}  // namespace lumex
