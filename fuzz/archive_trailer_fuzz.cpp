// Fuzz target for the checksum trailer's reader (readTrailer), records of
// versions 1 to 3 with the entries' metadata, on arbitrary bytes.
//
// Input: one mode byte, then the bytes of a record. The target puts them
// after a header of no files and the marker, and ends them with the footer
// (their length and "lumexsum"); mode bit 0 set: the footer's checksum is
// made right for the bytes, so the fuzzer reaches the record's fields;
// clear: it is left zero. A record that reads must:
//   - hold as many file metadata entries as file checksums (version 3);
//   - keep every value in range: modes within 07777, nanoseconds below one
//     second, names of 1 to 511 bytes and link targets of 1 to 4095, no NUL;
//   - of versions 2 and 3, be written back byte for byte by writeTrailer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/format/archive_trailer.h"
#include "archive/format/checksum.h"
#include "fuzz_support.h"

using namespace lumex;

namespace {

const char kHeader[] = "lumex -c0\r\n\x1a";

void putBig(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool nameInRange(const std::string& s, size_t most) {
  return !s.empty() && s.size() <= most && s.find('\0') == std::string::npos;
}

void checkMetadata(const ArchiveChecksums& c) {
  const ArchiveMetadata& m = c.metadata;
  FUZZ_CHECK(m.files.size() == c.files.size());
  for (const FileMetadata& f : m.files) FUZZ_CHECK(f.mode <= 07777 && f.modified.nanoseconds < 1000000000);
  for (const FolderEntry& f : m.entries.folders) {
    FUZZ_CHECK(nameInRange(f.name, kMaxEntryName));
    FUZZ_CHECK(f.metadata.mode <= 07777 && f.metadata.modified.nanoseconds < 1000000000);
  }
  for (const LinkEntry& l : m.entries.links) {
    FUZZ_CHECK(nameInRange(l.name, kMaxEntryName) && nameInRange(l.target, kMaxLinkTarget));
    FUZZ_CHECK(l.modified.nanoseconds < 1000000000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fixChecksum = data[0] & 1;
  const std::string record(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string archive = std::string(kHeader, sizeof kHeader - 1) + std::string(kTrailerMarkerBytes, '\xff') + record;
  std::string covered = record;
  putBig(covered, record.size(), 4);
  putBig(archive, record.size(), 4);
  putBig(archive, fixChecksum ? checksumOf(covered.data(), covered.size()) : 0, 8);
  archive += "lumexsum";

  FILE* f = lumex_fuzz::memoryFileWith(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  ArchiveChecksums checksums;
  int64_t trailerStart = -1;
  int version = 0;
  const TrailerStatus status = readTrailer(f, sizeof kHeader - 1, checksums, trailerStart, version);
  std::fclose(f);
  if (status != TrailerStatus::kFound) return 0;
  FUZZ_CHECK(trailerStart == static_cast<int64_t>(sizeof kHeader - 1));
  FUZZ_CHECK(version >= 1 && version <= kTrailerVersion);
  FUZZ_CHECK(checksums.metadata.present == (version >= 3));
  if (checksums.metadata.present) checkMetadata(checksums);
  if (version < 2) return 0;

  FILE* out = std::tmpfile();
  FUZZ_CHECK(out != nullptr);
  writeTrailer(out, checksums);
  std::string written(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  FUZZ_CHECK(std::fread(&written[0], 1, written.size(), out) == written.size());
  std::fclose(out);
  FUZZ_CHECK(written == archive.substr(sizeof kHeader - 1));
  return 0;
}
