// Writes the seed corpus of every fuzz target into OUTDIR/<target>/:
// sample files, the transformed streams the encoder makes of them with the
// shipped dictionary, dictionary files, headers and whole archives made by
// the archiver itself at levels 0, 1 and 4, single-stream and segmented. Run from the build directory's
// program (the shipped dictionary and training file lie beside it).
//
//   lumex_fuzz_seeds OUTDIR
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "cli/program.h"
#include "archive/format/archive_trailer.h"
#include "archive/format/segment_index.h"
#include "archive/segmented/segment_plan.h"
#include "transform/dictionary_discovery.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

std::string outDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = outDir + "/" + target;
  mkdir(dir.c_str(), 0777);
  lumex_fuzz::writeFileOrDie(dir + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Folders and links as a walk finds them, for the records that keep them.
WalkEntries sampleEntries() {
  WalkEntries e;
  e.folders = {{"dir", {02775, {981173106, 1}}}, {"dir/empty", {0700, {1000000000, 0}}}};
  e.links = {{"dir/link", "../big.txt", {981173106, 2}}, {"abs", "/etc/passwd", {0, 0}},
             {"dangling", "nowhere", {-5, 7}}};
  return e;
}

// The record writeTrailer writes for the checksums, without the marker and
// the footer.
std::string recordOf(const ArchiveChecksums& c) {
  FILE* f = std::tmpfile();
  writeTrailer(f, c);
  std::string all(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  if (std::fread(&all[0], 1, all.size(), f) != all.size()) std::abort();
  std::fclose(f);
  return all.substr(kTrailerMarkerBytes, all.size() - kTrailerMarkerBytes - kTrailerFooterBytes);
}

struct Sample {
  const char* name;
  std::string bytes;
};

std::vector<Sample> samples() {
  std::string latin1 = "na\xefve caf\xe9 \xc9" "tude, \xfc" "ber alles\n";
  std::string mz = std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + "This program cannot be run in DOS mode.";
  std::string controls = std::string("a\x06" "b\x07" "c\x08" "d\x0c" "e\x0e" "f\x40" "g\r\n\x00\x01\xff", 18);
  std::string binary;
  for (int i = 0; i < 300; i++) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  return {
      {"english.txt",
       "The Word of the day: ABCdef, abcDef and (word) 1st; a,b. QUESTIONED groundwork.\r\n"
       "It was the best of times, it was the worst of times, it was the age of wisdom.\n"
       "  Indentation,\ttabs and  double  spaces; \"quotes\" and 'apostrophes' -- dashes!\n"
       "UPPER CASE LINE WITH WORDS. Mixed McDonald iPhone e-mail http://example.org/x?y=z\n"},
      {"utf8.txt", "Caf\xc3\xa9 \xc3\x89tude na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xc2\xa9 2024\n"},
      {"latin1.txt", latin1},
      {"markup.html", "<html><body><p class=\"x\">Hello <b>world</b> &amp; friends</p></body></html>\n"},
      {"mz.exe", mz},
      {"controls.bin", controls},
      {"binary.bin", binary},
      {"empty.txt", ""},
      {"spaces.txt", "end with spaces   "},
  };
}

// The transformed stream the create side makes of bytes (examined by a
// fresh Transform, encoded into a temporary file as compressFile does);
// empty when the bytes are not text.
std::string transformOf(const Sample& s) {
  Transform transform(dictionaryDirectory());
  FILE* in = lumex_fuzz::fileWith(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size());
  const Analysis analysis = transform.examine(in);
  if (analysis.kind != FilterType::kText) {
    std::fclose(in);
    return std::string();
  }
  std::unique_ptr<Filter> filter = transform.makeFilter(analysis, nullptr);
  filter->tempFile = std::tmpfile();
  if (!filter->tempFile) std::abort();
  filter->encode(in, static_cast<int32_t>(s.bytes.size()));
  std::fclose(in);
  const long n = std::ftell(filter->tempFile);
  std::string stream(static_cast<size_t>(n), '\0');
  std::rewind(filter->tempFile);
  if (n > 0 && std::fread(&stream[0], 1, stream.size(), filter->tempFile) != stream.size()) std::abort();
  std::fclose(filter->tempFile);
  filter->tempFile = nullptr;
  return stream;
}

// Runs the archiver in dir with the given arguments (after the program name).
int runIn(const std::string& dir, std::vector<std::string> args) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) std::abort();
  args.insert(args.begin(), "lumex");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int status = runProgram(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  if (chdir(cwd) != 0) std::abort();
  return status;
}

// The archive without its magic line (the whole-archive targets add it).
// The input of archive_extract_fuzz.cpp for an archive: what follows the
// magic line, with a leading 'c' when the line carries the flag.
std::string afterMagic(const std::string& archive) {
  const size_t eol = archive.find('\n');
  if (eol == std::string::npos) return std::string();
  const bool flagged = archive.compare(0, 8, "lumex -c") == 0;
  return (flagged ? "c" : "") + archive.substr(eol + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumex_fuzz_seeds OUTDIR\n");
    return 2;
  }
  outDir = argv[1];
  mkdir(outDir.c_str(), 0777);
  const std::string work = lumex_fuzz::freshDir();
  const std::string program = lumex_fuzz::programDir();
  if (symlink((program + "to_train_models.dic").c_str(), (work + "to_train_models.dic").c_str()) != 0) {
    std::abort();
  }

  // Create side and transform decoder: the samples and their streams.
  std::vector<std::string> names;
  for (const Sample& s : samples()) {
    put("transform_roundtrip", s.name, s.bytes);
    lumex_fuzz::writeFileOrDie(work + s.name, reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size());
    const std::string stream = transformOf(s);
    if (!stream.empty()) {
      put("transform_decoder", std::string("file-") + s.name, std::string(1, '\0') + stream);
      put("transform_decoder", std::string("coder-") + s.name, std::string(1, '\1') + stream);
      if (stream.size() > 13 && (stream[4] & 0x40)) {
        // The body alone, for the decoder with the shipped dictionary loaded.
        const size_t s1 = static_cast<uint8_t>(stream[7]);
        const size_t h = 9 + s1 + static_cast<uint8_t>(stream[8 + s1]);
        if (stream.size() >= h + 4) {
          const char control = (stream[5] & 0x10) ? '\1' : '\0';
          put("transform_decoder", std::string("body-") + s.name,
              std::string(1, '\3') + control + stream.substr(h, stream.size() - h - 4));
        }
      }
    }
    names.push_back(s.name);
  }
  // Bodies for the decoder's small built-in dictionary: codewords (high
  // code symbols), capitals, upper-case runs, escapes, joins and breaks.
  put("transform_decoder", "body-words", std::string("\2\1", 2) + "\x80\x81 \x82\x40\x83\x07\x84\x06 x\x08,\x0c\x0c\x0e");
  put("transform_decoder", "body-latin1", std::string("\2\3", 2) + "\xe0\xe1 \x07\xe9\xff\xfe\xfd");

  // Dictionaries: the head of the shipped one (cut at a line end), and a
  // main and short pair with six charset pairs.
  const std::string shipped = readAll(program + "temp_VOKA_dict_eng.dic");
  size_t cut = shipped.find('\n', 4000);
  put("dictionary", "shipped-head", std::string("\0\0", 2) + shipped.substr(0, cut == std::string::npos ? shipped.size() : cut + 1));
  std::string rows = "1\nABC\nabc\n\xc0\xc1\xc2\n\xe0\xe1\xe2\nDEF\ndef\n\n\n\n\n\n\n";
  put("dictionary", "pairs-short",
      std::string("\1\x80", 2) + rows + "the\nof\nand\ncab\n" + rows + "bad\ncafe\n\nface\r\ndeaf\n");
  put("dictionary", "crlf-pair5", std::string("\0\0", 2) + "7\r\nAB\r\nab\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nAB\r\nab\r\nab\r\nba\r\n");

  // Header reader: headers as the archiver writes and reads them.
  put("archive_header", "flagged", "lumex -c4\r\n12\tname.txt\r\n2147483648\tbig\r\n\x1a");
  put("archive_header", "list", "lumex -4\r\n12\tname.txt\r\n0\tsub/dir/file\r\n-1\tError: over 2 GB\r\n\x1a");
  put("archive_header", "odd", "lumex -x\n  +7\tspaces in name\t\n\tno size\nno tab\r\n99999999999\tbig\n\x1a rest");
  // The lines the reader reports as damage: one over 511 bytes (its rest
  // must not pass for a line), a negative size, a total past 2 GB; and
  // names the extraction refuses or escapes.
  put("archive_header", "long-line", "lumex -0\r\n5\t" + std::string(600, 'a') + "\n3\thidden\r\n\x1a");
  put("archive_header", "negative", "lumex -0\r\n-5\tx\r\n\x1a");
  put("archive_header", "over-total", "lumex -0\r\n2000000000\ta\r\n2000000000\tb\r\n\x1a");
  put("archive_header", "names",
      "7\t/etc/passwd\r\n1\ta/../../x\r\n2\t..\r\n3\t\x1b]0;title\x07\r\n4\tcaf\xc3\xa9 \xc2\x85\\\r\n\x1a");

  // Segmented-archive indexes: whole containers after a mode byte (1: the
  // target makes the footer's checksum right first, so a mutated field
  // reaches its own check). A file cut over three segments with an empty
  // file and a small one; one segment of one file; and the first of them
  // with its checksum left wrong.
  {
    const std::vector<PlanFile> files = {{"big.txt", 30}, {"empty", 0}, {"dir/small.txt", 5}};
    std::vector<Segment> plan(3);
    plan[0].pieces = {{0, 0, 12}};
    plan[1].pieces = {{0, 12, 12}};
    plan[2].pieces = {{0, 24, 6}, {1, 0, 0}, {2, 0, 5}};
    const SegmentIndex cut = indexOfPlan(4, 12, files, plan, {40, 41, 60}, {0xfeedfacecafebeefull});
    std::vector<Segment> one(1);
    one[0].pieces = {{0, 0, 7}};
    const SegmentIndex single = indexOfPlan(6, 64 << 20, {{"a", 7}}, one, {50}, {});
    auto container = [](const SegmentIndex& index) {
      std::string out = kContainerFirstLine;
      for (const IndexSegment& s : index.segments) out += std::string(s.length, '\x55');
      return out + serializeIndex(index);
    };
    put("segment_index", "cut-three", "\x01" + container(cut));
    put("segment_index", "single", "\x01" + container(single));
    std::string wrong = container(cut);
    wrong[wrong.size() - 12] ^= 0x10;
    put("segment_index", "wrong-checksum", "\x00" + wrong);
    // Frames (mode bit 1): one continuing a file from the segment before
    // and one into the next, and a plain one with its archive's first bytes.
    const std::string big = "big.txt", small = "dir/small.txt", next = "next.txt";
    put("segment_index", "frame-both",
        "\x03" + serializeFrame(frameOf(1, 40, 4, {{&big, 12, 6, 30}, {&small, 0, 5, 5}, {&next, 0, 2, 8}})));
    put("segment_index", "frame-plain", "\x02" + serializeFrame(frameOf(0, 50, 6, {{&small, 0, 5, 5}})) + "lumex -6");
    // Version 3: the files' modes and times, folders (one empty, one
    // setgid) and links (relative, absolute).
    SegmentIndex kept = cut;
    kept.hasMetadata = true;
    kept.files[0].metadata = {0755, {981173106, 123456789}};
    kept.files[2].metadata = {04750, {-1, 999999999}};
    kept.entries = sampleEntries();
    put("segment_index", "with-metadata", "\x01" + container(kept));
    // Version 4: a file stored as the same bytes as an earlier one.
    SegmentIndex shared = kept;
    for (IndexFile& f : shared.files) f.content = contentChecksumOf(f.name.data(), f.name.size());
    IndexFile copy = shared.files.back();
    copy.name = "copy";
    copy.pieces.clear();
    copy.sameAs = static_cast<uint32_t>(shared.files.size());
    shared.files.push_back(copy);
    listAsCreate(shared);
    put("segment_index", "same-as", "\x01" + container(shared));
  }

  // Checksum records after a mode byte (1: the target makes the footer's
  // checksum right): version 2 of two files and a dictionary, the same as
  // version 3 with the files' metadata, folders and links, version 3 of no
  // file with a link only, and version 1.
  {
    ArchiveChecksums c;
    c.files = {0x0123456789abcdefull, 42};
    c.training = 7;
    c.dictionaries = {{"temp_voka_dict_eng.dic", 99}};
    c.header = 0xfeedull;
    c.hasHeader = true;
    put("archive_trailer", "version-2", "\x01" + recordOf(c));
    c.metadata.present = true;
    c.metadata.files = {{0644, {981173106, 5}}, {07777, {0, 0}}};
    c.metadata.entries = sampleEntries();
    put("archive_trailer", "version-3", "\x01" + recordOf(c));
    put("archive_trailer", "version-3-unchecked", std::string(1, '\0') + recordOf(c));
    ArchiveChecksums links;
    links.hasHeader = true;
    links.metadata.present = true;
    links.metadata.entries.links = {{"l", std::string(4095, 't'), {1, 2}}};
    put("archive_trailer", "links-only", "\x01" + recordOf(links));
    std::string v1 = recordOf(ArchiveChecksums());
    v1.erase(1, 8);
    v1[0] = 1;
    put("archive_trailer", "version-1", "\x01" + v1);
  }

  // Model snapshots: unchanged (it must load), cut inside the stream, and
  // the first fields set to all ones (model_snapshot_fuzz.cpp).
  put("model_snapshot", "unchanged", "");
  put("model_snapshot", "cut", std::string("\x40\x80\0\0\0", 5));
  std::string ones;
  for (int field = 1; field < 40; field += 3) ones += std::string(1, static_cast<char>(field)) + std::string("\0\0\0\xff", 4);
  put("model_snapshot", "ones", ones);

  // A folder with a nested folder and names with spaces: stored as
  // "tree/..." and extracted by creating the folders.
  if (mkdir((work + "tree").c_str(), 0777) != 0 || mkdir((work + "tree/sub dir").c_str(), 0777) != 0) std::abort();
  const std::string leaf = "nested text of a file in a folder\n";
  lumex_fuzz::writeFileOrDie(work + "tree/sub dir/a file.txt", reinterpret_cast<const uint8_t*>(leaf.data()),
                             leaf.size());
  lumex_fuzz::writeFileOrDie(work + "tree/b.bin", reinterpret_cast<const uint8_t*>("\x01\x02"), 2);
  names.push_back("tree");

  // Whole archives, made by the archiver at levels 0, 1 and 4.
  std::vector<std::string> args0 = {"-0", "a0.lmx"};
  args0.insert(args0.end(), names.begin(), names.end());
  if (runIn(work, args0) != 0) return 1;
  const std::string a0 = readAll(work + "a0.lmx");
  put("archive_extract_l0", "all", afterMagic(a0));
  if (runIn(work, {"-0", "one.lmx", "english.txt"}) != 0) return 1;
  put("archive_extract_l0", "one", afterMagic(readAll(work + "one.lmx")));
  put("archive_extract_l0", "cut", afterMagic(a0).substr(0, afterMagic(a0).size() / 2));
  put("archive_header", "level0-archive", a0);
  put("archive_extract_l0", "empty", "\x1a");
  // Names the extraction must refuse, with a file after them that it must
  // still extract in step (an archive without checksums).
  put("archive_extract_l0", "damaged-header", "5\t" + std::string(600, 'a') + "\n3\thidden\r\n\x1a");
  put("archive_extract_l0", "refused-names",
      std::string("3\t/abs\r\n3\ta/../../x\r\n3\tok.txt\r\n\x1a") + std::string(1, '\0') + "abc" +
          std::string(1, '\0') + "def" + std::string(1, '\0') + "ghi");

  std::vector<std::string> args1 = {"-1", "a1.lmx"};
  args1.insert(args1.end(), names.begin(), names.end());
  if (runIn(work, args1) != 0) return 1;
  const std::string a1 = afterMagic(readAll(work + "a1.lmx"));
  put("archive_extract_l1", "all", a1);
  put("archive_extract_l1", "cut", a1.substr(0, a1.size() * 2 / 3));

  // Segmented archives at level 1 (the container after its first line):
  // a text cut over three segments of 1 KiB, a small file and an empty one
  // in a folder, with the index and its metadata; the same without the
  // index's metadata; without the index (read by the frames); and cut inside
  // the second segment.
  if (mkdir((work + "seg").c_str(), 0777) != 0) std::abort();
  std::string text;
  for (int round = 1; text.size() < 2600; round++) {
    text += "Round " + std::to_string(round) + ".\n";
    for (const Sample& s : samples()) {
      if (s.bytes.find('\0') == std::string::npos) text += s.bytes;
    }
  }
  text.resize(2600);
  lumex_fuzz::writeFileOrDie(work + "seg/text.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  lumex_fuzz::writeFileOrDie(work + "seg/small.txt", reinterpret_cast<const uint8_t*>("a line\n"), 7);
  lumex_fuzz::writeFileOrDie(work + "seg/empty", nullptr, 0);
  if (runIn(work, {"-1", "-T2", "--segment-size=1K", "s1.lmx", "seg"}) != 0) return 1;
  const std::string s1 = readAll(work + "s1.lmx");
  SegmentIndex index;
  const char* why = nullptr;
  if (!parseIndex(reinterpret_cast<const uint8_t*>(s1.data()), s1.size(), s1.size(), &index, &why) ||
      index.segments.size() < 3 || !index.hasMetadata) {
    std::abort();
  }
  const size_t indexAt = static_cast<size_t>(index.segments.back().offset + index.segments.back().length);
  const std::string segments = s1.substr(kContainerFirstLineSize, indexAt - kContainerFirstLineSize);
  put("segmented_reader", "with-metadata", s1.substr(kContainerFirstLineSize));
  SegmentIndex plain = index;
  plain.hasMetadata = false;
  plain.entries = WalkEntries();
  for (IndexFile& f : plain.files) f.metadata = {};
  put("segmented_reader", "no-metadata", segments + serializeIndex(plain));
  put("segmented_reader", "no-index", segments);
  const IndexSegment& second = index.segments[1];
  const size_t cutAt = static_cast<size_t>(second.offset + second.length / 2);
  put("segmented_reader", "cut", s1.substr(kContainerFirstLineSize, cutAt - kContainerFirstLineSize));

  std::vector<std::string> args4 = {"-4", "a4.lmx"};
  args4.insert(args4.end(), names.begin(), names.end());
  if (runIn(work, args4) != 0) return 1;
  const std::string a4 = afterMagic(readAll(work + "a4.lmx"));
  put("archive_extract_l4", "all", a4);
  put("archive_extract_l4", "cut", a4.substr(0, a4.size() * 2 / 3));
  std::fprintf(stderr, "seeds written to %s\n", outDir.c_str());
  return 0;
}
