/*
 * Turns an ArchivePlan into lines of text and back, each field kind having a writer and a strict
 * reader that must stay in step. planText writes the records in a fixed order and closes them with
 * a checksum of all the text before it. parsePlanText checks that line first, then takes the
 * records one by one, each accepted only with well-formed fields and, from the file records on, in
 * that same order. Last it walks the pieces to see that they cover the files without gap or
 * overlap. A field added to a record changes the field counts and positions on both sides.
 */
#include "archive/segmented/archive_plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/format/checksum.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

// A name as one field: bytes up to the blank, '\' and DEL as \xNN.
std::string escaped(const std::string& name) {
  // The byte is taken as unsigned so that those from 0x80 up compare above the blank and pass
  // unchanged; as negative chars they would all be escaped. "a b" becomes "a\x20b", and hex holds
  // those four characters and the closing null.
  std::string out;
  for (const unsigned char c : name) {
    if (c <= ' ' || c == '\\' || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescaped(const std::string& field, std::string& name) {
  name.clear();
  for (size_t i = 0; i < field.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c != '\\') {
      name += static_cast<char>(c);
      continue;
    }
    // An escape needs three more characters: "\x20" has size 4, so at i = 0 the last index, 3, is
    // still inside. Checking both digits here also means std::stoi cannot throw on them. Digits of
    // either case are read, though escaped writes lower case.
    if (i + 3 >= field.size() || field[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(field[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(field[i + 3]))) {
      return false;
    }
    name += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  // An empty name is refused, which is why ownerName handles the lone ':' itself.
  return !name.empty();
}

// Blanks are not merged: "a  b" gives "a", "" and "b", and a trailing blank gives a last empty
// field, so stray blanks make the field count or a field wrong. An empty line still gives one
// field, so f[0] exists for every line.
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
  // UINT64_MAX has 20 digits, so anything longer is refused at once. Refusing leading zeros leaves
  // one spelling for each number.
  if (field.empty() || field.size() > 20 || (field.size() > 1 && field[0] == '0')) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. At 1844674407370955161 a next digit 5
    // passes, giving UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Takes exactly what hex writes: 16 digits, lower case, leading zeros kept. Sixteen shifts of four
// bits fill the value without losing any.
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

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// A mode as four octal digits, a time as signed seconds and nanoseconds.
std::string modeField(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & kKeptModeBits);
  return text;
}

// An owner as four fields: uid, gid, and each name after a ':' (":" alone
// for none).
std::string ownerFields(const EntryOwner& o) {
  // Only the first ':' of a name field is a mark, so a name may hold colons itself: ":x" is
  // written "::x" and read back as ":x".
  return std::to_string(o.uid) + " " + std::to_string(o.gid) + " :" + escaped(o.user) + " :" + escaped(o.group);
}

bool ownerName(const std::string& field, std::string& name) {
  name.clear();
  return !field.empty() && field[0] == ':' && (field.size() == 1 || unescaped(field.substr(1), name));
}

// Reads the four fields from f[at] on without checking that they exist, so the caller tests the
// line's field count first.
bool ownerOf(const std::vector<std::string>& f, size_t at, EntryOwner& o) {
  uint64_t uid = 0, gid = 0;
  if (!number(f[at], uid) || !number(f[at + 1], gid) || uid > UINT32_MAX || gid > UINT32_MAX ||
      !ownerName(f[at + 2], o.user) || !ownerName(f[at + 3], o.group)) {
    return false;
  }
  o.known = true;
  o.uid = static_cast<uint32_t>(uid);
  o.gid = static_cast<uint32_t>(gid);
  return true;
}

std::string timeFields(const EntryTime& t) {
  return std::to_string(t.seconds) + " " + std::to_string(t.nanoseconds);
}

// Four digits are required, so the result is at most 07777: "0644" gives 6 * 64 + 4 * 8 + 4 = 420.
bool modeOf(const std::string& field, uint32_t& mode) {
  if (field.size() != 4) return false;
  mode = 0;
  for (const char c : field) {
    if (c < '0' || c > '7') return false;
    mode = mode << 3 | static_cast<uint32_t>(c - '0');
  }
  return true;
}

bool timeOf(const std::string& seconds, const std::string& nanoseconds, EntryTime& t) {
  const bool negative = !seconds.empty() && seconds[0] == '-';
  uint64_t magnitude = 0, nanos = 0;
  // number takes no sign, so the '-' is cut off first and put back below. "-0" is refused to keep
  // one spelling for zero, and the limit on the magnitude keeps both the cast and the negation
  // inside int64_t.
  if (!number(negative ? seconds.substr(1) : seconds, magnitude) || (negative && magnitude == 0) ||
      magnitude > uint64_t{INT64_MAX} || !number(nanoseconds, nanos) || nanos > 999999999) {
    return false;
  }
  t.seconds = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  t.nanoseconds = static_cast<uint32_t>(nanos);
  return true;
}

}  // namespace

std::string planText(const ArchivePlan& plan) {
  std::string text = "lumex-plan " + std::to_string(kPlanVersion) + "\n";
  text += "level " + std::to_string(plan.level) + "\n";
  text += "segment-size " + std::to_string(plan.segmentSize) + "\n";
  for (size_t i = 0; i < plan.files.size(); i++) {
    const PlanFile& f = plan.files[i];
    // A file without a metadata entry is written with the defaults, so the line has its full set
    // of fields either way.
    const FileMetadata m = i < plan.metadata.size() ? plan.metadata[i] : FileMetadata();
    // With the word "file" this makes 11 fields: size, mode, two for the time, four for the owner,
    // the link and the name. A source that differs from the name makes 12, and the parser tells
    // the two forms apart by that count.
    text += "file " + std::to_string(f.size) + " " + modeField(m.mode) + " " + timeFields(m.modified) + " " +
            ownerFields(m.owner) + " " + std::to_string(m.hardLinkOf) + " " + escaped(f.name);
    if (i < plan.sources.size() && plan.sources[i] != f.name) text += " " + escaped(plan.sources[i]);
    text += "\n";
  }
  for (const FolderEntry& e : plan.entries.folders) {
    text += "folder " + modeField(e.metadata.mode) + " " + timeFields(e.metadata.modified) + " " +
            ownerFields(e.metadata.owner) + " " + escaped(e.name) + "\n";
  }
  for (const LinkEntry& e : plan.entries.links) {
    text += "link " + timeFields(e.modified) + " " + ownerFields(e.owner) + " " + escaped(e.name) + " " +
            escaped(e.target) + "\n";
  }
  for (const PlanWindow& w : plan.windows) {
    text += "window " + std::to_string(w.file) + " " + std::to_string(w.offset) + " " + std::to_string(w.length) +
            " " + hex(w.checksum) + "\n";
  }
  for (size_t k = 0; k < plan.segments.size(); k++) {
    const Segment& s = plan.segments[k];
    text += "segment " + std::to_string(k) + " " + std::to_string(s.bytes);
    for (const Piece& p : s.pieces) {
      text += " " + std::to_string(p.file) + ":" + std::to_string(p.offset) + ":" + std::to_string(p.length);
    }
    text += "\n";
  }
  // The checksum covers the text up to and including the newline before "end", the same bytes
  // parsePlanText sums.
  return text + "end " + hex(checksumOf(text.data(), text.size())) + "\n";
}

bool parsePlanText(const std::string& text, ArchivePlan& plan, std::string& why) {
  plan = ArchivePlan();
  // The end line first: nothing is trusted before the checksum holds.
  const size_t endLine = text.rfind("\nend ");
  uint64_t sum = 0;
  // Five characters of "\nend " and the final newline are taken off what follows endLine: with
  // endLine at 100 in a text of 122 bytes, 16 remain for the checksum. The test for the final
  // newline comes first, so this length cannot wrap below zero.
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
  bool sawLevel = false, sawSize = false;
  // endLine is the newline that closes the last record, so every search for '\n' in the loop
  // succeeds and the end line itself is not parsed as a record.
  while (start <= endLine) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    lineNumber++;
    const std::vector<std::string> f = fieldsOf(line);
    uint64_t a = 0, b = 0, c = 0;
    uint32_t mode = 0;
    EntryTime time;
    EntryOwner owner;
    std::string name, source;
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
    } else if (f[0] == "file" && (f.size() == 11 || f.size() == 12) && number(f[1], a) && modeOf(f[2], mode) &&
               timeOf(f[3], f[4], time) && ownerOf(f, 5, owner) && number(f[9], b) && b <= plan.files.size() &&
               unescaped(f[10], name) && (f.size() == 11 || unescaped(f[11], source)) && plan.entries.empty() &&
               plan.windows.empty() && plan.segments.empty()) {
      // The three vectors grow together, so one index serves them all. The link number was held to
      // at most the count of files already read: the third file may give 0, 1 or 2, where 2 means
      // the second file.
      plan.files.push_back({name, a});
      plan.metadata.push_back({mode, time, owner, static_cast<uint32_t>(b)});
      plan.sources.push_back(f.size() == 12 ? source : name);
    } else if (f[0] == "folder" && f.size() == 9 && modeOf(f[1], mode) && timeOf(f[2], f[3], time) &&
               ownerOf(f, 4, owner) && unescaped(f[8], name) && plan.entries.links.empty() && plan.windows.empty() &&
               plan.segments.empty()) {
      plan.entries.folders.push_back({name, {mode, time, owner}});
    } else if (f[0] == "link" && f.size() == 9 && timeOf(f[1], f[2], time) && ownerOf(f, 3, owner) &&
               unescaped(f[7], name) && unescaped(f[8], source) && plan.windows.empty() && plan.segments.empty()) {
      plan.entries.links.push_back({name, source, time, owner});
    } else if (f[0] == "window" && f.size() == 5 && number(f[1], a) && number(f[2], b) && number(f[3], c) &&
               hexChecksum(f[4], sum) && plan.segments.empty()) {
      // Compared by subtraction because b + c could wrap. In a file of 100 bytes an offset of 90
      // allows a length of 10 but not 11.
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
        // Equal positions mean a single colon. With three, as in "1:2:3:4", the middle part is
        // "2:3", which number refuses.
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
  // file and offset form a cursor at the next byte due. Sizes 5, 0 and 3 with pieces 0:0:2, 0:2:3,
  // 1:0:0 and 2:0:3 move it to file 0 at 2, then to the starts of file 1 and file 2, and at last
  // to file 3, the end.
  uint64_t offset = 0;
  for (const Segment& s : plan.segments) {
    for (const Piece& p : s.pieces) {
      // The cursor is tested before it indexes plan.files, as a piece may follow the last file. An
      // empty piece is allowed only for an empty file, which needs one for the cursor to move past
      // it.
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
  // A last file covered only in part also ends here, since the cursor moves on only at a file's
  // full size.
  if (file != plan.files.size()) {
    why = "its pieces do not cover every file";
    return false;
  }
  return true;
}

}  // namespace lumex
