// The notes the library's code gives on this thread (what the program
// prints on standard output), caught for a test in place of the terminal.
#pragma once

#include <memory>
#include <string>

#include "common/run_messages.h"

namespace lumex_test {

class NoteCatcher final : public lumex::RunMessageSink {
 public:
  void message(lumex::MessageLevel level, const std::string& text) override {
    if (level == lumex::MessageLevel::kNote) notes += text;
  }
  void progress(int32_t, int32_t) override {}
  std::string notes;
};

struct NoteCapture {
  NoteCatcher catcher;
  lumex::RunMessageScope scope{&catcher};
};

inline std::unique_ptr<NoteCapture>& currentNoteCapture() {
  thread_local std::unique_ptr<NoteCapture> capture;
  return capture;
}

// Starts catching the notes (as gtest's CaptureStdout catches the stream).
inline void captureNotes() { currentNoteCapture() = std::make_unique<NoteCapture>(); }

// Stops catching and returns what was caught.
inline std::string capturedNotes() {
  std::unique_ptr<NoteCapture>& capture = currentNoteCapture();
  std::string notes = capture ? capture->catcher.notes : std::string();
  capture.reset();
  return notes;
}

}  // namespace lumex_test
