#include "archive/report/run_observer.h"

namespace lumex {

void RunReporter::message(MessageLevel level, const std::string& text) {
  Severity severity = Severity::kNote;
  if (level == MessageLevel::kWarning) severity = Severity::kWarning;
  if (level == MessageLevel::kError) severity = Severity::kError;
  if (severity != Severity::kNote) report_.failures.push_back(text);
  if (observer_) observer_->message(severity, text);
}

void RunReporter::progress(int32_t i, int32_t n) {
  if (observer_) observer_->progress(i, n);
}

void RunReporter::fileStarted(const std::string& name, int64_t size) {
  file_ = FileReport{name, size, -1, FileStatus::kFailed};
  inFile_ = true;
  if (observer_) observer_->fileStarted(name, size);
}

void RunReporter::fileResult(FileStatus status, int64_t codedSize) {
  if (!inFile_) return;
  inFile_ = false;
  file_.status = status;
  file_.codedSize = codedSize;
  report_.files.push_back(file_);
  if (observer_) observer_->fileResult(file_);
}

}  // namespace lumex
