// Each decoded file of the single stream fed to its sink (the run's one
// StoredFileActions, archive/files/stored_file_sink.h), with what the
// stream tells of the bytes' trust: cut short, a dictionary that differs,
// a checksum not recorded.
#include "archive/single/archive_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/report/run_failure.h"
#include "coding/byte_stream.h"
#include "common/printable_name.h"
#include "common/run_messages.h"
#include "transform/filter.h"

namespace lumex {

StoredFileActions& ArchiveReader::actions() {
  if (!actions_) {
    SinkSettings s;
    s.test = options_.mode == ArchiveMode::kTest;
    s.memory = memory_.output;
    s.output = inMemory() ? nullptr : options_.output;
    s.force = options_.force;
    s.verifiable = verified();
    s.scratchFolder = coding_.transform().scratchFolder;
    s.restore = restorer_ != nullptr;
    s.restoreMask = restoreMask_;
    actions_ = std::make_unique<StoredFileActions>(std::move(s));
  }
  return *actions_;
}

// Why the decoded bytes of a file cannot be trusted, before their
// checksum (empty when they can): its scratch data lost, a dictionary
// problem, no checksum recorded for it.
void ArchiveReader::trustOf(FilterType type, const DecodedFile& decoded, const uint64_t* expected,
                            DecodedTrust& trust) const {
  trust.cutShort = decoded.cutShort;
  if (decoded.scratchError) {
    trust.problem = std::string("its decoded data could not be kept: ") + std::strerror(decoded.scratchError);
    trust.code = ErrorCode::kCannotWrite;
    return;
  }
  const ArchiveChecksums* checksums = checksums_.trusted();
  if (usesWordTransform(type)) trust.problem = coding_.dictionaries().problem(checksums);
  if (!trust.problem.empty()) {
    trust.code = ErrorCode::kDictionary;
    return;
  }
  if (checksums && !expected) trust.problem = "no checksum recorded (the archive is damaged)";
}

// Decodes one stored file into its sink, says its result, and stops the
// loop when the coded data ended inside it.
void ArchiveReader::decodeEntry(const std::string& name, int32_t size) {
  const size_t index = entries_.current();
  const uint64_t* expected = checksums_.expected(index);
  const std::vector<FileMetadata>& recorded = checksums_.record().metadata.files;
  const FileMetadata* metadata = index < recorded.size() ? &recorded[index] : nullptr;
  if (options_.output && !inMemory() && !verified() && !outputUnverifiedSaid_) {
    outputUnverifiedSaid_ = true;
    warning("%s holds no checksums: the bytes written to the output could not be verified\n", shownName());
  }
  ModelCoder& coder = coding_.coder();
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  // A damaged stream of an earlier file does not cut this one short.
  coding_.transform().transformError = false;
  std::unique_ptr<Filter> filter = coding_.transform().makeFilter(kind, &coder);
  std::unique_ptr<StoredFileSink> sink = actions().begin(name, static_cast<uint64_t>(size), expected, metadata,
                                                              static_cast<int64_t>(index));
  DecodedFile decoded;
  if (sink->wantsBytes()) {
    SinkFeed feed(*sink);
    decoded = decodeStoredFile(*filter, size, DecodeAction::extractTo(feed));
  } else {
    decoded = decodeStoredFile(*filter, size, DecodeAction::test());
  }
  DecodedTrust trust;
  trustOf(filter->type, decoded, expected, trust);
  const SinkResult result = sink->finish(trust);
  for (const bool before : {true, false}) {
    if (!before) reporter().fileFinished(result.file);
    for (const SinkMessage& m : result.messages) {
      if (m.beforeResult != before) continue;
      message(m.level, m.level == MessageLevel::kWarning ? kNoFaultCode : codeOf(result.file.error),
              m.text + "\n");
    }
  }
  if (!result.good) outcome_.fileFailed();
  if (result.outputFailed) failRun();
  if (coder.streamCutShort()) {
    // With the checksum record found at the end, the archive has its full
    // length: the coded data itself is damaged.
    errorCoded(codeOf(verified() ? ErrorCode::kDamagedArchive : ErrorCode::kCutShort),
               verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                          : "%s: the archive is cut short: its coded data ends inside %s\n",
               shownName(), printableName(name).c_str());
    truncated_ = true;
    outcome_.fileFailed();
  }
}

// The folders and links of the metadata, after every file: extraction
// makes them and sets the folders' modes and times; -t checks their names
// as extraction would and writes nothing.
void ArchiveReader::restoreEntries() {
  const ArchiveMetadata& metadata = checksums_.record().metadata;
  if (!verified() || !metadata.present || metadata.entries.empty()) return;
  const bool write = options_.mode != ArchiveMode::kTest && !inMemory();
  EntryRestorer own(metadata.entries, restoreMask_);
  EntryRestorer& restorer = restorer_ ? *restorer_ : own;
  size_t made = 0;
  for (const EntryProblem& p : restorer.finish(actions().names(), write, made)) {
    reportName(p.name, p.phrase.c_str());
    outcome_.fileFailed();
  }
  if (write && made > 0) note("folders and links made: %zu\n", made);
}

}  // namespace lumex
