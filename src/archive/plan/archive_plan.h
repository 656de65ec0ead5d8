// The plan of a segmented archive as a text file, for runs that code the
// segments apart (one job per segment, on other machines) and join them
// afterwards. It names the files as a create run expands and orders them,
// their sizes, the folders and links met below the folders given, the
// windows of bytes the cut search read (with their checksums, so a later
// step can tell that a file changed), and the segments with their pieces.
//
// The text, one record per line, fields separated by one blank:
//
//   lumex-plan 1
//   level L
//   segment-size S
//   file SIZE NAME                  (one per file, in header order)
//   folder NAME                     (the walk's folders, then its links)
//   link NAME
//   window FILE OFFSET LENGTH CHECKSUM
//   segment K BYTES FILE:OFFSET:LENGTH...
//   end CHECKSUM
//
// Numbers are decimal, checksums 16 hexadecimal digits. NAME is written
// with every byte up to the blank, the backslash and DEL as \xNN, so it is
// one field. The end line carries the checksum of every byte before it: a
// plan cut short or edited is refused when read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/segment_plan.h"
#include "lumex.h"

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
  std::vector<PlanFile> files;  // stored names and sizes, in header order
  std::vector<std::string> folders, links;
  std::vector<PlanWindow> windows;
  std::vector<Segment> segments;
};

// The version the first line carries.
constexpr int kPlanVersion = 1;

// Plans the archive that a create run with options.level,
// options.segmentSize and options.names would write in segments: the names
// expanded as that run expands them (folders walked, the training file and
// what cannot be stored left out with its message), ordered as its header
// orders them. Messages go to the run's message sink. Returns false, after
// its message, when no plan can be made (a name the header cannot carry, a
// file that cannot be read, no file at all); leftOut counts the names left
// out, which the plan goes without.
bool makeArchivePlan(const ArchiveOptions& options, ArchivePlan& plan, int& leftOut);

// The plan as text, its end line included.
std::string planText(const ArchivePlan& plan);

// Reads a plan back from its text. False, with the reason in why, for a
// text that is not a plan of this version, is cut short or damaged (its
// checksum), or does not hold together (pieces outside their files,
// segments out of order).
bool parsePlanText(const std::string& text, ArchivePlan& plan, std::string& why);

}  // namespace lumex
