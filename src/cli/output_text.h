// The run's notes joined into the lines the program prints: on a terminal
// and in a log alike, no line ends in a blank.
#pragma once

#include <string>

namespace lumex {

// Joins the notes of a run into lines that end without blanks. Blanks at
// the end of a note are held back until the next note shows what follows:
// they are dropped before a line end, and a note that starts with blanks
// after held ones (the second part of "-> n (text) " " -> m") gets one
// blank in all.
class LineJoiner {
 public:
  // The text to write for the next note.
  std::string add(const std::string& note);
  // The blanks held back, to be written now (before something is drawn
  // after them); the next note's leading blanks then join them.
  std::string release();

 private:
  std::string held_;
  bool afterBlank_ = false;  // the last character written was a blank
};

}  // namespace lumex
