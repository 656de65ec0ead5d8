/*
 * Turns what happens in a run into events for its observer and, at the same time, into the run's
 * report. Messages come in through codedMessage(), which sorts them by severity and collects the
 * failures. A stored file is bracketed by fileStarted(), which keeps its name and size, and
 * fileFinished() or fileResult(), which join them to the outcome. The observer may be null: the
 * report and the first fault are recorded all the same.
 */
#include "archive/report/run_observer.h"

#include <utility>

namespace lumex {

std::string resultWords(const FileReport& file) {
  switch (file.result) {
    case FileResult::kStored: return " -> " + std::to_string(file.codedSize);
    case FileResult::kExtracted: return "extracted";
    case FileResult::kExtractedUnverified: return "extracted, not verifiable";
    case FileResult::kReplaced: return "replaced";
    case FileResult::kWritten: return "written";
    case FileResult::kNotWritten: return "not written";
    case FileResult::kIdentical: return "identical";
    case FileResult::kDiffersAt:
      return "differ at " + std::to_string(file.differsAt) + ": file=" + std::to_string(file.fileByte) +
             " archive=" + std::to_string(file.archiveByte);
    case FileResult::kLonger: return "file is longer";
    case FileResult::kVerified: return "verified";
    case FileResult::kDecoded: return "decoded";
    case FileResult::kNotVerified: return "not verified";
    case FileResult::kNotExtractable: return "not extractable";
    case FileResult::kSkipped: return "skipped";
    case FileResult::kNotExtracted: return "not extracted";
    case FileResult::kIncompleteNotExtracted: return "incomplete, not extracted";
    case FileResult::kIncompleteNotCompared: return "incomplete, not compared";
    case FileResult::kIncomplete: return "incomplete";
    case FileResult::kMissing: return "missing";
    case FileResult::kMissingNotExtracted: return "missing, not extracted";
    case FileResult::kStoredInSegments: return "stored";
    case FileResult::kMetadataDiffers: return "metadata differs (" + file.metadataDifference + ")";
    case FileResult::kMetadataRestored: return "metadata restored (" + file.metadataDifference + ")";
    case FileResult::kExtractedAsHardLink: return "extracted as a hard link";
  }
  // Reached only by a value with no case above. Without a default, compilers can warn when a new
  // FileResult has no words.
  return std::string();
}


void RunReporter::codedMessage(MessageLevel level, int code, const std::string& text) {
  Severity severity = Severity::kNote;
  if (level == MessageLevel::kWarning) severity = Severity::kWarning;
  if (level == MessageLevel::kError) severity = Severity::kError;
  if (level == MessageLevel::kNote && code == kDetailCode) severity = Severity::kDetail;
  ErrorCode error = ErrorCode::kNone;
  if (severity == Severity::kWarning || severity == Severity::kError) {
    // A positive code is taken as an ErrorCode as it stands. kNoFaultCode gives kNone, so the text
    // still joins the failures but leaves firstFault_ alone; other codes become kOther.
    error = code > 0 ? static_cast<ErrorCode>(code) : code == kNoFaultCode ? ErrorCode::kNone : ErrorCode::kOther;
    report_.failures.push_back(text);
    if (firstFault_ == ErrorCode::kNone) firstFault_ = error;
  }
  if (observer_) observer_->notice(severity, error, text);
}

void RunReporter::progress(int32_t i, int32_t n) {
  if (observer_) observer_->progress(i, n);
}

void RunReporter::fileStarted(const std::string& name, int64_t size) {
  file_ = FileReport();
  file_.name = name;
  file_.size = size;
  inFile_ = true;
  if (observer_) observer_->fileBegun(name, size);
}

void RunReporter::fileFinished(FileReport file) {
  // A result with no file in hand is dropped, so a second result for the same file is neither
  // reported nor sent to the observer.
  if (!inFile_) return;
  inFile_ = false;
  // Whatever name and size the caller filled in are replaced by those given to fileStarted().
  file.name = std::move(file_.name);
  file.size = file_.size;
  // A file that differs fails the run with no message: its code is the fault.
  if (firstFault_ == ErrorCode::kNone) firstFault_ = file.error;
  report_.files.push_back(file);
  // The observer gets a reference into the report's vector, which a later push_back may move: it
  // has to copy what it wants to keep.
  if (observer_) observer_->fileFinished(report_.files.back());
}

void RunReporter::fileResult(FileStatus status, FileResult result, int64_t codedSize, ErrorCode error) {
  FileReport file;
  file.status = status;
  file.result = result;
  file.codedSize = codedSize;
  file.error = error;
  fileFinished(std::move(file));
}

}  // namespace lumex
