// The run's side of its RunObserver (lumex.h): the message sink of the
// run's thread (coding/run_messages.h) that passes everything on to the
// observer, and the report it fills in as the run goes.
#pragma once

#include <string>

#include "common/run_messages.h"
#include "lumex.h"

namespace lumex {

class RunReporter final : public RunMessageSink {
 public:
  explicit RunReporter(RunObserver* observer) : observer_(observer) {}

  void message(MessageLevel level, const std::string& text) override;
  void progress(int32_t i, int32_t n) override;

  // The stored file in hand, and what became of it.
  void fileStarted(const std::string& name, int64_t size);
  void fileResult(FileStatus status, int64_t codedSize = -1);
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

  RunReport& report() { return report_; }

 private:
  RunObserver* observer_;
  RunReport report_;
  FileReport file_;
  bool inFile_ = false;
};

}  // namespace lumex
