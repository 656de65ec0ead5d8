#include "cli/output_text.h"

#include <cctype>
#include <cstring>

namespace lumex {

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// " -> " blanks digits blanks "\n": the result of a stored file.
bool isCodedSize(const std::string& note, size_t& first, size_t& last) {
  if (note.compare(0, 4, " -> ") != 0 || note.empty() || note.back() != '\n') return false;
  first = note.find_first_not_of(' ', 4);
  if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(note[first]))) return false;
  last = first;
  while (last < note.size() && std::isdigit(static_cast<unsigned char>(note[last]))) last++;
  return note.find_first_not_of(' ', last) == note.size() - 1;
}

}  // namespace

std::string withoutColumnPadding(const std::string& note) {
  size_t first = 0, last = 0;
  if (isCodedSize(note, first, last)) return " -> " + note.substr(first, last - first) + "\n";
  // " (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb"
  const size_t rate = note.find(" KB/sec), ");
  if (note.compare(0, 2, " (") == 0 && note.find(" bpc) in ") != std::string::npos && rate != std::string::npos &&
      endsWith(note, " Kb")) {
    std::string text = note;
    text.replace(text.size() - 3, 3, " KiB");
    text.replace(rate, 10, " kB/s), ");
    return text;
  }
  return note;
}

bool isTransformFallback(const std::string& note) {
  return note.compare(0, 7, "filter ") == 0 && endsWith(note, ", skipping\n");
}

std::string LineJoiner::add(const std::string& note) {
  size_t i = 0;
  // A gap across the end of a note is one gap: the note's leading blanks
  // join the blanks before them.
  if (!held_.empty() || afterBlank_) {
    while (i < note.size() && note[i] == ' ') i++;
  }
  std::string out;
  for (; i < note.size(); i++) {
    const char c = note[i];
    if (c == ' ') {
      held_ += c;
      continue;
    }
    if (c == '\n') held_.clear();
    out += held_;
    held_.clear();
    out += c;
    afterBlank_ = false;
  }
  return out;
}

std::string LineJoiner::release() {
  std::string out;
  out.swap(held_);
  if (!out.empty()) afterBlank_ = true;
  return out;
}

}  // namespace lumex
