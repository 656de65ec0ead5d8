// The run's side of its RunObserver (lumex.h): the message sink of the
// run's thread (common/run_messages.h) that passes everything on to the
// observer as events, and the report it fills in as the run goes.
#pragma once

#include <string>

#include "common/run_messages.h"
#include "lumex.h"

namespace lumex {

// An ErrorCode as the message functions of common/run_messages.h take it.
constexpr int codeOf(ErrorCode code) { return static_cast<int>(code); }

// The words of a file's result (lumex.h's resultText).
std::string resultWords(const FileReport& file);

class RunReporter final : public RunMessageSink {
 public:
  explicit RunReporter(RunObserver* observer) : observer_(observer) {}

  void message(MessageLevel level, const std::string& text) override { codedMessage(level, 0, text); }
  void codedMessage(MessageLevel level, int code, const std::string& text) override;
  void progress(int32_t i, int32_t n) override;

  // The stored file in hand, and what became of it: the report's name and
  // size are the file's in hand.
  void fileStarted(const std::string& name, int64_t size);
  void fileFinished(FileReport file);
  void fileResult(FileStatus status, FileResult result, int64_t codedSize = -1,
                  ErrorCode error = ErrorCode::kNone);
  // The totals of the statistics line.
  void runFinished(const RunTotals& totals) {
    if (observer_) observer_->runFinished(totals);
  }
  void runProgress(int64_t done, int64_t total) {
    if (observer_) observer_->runProgress(done, total);
  }
  void namesWanted(FILE* input) {
    if (observer_) observer_->namesWanted(input);
  }

  void primingStarted(int level) {
    if (observer_) observer_->primingStarted(level);
  }
  void primingEnded() {
    if (observer_) observer_->primingEnded();
  }

  // The report, its code set from the first fault when the run failed.
  RunReport& report() { return report_; }
  ErrorCode firstFault() const { return firstFault_; }

 private:
  RunObserver* observer_;
  RunReport report_;
  FileReport file_;
  bool inFile_ = false;
  ErrorCode firstFault_ = ErrorCode::kNone;
};

}  // namespace lumex
