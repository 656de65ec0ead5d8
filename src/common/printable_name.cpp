/*
 * Turns untrusted name bytes into text that is fit for a terminal, and reports faults under such
 * names. One pass over the bytes copies printable text and well-formed UTF-8, and escapes the rest
 * byte by byte.
 */
#include "common/printable_name.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/run_messages.h"

namespace lumex {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  // Four characters and the terminator.
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at p,
// within the n bytes left (no overlong forms, no surrogates, nothing above
// U+10FFFF), with its code point; 0 when there is none.
int utf8Sequence(const unsigned char* p, size_t left, uint32_t& codePoint) {
  int n;
  uint32_t min;
  // C0 and C1 could only begin overlong forms, and F5 upward only code points above U+10FFFF.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    n = 2, min = 0x80, codePoint = p[0] & 0x1F;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    n = 3, min = 0x800, codePoint = p[0] & 0x0F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    n = 4, min = 0x10000, codePoint = p[0] & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end of the name
  // is not read past it.
  if (static_cast<size_t>(n) > left) return 0;
  for (int i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (p[i] & 0x3F);
  }
  // E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and is refused as overlong.
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string printableName(const char* name, size_t length) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* end = p + length;
  while (p < end) {
    if (*p == '\\') {
      out += "\\\\";
      p++;
    } else if (*p < 0x20 || *p == 0x7F) {
      appendEscaped(out, *p++);
    } else if (*p < 0x80) {
      out += static_cast<char>(*p++);
    } else {
      uint32_t codePoint = 0;
      const int n = utf8Sequence(p, static_cast<size_t>(end - p), codePoint);
      if (n == 0) {
        // Only one byte is consumed, so a valid sequence starting at the next byte is still
        // recognised.
        appendEscaped(out, *p++);
      } else if (codePoint <= 0x9F) {  // a C1 control
        for (int i = 0; i < n; i++) appendEscaped(out, *p++);
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
    }
  }
  return out;
}

void reportName(const std::string& name, const char* what) {
  error("%s: %s\n", printableName(name).c_str(), what);
}

void reportNameError(const std::string& name) {
  // Saved first, because formatting and the sink may change errno before the caller looks at it.
  const int error = errno;
  reportName(name, std::strerror(error));
  errno = error;
}

}  // namespace lumex
