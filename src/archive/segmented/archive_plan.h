// The plan of a segmented archive as a text file, for runs that code the
// segments apart (one job per segment, on other machines) and join them
// afterwards. It names the files as a create run expands and orders them,
// their sizes, modes and times and where they are read from, the folders
// and links met below the folders given, the windows of bytes the cut
// search read (with their checksums, so a later step can tell that a file
// changed), and the segments with their pieces.
//
// The text, one record per line, fields separated by one blank:
//
//   lumex-plan 2
//   level L
//   segment-size S
//   file SIZE MODE SECONDS NANOSECONDS OWNER LINK NAME [SOURCE]  (in header order)
//   folder MODE SECONDS NANOSECONDS OWNER NAME      (the walk's folders,
//   link SECONDS NANOSECONDS OWNER NAME TARGET       then its links)
//   window FILE OFFSET LENGTH CHECKSUM
//   segment K BYTES FILE:OFFSET:LENGTH...
//   end CHECKSUM
//
// Numbers are decimal, modes four octal digits, checksums 16 hexadecimal
// digits. OWNER is four fields: uid, gid, and the owner's and the group's
// names each after a ':' (":" alone when the system had none). LINK is 0,
// or 1 + the number of the earlier file this one is a hard link of.
// SOURCE, the path the file is read from, is there only when it is
// not NAME (a name given with a leading '/'). Names and targets are written
// with every byte up to the blank, the backslash and DEL as \xNN, so each
// is one field. The end line carries the checksum of every byte before it:
// a plan cut short or edited is refused when read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/entry_metadata.h"
#include "archive/segmented/segment_plan.h"

namespace lumex {

// Bytes of a file the cut search read: FILE:OFFSET, LENGTH bytes, and their
// checksum.
struct PlanWindow {
  uint32_t file = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t checksum = 0;
  bool operator==(const PlanWindow& o) const {
    return file == o.file && offset == o.offset && length == o.length && checksum == o.checksum;
  }
};

struct ArchivePlan {
  int level = 4;
  uint64_t segmentSize = 0;
  std::vector<PlanFile> files;          // stored names and sizes, in header order
  std::vector<std::string> sources;     // where each file is read from
  std::vector<FileMetadata> metadata;   // each file's mode, time, owner and hard link, as measured
  WalkEntries entries;                  // the folders and links met
  std::vector<PlanWindow> windows;
  std::vector<Segment> segments;
};

// The version the first line carries (2: with owners and hard links).
constexpr int kPlanVersion = 2;

// The plan as text, its end line included.
std::string planText(const ArchivePlan& plan);

// Reads a plan back from its text. False, with the reason in why, for a
// text that is not a plan of this version, is cut short or damaged (its
// checksum), or does not hold together (pieces outside their files,
// segments out of order).
bool parsePlanText(const std::string& text, ArchivePlan& plan, std::string& why);

}  // namespace lumex
