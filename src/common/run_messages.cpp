#include "common/run_messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumex {

namespace {

thread_local RunMessageSink* currentSink = nullptr;

void send(MessageLevel level, const char* format, va_list args) {
  if (!currentSink) return;
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    currentSink->message(level, std::string(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> large(static_cast<size_t>(n) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  currentSink->message(level, std::string(large.data(), static_cast<size_t>(n)));
}

}  // namespace

RunMessageScope::RunMessageScope(RunMessageSink* sink) : previous_(currentSink) { currentSink = sink; }
RunMessageScope::~RunMessageScope() { currentSink = previous_; }

#define LUMEX_SEND(level)          \
  va_list args;                    \
  va_start(args, format);          \
  send(level, format, args);       \
  va_end(args)

void note(const char* format, ...) { LUMEX_SEND(MessageLevel::kNote); }
void warning(const char* format, ...) { LUMEX_SEND(MessageLevel::kWarning); }
void error(const char* format, ...) { LUMEX_SEND(MessageLevel::kError); }

#undef LUMEX_SEND

void message(MessageLevel level, const std::string& text) {
  if (currentSink) currentSink->message(level, text);
}

void forwardProgress(int32_t i, int32_t n) {
  if (currentSink) currentSink->progress(i, n);
}

}  // namespace lumex
