// The filter type of a file listed is the first
// byte of its coded data: at level 0 it is stored as it is and can be read
// by stepping over each file's bytes; at the other levels it is coded
// through the model with the data and cannot be known without decoding,
// so the listing says "unknown".
#include "archive/single/archive_listing.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run_messages.h"
#include "archive/report/run_failure.h"
#include "transform/filter.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

using ListedFile = ArchiveListing::ListedFile;

// At level 0: reads each file's type byte, stepping over its stored bytes
// (a transformed stream gives its own length in its first four bytes).
// Stops at the first file whose data is not within the coded data.
void readStoredTypes(FILE* archive, int64_t dataStart, int64_t dataEnd, std::vector<ListedFile>& files) {
  int64_t position = dataStart;
  for (ListedFile& file : files) {
    if (position >= dataEnd || fseeko(archive, position, SEEK_SET) != 0) return;
    const int type = getc(archive);
    if (type == EOF) return;
    int64_t length = file.size;
    if (usesWordTransform(static_cast<FilterType>(type))) {
      uint32_t streamLength = 0;
      for (int i = 0; i < 4; i++) {
        const int b = getc(archive);
        if (b == EOF) return;
        streamLength = (streamLength << 8) | static_cast<uint32_t>(b);
      }
      if (streamLength < 4) return;
      length = streamLength;
    }
    if (position + 1 + length > dataEnd) return;
    file.type = type;
    position += 1 + length;
  }
}

const char* typeName(int type) {
  if (type < 0) return "unknown";
  switch (static_cast<FilterType>(type)) {
    case FilterType::kExecutable:
      return "exe";
    case FilterType::kBinaryText:
    case FilterType::kText:
      return "text";
    default:
      return "plain";  // every other byte is read back as plain data
  }
}

const char* trailerNote(TrailerStatus status) {
  switch (status) {
    case TrailerStatus::kFound:
      return "checksums stored";
    case TrailerStatus::kAbsent:
      return "no checksums stored";
    case TrailerStatus::kUnknownVersion:
      return "checksums of a later record version stored (not read)";
    default:
      return "checksum record damaged";
  }
}

}  // namespace

ArchiveListing::ArchiveListing(const ArchiveOptions& options, const MemoryRun& memory)
    : options_(options), memory_(memory), archive_(options.archive, memory.archive != nullptr), choice_(options.names) {}

// A line per member taken (counted, with their bytes); with metadata each
// line begins with the mode and time (UTC), as tar's long listing does,
// and the folders and links follow the files.
void ArchiveListing::listMembers(const std::vector<ListedFile>& files, const ArchiveMetadata* metadata,
                                 int64_t& shownFiles, int64_t& shownBytes) {
  for (size_t i = 0; i < files.size(); i++) {
    const ListedFile& file = files[i];
    if (!entries_.taken(i)) continue;
    shownFiles++;
    shownBytes += file.size;
    // -v: the owner after the mode, a hard link's first name after its own.
    std::string linkOf;
    if (metadata && i < metadata->files.size()) {
      const FileMetadata& m = metadata->files[i];
      note("%s %s%s ", modeText('-', m.mode).c_str(), options_.verbose ? ownerText(m.owner).c_str() : "",
           timeText(m.modified).c_str());
      if (options_.verbose && m.hardLinkOf > 0 && m.hardLinkOf <= files.size()) {
        linkOf = " link to " + printableName(files[m.hardLinkOf - 1].name);
      }
    }
    note("%ld\t%s\t%s%s\n", static_cast<long>(file.size), typeName(file.type), printableName(file.name).c_str(),
         linkOf.c_str());
  }
  if (metadata) {
    for (const std::string& line : entryListing(metadata->entries, options_.verbose)) note("%s\n", line.c_str());
  }
}

int ArchiveListing::list() {
  archive_.open(true, memory_);
  const int level = archive_.readMagicLine();
  const TrailerStatus trailer = archive_.locate(entries_, record_);
  chooseMembers(choice_, entries_, record_.metadata.entries);
  const ArchiveChecksums& record = record_;

  std::vector<ListedFile> files;
  int64_t total = 0;
  for (const HeaderEntry& entry : entries_.all()) {
    files.push_back({entry.size, entry.name, -1});
    total += entry.size;
  }
  if (level == 0) readStoredTypes(archive_.file(), archive_.dataStart(), archive_.dataEnd(), files);
  const int64_t archiveSize = archive_.size();

  // A flagged archive without its record was cut or damaged.
  const bool recordMissing = archive_.flagged() && trailer == TrailerStatus::kAbsent;
  note("%s: level %d, %s\n", printableName(options_.archive).c_str(), level,
              recordMissing ? "checksum record missing (the archive is cut short or damaged)" : trailerNote(trailer));
  int64_t shownFiles = 0, shownBytes = 0;
  listMembers(files, trailer == TrailerStatus::kFound && record.metadata.present ? &record.metadata : nullptr,
              shownFiles, shownBytes);
  if (entries_.allTaken()) shownBytes = total;
  note("%ld file%s, %lld bytes, archive %lld bytes\n", static_cast<long>(shownFiles), shownFiles == 1 ? "" : "s",
       static_cast<long long>(shownBytes), static_cast<long long>(archiveSize));
  const bool countsAgree = trailer != TrailerStatus::kFound || record.files.size() == files.size();
  if (!countsAgree) {
    error("%s: the header lists %ld files, the checksums %ld; the archive is damaged\n",
                 archive_.shownName(), static_cast<long>(files.size()), static_cast<long>(record.files.size()));
  }
  const bool matched = allNamesMatched(choice_, archive_.shownName());
  return trailer == TrailerStatus::kDamaged || recordMissing || !countsAgree || !matched ? 1 : 0;
}

}  // namespace lumex
