/*
 * Formats messages and hands them, with progress steps, to the sink installed on the calling
 * thread. Sink and default fault code are thread-local values that the scope objects set and put
 * back, so scopes must be destroyed in reverse order on their own thread.
 */
#include "common/run_messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumex {

namespace {

thread_local RunMessageSink* currentSink = nullptr;
thread_local int scopeCode = 0;

void send(MessageLevel level, int code, const char* format, va_list args) {
  if (!currentSink) return;
  // Notes never take the scope's code, and an explicit code such as kDetailCode is kept because it
  // is not 0.
  if (code == 0 && level != MessageLevel::kNote) code = scopeCode;
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, released on every path.
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n excludes the terminator: 255 characters fit in small, while 256 are formatted again into 257
  // bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    currentSink->codedMessage(level, code, std::string(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> large(static_cast<size_t>(n) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  currentSink->codedMessage(level, code, std::string(large.data(), static_cast<size_t>(n)));
}

}  // namespace

RunMessageScope::RunMessageScope(RunMessageSink* sink) : previous_(currentSink) { currentSink = sink; }
RunMessageScope::~RunMessageScope() { currentSink = previous_; }

FaultCodeScope::FaultCodeScope(int code) : previous_(scopeCode) { scopeCode = code; }
FaultCodeScope::~FaultCodeScope() { scopeCode = previous_; }

// A macro, because va_start must run in the variadic function itself and name its last fixed
// parameter.
#define LUMEX_SEND(level, code)    \
  va_list args;                    \
  va_start(args, format);          \
  send(level, code, format, args); \
  va_end(args)

void note(const char* format, ...) { LUMEX_SEND(MessageLevel::kNote, 0); }
void warning(const char* format, ...) { LUMEX_SEND(MessageLevel::kWarning, 0); }
void error(const char* format, ...) { LUMEX_SEND(MessageLevel::kError, 0); }
void errorCoded(int code, const char* format, ...) { LUMEX_SEND(MessageLevel::kError, code); }
void warningCoded(int code, const char* format, ...) { LUMEX_SEND(MessageLevel::kWarning, code); }
void detailNote(const char* format, ...) { LUMEX_SEND(MessageLevel::kNote, kDetailCode); }

#undef LUMEX_SEND

void message(MessageLevel level, const std::string& text) { message(level, 0, text); }

void message(MessageLevel level, int code, const std::string& text) {
  // Text given whole bypasses send, so the default code is applied here too.
  if (code == 0 && level != MessageLevel::kNote) code = scopeCode;
  if (currentSink) currentSink->codedMessage(level, code, text);
}

void forwardProgress(int32_t i, int32_t n) {
  if (currentSink) currentSink->progress(i, n);
}

}  // namespace lumex
