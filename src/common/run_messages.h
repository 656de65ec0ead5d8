// The one way text leaves the library: every message of a run (notes of
// what it does, warnings and errors) and every progress step goes to the
// sink of the run working on this thread. The library never writes to a
// terminal or a stream of the process itself; the program's sink prints
// the notes on standard output and the rest on the error stream, and a
// library user's sink does what it likes (or nothing).
//
// A message is a piece of text as the program prints it: a line ends with
// '\n', and a note may be part of a line (a file's "size TAB name: " is
// followed by its result). A run installs its sink with a RunMessageScope
// for as long as it works on a thread; without one, messages are dropped.
#pragma once

#include <cstdint>
#include <string>

namespace lumex {

enum class MessageLevel {
  kNote,     // what the run does and finds (standard output in the program)
  kWarning,  // a fault the run goes on after (a file left out, refused...)
  kError,    // a fault that fails the run or a file of it
};

class RunMessageSink {
 public:
  virtual ~RunMessageSink() = default;
  virtual void message(MessageLevel level, const std::string& text) = 0;
  // A message with the code of its fault: lumex.h's ErrorCode as a number
  // (this layer sits below the API; 0: none given).
  virtual void codedMessage(MessageLevel level, int /*code*/, const std::string& text) { message(level, text); }
  // Byte i of a pass of n bytes over the file in hand: called at i = 0, at
  // every multiple of kProgressInterval and at the pass's last byte.
  virtual void progress(int32_t i, int32_t n) = 0;
};

constexpr int32_t kProgressInterval = 4096;

// Makes sink the current sink of this thread until destruction (scopes
// nest: the previous one comes back).
class RunMessageScope {
 public:
  explicit RunMessageScope(RunMessageSink* sink);
  ~RunMessageScope();
  RunMessageScope(const RunMessageScope&) = delete;
  RunMessageScope& operator=(const RunMessageScope&) = delete;

 private:
  RunMessageSink* previous_;
};

// printf-formatted messages to the current sink.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void message(MessageLevel level, const std::string& text);
// The same with the code of the fault (see codedMessage).
void errorCoded(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warningCoded(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message(MessageLevel level, int code, const std::string& text);
// While one lives, the warnings and errors given without a code on this
// thread get code (scopes nest: the previous code comes back): the code of
// a stage whose faults are all of one kind (the names gathered to store).
class FaultCodeScope {
 public:
  explicit FaultCodeScope(int code);
  ~FaultCodeScope();
  FaultCodeScope(const FaultCodeScope&) = delete;
  FaultCodeScope& operator=(const FaultCodeScope&) = delete;

 private:
  int previous_;
};

// A note of the model's own business (why a file is stored as it is),
// shown only on request: level kNote, code -1.
void detailNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
constexpr int kDetailCode = -1;
// A warning that is no fault (a note the run gives on the error stream).
constexpr int kNoFaultCode = -2;

// Per byte of a pass, cheap: forwards only the steps the sink takes.
void forwardProgress(int32_t i, int32_t n);
inline void reportProgress(int32_t i, int32_t n) {
  if (i == 0 || i % kProgressInterval == 0 || i + 1 == n) forwardProgress(i, n);
}

}  // namespace lumex
