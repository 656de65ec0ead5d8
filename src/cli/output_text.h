// The run's notes as the program prints them: the library reports its
// texts with the padding of fixed-width columns (" -> %4ld   ",
// "extracted  "); on a terminal and in a log alike the program prints them
// without it, and gives the statistics line units that say what they are.
#pragma once

#include <string>

namespace lumex {

// One note with its column padding taken out: a coded size's " ->   12   "
// becomes " -> 12", and the statistics part's "(... KB/sec), 35521 Kb"
// becomes "(... kB/s), 35521 KiB" (1000 bytes of input a second, 1024-byte
// units of memory). Any other text comes back as it is.
std::string withoutColumnPadding(const std::string& note);

// True for the transform's note on a file it gives up on ("filter 4 reads
// 0/13 bytes, skipping": the file is then stored as it is).
bool isTransformFallback(const std::string& note);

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
