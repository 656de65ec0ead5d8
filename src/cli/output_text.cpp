#include "cli/output_text.h"

namespace lumex {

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
