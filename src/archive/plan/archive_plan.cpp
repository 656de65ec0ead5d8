/*
 * Makes a plan from files on disk, writes it as text and reads such text back. Names are gathered,
 * examined and sorted into header order, then measured through descriptors that stay open while
 * the cut search reads. The ordered names, the descriptors and plan.files run in parallel, so one
 * file index serves all three. planText and parsePlanText are two halves of one format: a change
 * to the record order, the name escapes or the number forms in one needs the same change in the
 * other. The parser checks the checksum first, then each line, then how the pieces fit the files.
 */
#include "archive/plan/archive_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "archive/archive_format.h"
#include "archive/checksum.h"
#include "archive/stored_names.h"
#include "archive/training_file.h"
#include "coding/run_messages.h"
#include "transform/data_directories.h"
#include "transform/dictionary_discovery.h"
#include "transform/printable_name.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

// Closes the messages that make makeArchivePlan return false, which sets them apart from those
// about a file merely left out.
constexpr char kNoPlan[] = "; no plan is made";

std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options) {
  std::vector<DataPlace> places;
  for (const std::string& d : options.dataDirectories) places.push_back({d, options.dataDirectoryRole});
  return places;
}

// The header's order, as a create run finds it: each file examined in the
// order gathered, by one transform (whose choice for a file depends on the
// files before it), and sorted by its ordering key, equal keys in gathered
// order. A file that cannot be opened or read is reported and left out.
std::vector<NameToStore> inHeaderOrder(const std::vector<NameToStore>& names, int& leftOut) {
  Transform transform(dictionaryDirectory());
  // A multimap keeps equal keys in the order they were inserted, which gives the gathered order
  // among ties. The pointers refer to elements of names, so that vector must stay unchanged until
  // they are copied out below.
  std::multimap<int32_t, const NameToStore*> ordered;
  for (const NameToStore& name : names) {
    const char* problem = nullptr;
    FILE* file = openToStore(name, problem);
    if (!file) {
      // A failed open has its reason either in problem or, when that is still null, in errno.
      if (problem) {
        reportName(name.source, (std::string(problem) + ", left out").c_str());
      } else {
        reportNameError(name.source);
      }
      leftOut++;
      continue;
    }
    const Analysis t = transform.examine(file);
    std::fclose(file);
    if (t.readError) {
      // fclose may have changed errno since the read failed, so the error kept in the analysis is
      // put back before it is reported.
      errno = t.readError;
      reportNameError(name.source);
      leftOut++;
      continue;
    }
    const int32_t key = headerOrderKey(static_cast<uint32_t>(t.kind), static_cast<uint32_t>(t.dictionaryIndex),
                                       static_cast<uint32_t>(t.shortDictionaryIndex),
                                       static_cast<uint32_t>(t.options));
    ordered.emplace(key, &name);
  }
  std::vector<NameToStore> inOrder;
  for (const auto& entry : ordered) inOrder.push_back(*entry.second);
  return inOrder;
}

// Fills all n bytes from offset or returns false; reaching the end of the file first is a failure
// too. pread may deliver less than asked, so the loop continues behind what it got. It does not
// move the descriptor's position, so reads may come in any order.
bool readFully(int fd, uint64_t offset, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A name as one field: bytes up to the blank, '\' and DEL as \xNN.
std::string escaped(const std::string& name) {
  std::string out;
  for (const unsigned char c : name) {
    if (c <= ' ' || c == '\\' || c == 0x7f) {
      // Four characters and the closing zero. A blank becomes \x20, so the name "a b" is written
      // as a\x20b and stays one field.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses escaped, taking hexadecimal digits of either case. False for a backslash that does not
// begin a complete \xNN and for an empty name; name may then hold the part decoded so far.
bool unescaped(const std::string& field, std::string& name) {
  name.clear();
  for (size_t i = 0; i < field.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c != '\\') {
      name += static_cast<char>(c);
      continue;
    }
    // The escape's last digit is at i + 3 and must lie inside the field: for \x20 alone, i is 0,
    // the size 4, and 3 just fits.
    if (i + 3 >= field.size() || field[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(field[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(field[i + 3]))) {
      return false;
    }
    name += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  return !name.empty();
}

// Splits at each single blank and keeps empty fields, so a doubled or trailing blank changes the
// field count and the parser refuses the line. Even an empty line gives one field, which is why
// the parser may look at f[0] untested.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t blank = line.find(' ', start);
    const size_t end = blank == std::string::npos ? line.size() : blank;
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// A decimal number without sign, leading zeros (but 0 itself) or overflow.
bool number(const std::string& field, uint64_t& value) {
  // UINT64_MAX has 20 digits, so a longer field cannot fit. Each value has one accepted spelling:
  // 0 and 7, but not 00 or 07.
  if (field.empty() || field.size() > 20 || (field.size() > 1 && field[0] == '0')) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product itself could wrap. With value 1844674407370955161
    // the digit 5 still passes and gives UINT64_MAX, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Accepts just the form hex writes: 16 digits, letters in lower case. Sixteen digits of four bits
// fill value exactly, so the shifts lose nothing.
bool hexChecksum(const std::string& field, uint64_t& value) {
  if (field.size() != 16) return false;
  value = 0;
  for (const char c : field) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

// Zeros pad the number to the 16 digits hexChecksum insists on: 255 becomes 00000000000000ff.
std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

// plan is emptied first and filled step by step, so after a false return it may hold part of a
// result.
bool makeArchivePlan(const ArchiveOptions& options, ArchivePlan& plan, int& leftOut) {
  DataPlacesScope data(dataPlacesOf(options));
  plan = ArchivePlan();
  plan.level = options.level;
  // A size of 0 becomes 1, the smallest that parsePlanText accepts.
  plan.segmentSize = std::clamp<uint64_t>(options.segmentSize, 1, kMaxSegmentSize);
  leftOut = 0;

  std::vector<NameToStore> names;
  WalkEntries walked;
  // walked gathers the folders and links of all the names given; leftOut starts with what the walk
  // drops, and inHeaderOrder adds the files it cannot read.
  for (const std::string& given : options.names) leftOut += addNamesToStore(given, nullptr, names, &walked);
  const std::vector<NameToStore> inOrder = inHeaderOrder(withoutTrainingFile(names, findTrainingFile()), leftOut);
  if (inOrder.empty()) {
    error("no file to store%s\n", kNoPlan);
    return false;
  }
  for (const FolderEntry& folder : walked.folders) plan.folders.push_back(folder.name);
  for (const LinkEntry& link : walked.links) plan.links.push_back(link.name);

  // Each file's size, as the descriptor opened for it gives it.
  std::vector<int> fds;
  // Holds a reference, so it also closes descriptors added after this point, on every way out of
  // the function.
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (const int fd : fds) close(fd);
    }
  } closer{fds};
  for (const NameToStore& name : inOrder) {
    if (const char* unstorable = unstorableReason(name.stored)) {
      error("%s: %s%s\n", printableName(name.source).c_str(), unstorable, kNoPlan);
      return false;
    }
    const char* problem = nullptr;
    FILE* f = openToStore(name, problem);
    // fclose closes the stream's own descriptor, so a duplicate is taken first. Measuring and the
    // later window reads then use the same open file, even if another one takes over its name
    // meanwhile.
    const int fd = f ? dup(fileno(f)) : -1;
    if (f) std::fclose(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      // This descriptor is not in fds yet, so closer would not close it.
      if (fd >= 0) close(fd);
      error("%s: %s%s\n", printableName(name.source).c_str(), problem ? problem : std::strerror(errno), kNoPlan);
      return false;
    }
    fds.push_back(fd);
    plan.files.push_back({name.stored, static_cast<uint64_t>(st.st_size)});
  }

  // The cut search reads a few windows; each is recorded with its checksum.
  bool readFailed = false;
  const PlanReader reader = [&](uint32_t file, uint64_t offset, size_t n, uint8_t* out) -> size_t {
    // After one failure each further request gets 0 bytes, so a single message is given and no
    // more windows are recorded. The segments planned after that do not count, as readFailed makes
    // the whole call return false.
    if (readFailed) return 0;
    if (!readFully(fds[file], offset, out, n)) {
      error("%s: %s%s\n", printableName(inOrder[file].source).c_str(),
            errno ? std::strerror(errno) : "shorter than when it was measured", kNoPlan);
      readFailed = true;
      return 0;
    }
    plan.windows.push_back({file, offset, n, checksumOf(out, n)});
    return n;
  };
  plan.segments = planSegments(plan.files, plan.segmentSize, reader);
  return !readFailed;
}

// Writes the records in the order parsePlanText requires: files before folders, folders before
// links, then windows, then segments.
std::string planText(const ArchivePlan& plan) {
  std::string text = "lumex-plan " + std::to_string(kPlanVersion) + "\n";
  text += "level " + std::to_string(plan.level) + "\n";
  text += "segment-size " + std::to_string(plan.segmentSize) + "\n";
  for (const PlanFile& f : plan.files) text += "file " + std::to_string(f.size) + " " + escaped(f.name) + "\n";
  for (const std::string& name : plan.folders) text += "folder " + escaped(name) + "\n";
  for (const std::string& name : plan.links) text += "link " + escaped(name) + "\n";
  for (const PlanWindow& w : plan.windows) {
    text += "window " + std::to_string(w.file) + " " + std::to_string(w.offset) + " " + std::to_string(w.length) +
            " " + hex(w.checksum) + "\n";
  }
  for (size_t k = 0; k < plan.segments.size(); k++) {
    const Segment& s = plan.segments[k];
    text += "segment " + std::to_string(k) + " " + std::to_string(s.bytes);
    for (const Piece& p : s.pieces) {
      // A segment of 120 bytes could end in "0:0:100 1:0:20": the whole of file 0, which has 100
      // bytes, then the first 20 bytes of file 1.
      text += " " + std::to_string(p.file) + ":" + std::to_string(p.offset) + ":" + std::to_string(p.length);
    }
    text += "\n";
  }
  // The checksum covers everything up to and including the newline before "end", the same endLine
  // + 1 bytes that parsePlanText sums.
  return text + "end " + hex(checksumOf(text.data(), text.size())) + "\n";
}

bool parsePlanText(const std::string& text, ArchivePlan& plan, std::string& why) {
  plan = ArchivePlan();
  // The end line first: nothing is trusted before the checksum holds.
  const size_t endLine = text.rfind("\nend ");
  uint64_t sum = 0;
  // The digits start 5 characters after endLine and stop before the final newline: in a text of
  // 222 bytes with endLine at 200, 222 - 200 - 6 leaves the 16 digits needed.
  if (endLine == std::string::npos || text.empty() || text.back() != '\n' ||
      !hexChecksum(text.substr(endLine + 5, text.size() - endLine - 6), sum)) {
    why = "not a lumex plan, or cut short (no end line)";
    return false;
  }
  if (checksumOf(text.data(), endLine + 1) != sum) {
    why = "damaged: its checksum does not match";
    return false;
  }
  size_t start = 0, lineNumber = 0;
  // The level and segment-size lines may stand anywhere after the first line, but once each; a
  // second one falls through to the last branch and is refused.
  bool sawLevel = false, sawSize = false;
  // endLine is the newline that closes the last record, so each find succeeds and the end line
  // itself is not parsed.
  while (start <= endLine) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    lineNumber++;
    const std::vector<std::string> f = fieldsOf(line);
    uint64_t a = 0, b = 0, c = 0;
    std::string name;
    const auto bad = [&](const std::string& what) {
      why = "line " + std::to_string(lineNumber) + ": " + what;
      return false;
    };
    if (lineNumber == 1) {
      if (f.size() != 2 || f[0] != "lumex-plan") return bad("not a lumex plan");
      if (f[1] != std::to_string(kPlanVersion)) return bad("a plan of version " + f[1] + ", not " + std::to_string(kPlanVersion));
    } else if (f[0] == "level" && f.size() == 2 && !sawLevel && number(f[1], a) && a <= 9) {
      plan.level = static_cast<int>(a);
      sawLevel = true;
    } else if (f[0] == "segment-size" && f.size() == 2 && !sawSize && number(f[1], a) && a >= 1 &&
               a <= kMaxSegmentSize) {
      plan.segmentSize = a;
      sawSize = true;
    } else if (f[0] == "file" && f.size() == 3 && number(f[1], a) && unescaped(f[2], name) &&
               plan.folders.empty() && plan.links.empty() && plan.windows.empty() && plan.segments.empty()) {
      // Files must precede all records that follow, so the indexes in windows and pieces are
      // checked against the complete list.
      plan.files.push_back({name, a});
    } else if ((f[0] == "folder" || f[0] == "link") && f.size() == 2 && unescaped(f[1], name) &&
               plan.windows.empty() && plan.segments.empty()) {
      if (f[0] == "link") {
        plan.links.push_back(name);
      } else if (plan.links.empty()) {
        plan.folders.push_back(name);
      } else {
        return bad("a folder after the links");
      }
    } else if (f[0] == "window" && f.size() == 5 && number(f[1], a) && number(f[2], b) && number(f[3], c) &&
               hexChecksum(f[4], sum) && plan.segments.empty()) {
      // Comparing the length with what remains after the offset avoids a sum that could wrap: in a
      // file of 100 bytes, offset 90 leaves 10, so length 20 is refused.
      if (a >= plan.files.size() || b > plan.files[a].size || c > plan.files[a].size - b) {
        return bad("a window outside its file");
      }
      plan.windows.push_back({static_cast<uint32_t>(a), b, c, sum});
    } else if (f[0] == "segment" && f.size() >= 3 && number(f[1], a) && a == plan.segments.size() &&
               number(f[2], b)) {
      Segment s;
      s.bytes = b;
      uint64_t total = 0;
      for (size_t i = 3; i < f.size(); i++) {
        Piece p;
        uint64_t file = 0;
        // The first and the last colon bound the middle number; an extra colon would land inside
        // it, where number refuses it.
        const size_t colon1 = f[i].find(':'), colon2 = f[i].rfind(':');
        if (colon1 == std::string::npos || colon1 == colon2 || !number(f[i].substr(0, colon1), file) ||
            !number(f[i].substr(colon1 + 1, colon2 - colon1 - 1), p.offset) ||
            !number(f[i].substr(colon2 + 1), p.length)) {
          return bad("not a piece: " + f[i]);
        }
        if (file >= plan.files.size() || p.offset > plan.files[file].size ||
            p.length > plan.files[file].size - p.offset) {
          return bad("a piece outside its file: " + f[i]);
        }
        p.file = static_cast<uint32_t>(file);
        total += p.length;
        s.pieces.push_back(p);
      }
      if (total != s.bytes) return bad("the pieces do not add up to the segment's bytes");
      plan.segments.push_back(std::move(s));
    } else {
      return bad("not a plan line: " + printableName(line));
    }
  }
  if (!sawLevel || !sawSize || plan.files.empty() || plan.segments.empty()) {
    why = "incomplete: no level, segment size, file or segment";
    return false;
  }
  // The pieces, segment after segment, go through every file in order
  // from its first byte to its last.
  uint32_t file = 0;
  // file and offset mark the next byte expected. With files of 100 and 50 bytes, the pieces
  // 0:0:100, 1:0:20 and 1:20:30 move it to 1:0, 1:20 and then past the last file.
  uint64_t offset = 0;
  for (const Segment& s : plan.segments) {
    for (const Piece& p : s.pieces) {
      // A piece of length 0 is valid only for an empty file, which needs one to be stepped over.
      if (file >= plan.files.size() || p.file != file || p.offset != offset ||
          (p.length == 0 && plan.files[file].size != 0)) {
        why = "its pieces do not follow the files in order";
        return false;
      }
      offset += p.length;
      if (offset == plan.files[file].size) {
        file++;
        offset = 0;
      }
    }
  }
  if (file != plan.files.size()) {
    why = "its pieces do not cover every file";
    return false;
  }
  return true;
}

}  // namespace lumex
