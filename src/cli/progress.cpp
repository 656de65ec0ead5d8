#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kClockInterval = 4096;  // bytes between clock reads
constexpr auto kFirstDraw = std::chrono::milliseconds(300);
constexpr auto kRedraw = std::chrono::milliseconds(250);

struct Progress {
  bool decided = false;
  bool terminal = false;
  int lineColumn = 0;  // the column after the file's line
  int column = 0;      // where the part of the current pass starts
  int pass = 0;        // passes over the current file so far
  int32_t total = 0;   // bytes of the current pass
  int32_t fileSize = 0;  // bytes of the file itself
  int textRemark = 0;  // width of the "-> n (text) " remark before the next pass
  Clock::time_point passStart, lastDraw;
  int drawn = 0;       // characters of the part on the screen
};

// One run's progress per thread: runs on two threads draw nothing of each
// other's.
thread_local Progress state;

bool onTerminal() {
  if (!state.decided) {
    state.terminal = isatty(STDOUT_FILENO);
    state.decided = true;
  }
  return state.terminal;
}

int terminalWidth() {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Columns taken by text: a TAB goes to the next multiple of 8, UTF-8
// continuation bytes take none.
int advance(int column, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '\t') {
      column = (column / 8 + 1) * 8;
    } else if ((*p & 0xC0) != 0x80) {
      column++;
    }
  }
  return column;
}

std::string formatDuration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  }
  return buffer;
}

std::string formatSpeed(double bytesPerSecond) {
  char buffer[32];
  if (bytesPerSecond >= 10e6) {
    std::snprintf(buffer, sizeof buffer, "%.0f MB/s", bytesPerSecond / 1e6);
  } else if (bytesPerSecond >= 1e6) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB/s", bytesPerSecond / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f kB/s", bytesPerSecond / 1e3);
  }
  return buffer;
}

// Replaces the part on the screen by text and moves back to its start.
void draw(const std::string& text) {
  std::string out = text;
  const int length = static_cast<int>(text.size());
  if (state.drawn > length) out.append(static_cast<size_t>(state.drawn - length), ' ');
  const int back = state.drawn > length ? state.drawn : length;
  out.append(static_cast<size_t>(back), '\b');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  state.drawn = length;
}

// The longest form of the part that fits in the columns left on the line.
// The speed is of the file's own bytes, as in the statistics line: a pass
// over its transformed bytes counts the share of the file it has done.
std::string part(int32_t i, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - state.passStart).count();
  const double rate = seconds > 0 ? i / seconds : 0;
  const double inputRate = rate * state.fileSize / state.total;
  const int percent = static_cast<int>(100.0 * i / state.total);
  char head[16];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  const std::string left = rate > 0 ? formatDuration((state.total - i) / rate) + " left" : std::string();
  const int room = terminalWidth() - 1 - state.column;
  for (const std::string& text : {std::string(head) + "  " + formatSpeed(inputRate) + "  " + left,
                                  std::string(head) + "  " + left, std::string(head)}) {
    if (static_cast<int>(text.size()) <= room) return text;
  }
  return std::string();
}

}  // namespace

void startFileProgress(int32_t size, const char* name) {
  if (!onTerminal()) return;
  char number[24];
  std::snprintf(number, sizeof number, "%ld\t", static_cast<long>(size));
  const int width = terminalWidth();
  state.lineColumn = (advance(advance(0, number), name) + 2) % width;  // ": "
  state.fileSize = size;
  state.pass = 0;
  state.drawn = 0;
  state.textRemark = 0;
}

void progressAfterRemark(const char* remark) { state.textRemark = static_cast<int>(std::strlen(remark)); }

void showProgress(int32_t i, int32_t n) {
  if (!onTerminal()) return;
  if (i == 0) {
    state.pass++;
    state.total = n;
    state.column = state.lineColumn;
    state.column += state.textRemark;
    state.textRemark = 0;
    state.passStart = state.lastDraw = Clock::now();
    return;
  }
  const bool last = i + 1 == n;
  if (i % kClockInterval != 0 && !last) return;
  if (last) {
    if (state.drawn > 0) draw(std::string());
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - state.passStart < kFirstDraw || now - state.lastDraw < kRedraw) return;
  state.lastDraw = now;
  draw(part(i, now));
}

}  // namespace lumex
