/*
 * Turns the program's arguments into an ArchiveOptions and a CommandLine, or answers them on the
 * spot with a text and an exit status. parseCommandLine goes over the words in two passes:
 * takeOption consumes those before the archive's name, then a loop collects the names to store, to
 * which readNameList adds the ones of a list. OptionsSeen carries what was given from the first
 * pass to the checks that need the whole line, which come last. The other functions print the
 * usage and the prompt, probe whether standard input holds data, and word a hint for making an
 * archive.
 */
#include "cli/command_line.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/thread_options.h"
#include "lumex.h"

namespace lumex {

// The memory figures are asked of usageMegabytes for each level instead of being written into the
// text, so they follow the models when those change.
void printUsage(FILE* out) {
  std::fprintf(out, "lumex %s: context-mixing archiver for the smallest archives of text\n", LUMEX_VERSION_STRING);
  std::fprintf(out, "Big text? -6 is 1.6%% smaller than -4 on 12 MB, for 474 MiB of memory (-4: 141)\n");
  std::fprintf(out,
               "\n"
               "To compress:\n"
               "  lumex -level archive files... (archive will be created)\n"
               "or (Windows):\n"
               "  dir/b | lumex archive  (file names read from input)\n"
               "or (Linux):\n"
               "  find dir -type f | lumex archive  (names read up to an empty line)\n"
               "\n");
  int mb[9];
  for (int level = 0; level <= 8; level++) mb[level] = usageMegabytes(level);
  std::fprintf(out, "level: -0 = store, -1 -2 -3 = faster (uses %d, %d, %d MB)\n", mb[1], mb[2], mb[3]);
  std::fprintf(out, "-4 -5 -6 -7 -8 = smaller (uses %d, %d, %d, %d, %d MB)\n", mb[4], mb[5], mb[6], mb[7], mb[8]);
  // -9 doubles the tables of -8, as every level does the one before.
  std::fprintf(out, "-9 = smallest (uses %d MB)\n", 2 * mb[8]);
  std::fprintf(out,
               "level -%d is default\n"
               "\n"
               "To add files to an archive:\n"
               "  lumex --append archive files...\n"
               "\n"
               "To extract or compare:\n"
               "  lumex archive  (extracts to stored names)\n"
               "\n"
               "To view contents: more < archive\n"
               "  (of a single-stream archive; lumex -l archive lists any)\n"
               "\n",
               4);
}

// The text is one printf format: a percent sign added to it must be doubled, and the two %llu take
// the segment size and then the cache size, both shifted from bytes to MiB.
void printHelp() {
  printUsage();
  std::printf(
      "Usage: lumex [options] archive [names...]   (options before the archive)\n"
      "  -0 ... -9             level when creating; -0 models nothing, but text\n"
      "                        is still transformed (not a plain store)\n"
      "  -l                    list names, sizes and types (with modes and times\n"
      "                        where the archive keeps them), decoding nothing\n"
      "  -t                    test: decode and verify, write nothing\n"
      "  -c, --stdout          write the stored files' bytes, each verified first,\n"
      "                        in stored order to standard output (messages go to\n"
      "                        the error stream)\n"
      "  --force               extraction replaces a file that differs, once the\n"
      "                        stored bytes are verified (identical ones are kept),\n"
      "                        and sets the mode, time and owner where they differ\n"
      "  --dereference         a symbolic link named to store: store what it points\n"
      "                        to instead of the link\n"
      "  --append              add the names to the archive as new segments (the\n"
      "                        archive's level; a name stored again is a new\n"
      "                        version, and extraction gives the newest)\n"
      "  --at=N                read the archive as it was after addition N (1:\n"
      "                        the create); -l lists every version\n"
      "  -                     as a name to store: standard input\n"
      "  --stdin-name=NAME     the name standard input is stored under (default -)\n"
      "  -T N, --threads=N     code segments on N threads (0: one per core); the\n"
      "                        archive is written in segments when the files\n"
      "                        exceed one, and has no 2 GB limit then\n"
      "  --segment-size=SIZE   segment size (K, M, G; default %lluM): larger ones\n"
      "                        compress better, smaller ones use more cores\n"
      "  --memory=SIZE         memory the threads may take (default: what is free)\n"
      "  -C DIR                work in DIR (or --directory=DIR): names to store\n"
      "                        are read there, files extracted and compared there\n"
      "  --exclude=PATTERN     leave out what matches a name or its final parts\n"
      "                        ('*.log', .git); may be repeated\n"
      "  --files-from=FILE     names to store from FILE (-: standard input), one a\n"
      "                        line;  --null  they end at a NUL byte instead\n"
      "  -q                    print only warnings and errors\n"
      "  -v                    a line per file with its sizes; per segment in -l\n"
      "  --plan NAMES...       the plan of a segmented archive made as separate\n"
      "                        jobs: --segment=K, --join, and to extract\n"
      "                        --extract-segment=K and --extract-join (lumex\n"
      "                        --plan alone gives their forms)\n"
      "  -h, --help            this text;  --version  the version\n"
      "  --                    ends the options: a name after it may begin with '-'\n"
      "\n"
      "With tar (Linux):\n"
      "  tar cf - dir | lumex -6 dir.tar.lx -\n"
      "  lumex -c dir.tar.lx | tar xf -\n"
      "\n"
      "Environment:\n"
      "  LUMEX_DATA            folder of the dictionaries and the training file\n"
      "  LUMEX_CACHE           folder of the cache of primed models (absolute;\n"
      "                        empty: no cache; default $XDG_CACHE_HOME/lumex\n"
      "                        or ~/.cache/lumex)\n"
      "  LUMEX_CACHE_MAX       most the cache may take (K, M, G; 0: no bound;\n"
      "                        default %lluM)\n"
      "\n",
      static_cast<unsigned long long>(kDefaultSegmentSize >> 20),
      static_cast<unsigned long long>(kDefaultCacheBytes >> 20));
}

namespace {

// The fixed result 1 serves three kinds of caller: parseCommandLine returns it as the exit status,
// takeOption negates it to its -1, and readNameList turns it into false with '!'.
int badLine(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// compare stops at the end of a shorter word, so "--at" does not start with "--at=" and no length
// check is needed.
bool startsWith(const std::string& word, const char* prefix) { return word.compare(0, std::strlen(prefix), prefix) == 0; }

// A long option that takes its value after '=', given without one.
const char* valueWanted(const std::string& word) {
  // Whole words are compared, so "--at=3" passes through to its own branch in takeOption and just
  // the bare "--at" gets this message. -C is absent because its value is the next word.
  if (word == "--threads") return "a number of threads (--threads=N)";
  if (word == "--segment-size") return "a size (--segment-size=SIZE)";
  if (word == "--memory") return "a size (--memory=SIZE)";
  if (word == "--stdin-name") return "a name (--stdin-name=NAME)";
  if (word == "--exclude") return "a pattern (--exclude=PATTERN)";
  if (word == "--files-from") return "a file (--files-from=FILE)";
  if (word == "--directory") return "a folder (--directory=DIR)";
  if (word == "--at") return "the number of an addition (--at=N)";
  return nullptr;
}

// The options before the archive's name, as far as they were read.
struct OptionsSeen {
  std::string level;  // the option that gave the level ("-6"), empty while none
  // --append is kept here too, so that it and the other modes exclude one another.
  std::string mode;   // -l, -t or -c as given, empty while none
  // Kept for the end of parseCommandLine, where it is known whether "-" is among the names.
  bool stdinNamed = false;
  std::string filesFrom;  // --files-from's file, empty while none
  bool nullSeparated = false;
  std::string detail;  // -q or -v as given, empty while none
};

// Reads one option word at words[i]: returns how many words it took, or -1
// after a message.
int takeOption(const std::vector<std::string>& words, size_t i, OptionsSeen& seen, ArchiveOptions& options,
               CommandLine& line) {
  const std::string& word = words[i];
  std::string why;
  // The thread and memory options are tried first: a positive result is the number of words they
  // took, a negative one a refusal explained in why, and 0 leaves the word to the branches below.
  const int took = parseThreadOption(words, i, options, why);
  if (took > 0) return took;
  if (took < 0) {
    badLine(why);
    return -1;
  }
  if (const char* wanted = valueWanted(word)) return -badLine("Bad option " + word + ": it needs " + wanted);
  if (word == "--force") {
    options.force = true;
    return 1;
  }
  if (word == "--dereference") {
    options.dereference = true;
    return 1;
  }
  if (word == "--append") {
    // Any mode already seen is refused, the same one included, so whichever comes second ends the
    // run and options.mode is set at most once.
    if (!seen.mode.empty()) return -badLine("Options " + seen.mode + " and " + word + " cannot be combined");
    seen.mode = word;
    options.mode = ArchiveMode::kAppend;
    return 1;
  }
  if (startsWith(word, "--at=")) {
    const std::string number = word.substr(std::strlen("--at="));
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old value
    // would pass for a failure.
    errno = 0;
    // The first character must be a digit because strtoul itself accepts blanks and a sign, and
    // would turn "-1" into a huge number.
    const unsigned long at = number.empty() || number[0] < '0' || number[0] > '9'
                                 ? 0
                                 : std::strtoul(number.c_str(), &end, 10);
    // The test for 0 has to come first: end is still null when strtoul was not called, and at is 0
    // then. "3x" gives 3 with end at 'x' and is refused; the upper bound keeps the cast to 32 bits
    // exact.
    if (at == 0 || errno != 0 || *end != '\0' || at > 0xFFFFFFFFul) {
      return -badLine("Bad option " + word + ": it needs the number of an addition, 1 or more (1: the create)");
    }
    options.at = static_cast<uint32_t>(at);
    return 1;
  }
  if (startsWith(word, "--stdin-name=")) {
    options.standardInputName = word.substr(std::strlen("--stdin-name="));
    if (options.standardInputName.empty()) return -badLine("Bad option --stdin-name=: it needs a name");
    seen.stdinNamed = true;
    return 1;
  }
  if (startsWith(word, "--exclude=")) {
    const std::string pattern = word.substr(std::strlen("--exclude="));
    if (pattern.empty()) return -badLine("Bad option --exclude=: it needs a pattern");
    options.exclude.push_back(pattern);
    return 1;
  }
  if (startsWith(word, "--files-from=")) {
    if (!seen.filesFrom.empty()) return -badLine("--files-from can be given only once");
    seen.filesFrom = word.substr(std::strlen("--files-from="));
    if (seen.filesFrom.empty()) return -badLine("Bad option --files-from=: it needs a file");
    return 1;
  }
  if (word == "-C" || startsWith(word, "--directory=")) {
    // An empty directory stands for "not given yet", which is why an empty folder is refused
    // further down: otherwise a second -C would go unnoticed.
    if (!line.directory.empty()) return -badLine("-C can be given only once");
    if (word == "-C" && i + 1 >= words.size()) return -badLine("Bad option -C: it needs a folder (-C DIR)");
    line.directory = word == "-C" ? words[i + 1] : word.substr(std::strlen("--directory="));
    if (line.directory.empty()) return -badLine("Bad option " + word + ": it needs a folder");
    // -C takes its folder from the next word, so the caller must skip two words; --directory=
    // holds it in the same one.
    return word == "-C" ? 2 : 1;
  }
  if (word == "-q" || word == "-v") {
    // Repeating the same option is harmless and accepted; only the pair -q and -v is refused.
    if (!seen.detail.empty() && seen.detail != word) {
      return -badLine("Options " + seen.detail + " and " + word + " cannot be combined");
    }
    seen.detail = word;
    (word == "-q" ? line.quiet : line.verbose) = true;
    return 1;
  }
  if (word == "--null") {
    seen.nullSeparated = true;
    return 1;
  }
  const bool toStdout = word == "-c" || word == "--stdout";
  if (word == "-l" || word == "-t" || toStdout) {
    if (!seen.mode.empty()) return -badLine("Options " + seen.mode + " and " + word + " cannot be combined");
    seen.mode = word;
    // -c is no mode of its own: it is an extraction whose bytes are sent to standard output, told
    // apart by toStandardOutput.
    if (toStdout) {
      options.mode = ArchiveMode::kExtract;
      line.toStandardOutput = true;
    } else {
      options.mode = word == "-l" ? ArchiveMode::kList : ArchiveMode::kTest;
    }
    return 1;
  }
  // Every known long option has returned by now, so what is left is a short word whose second
  // character decides. For a lone "-" that character is the string's closing NUL, which the next
  // lines refuse.
  if (startsWith(word, "--")) return -badLine("Bad option " + word + " (lumex --help lists the options)");
  unsigned char c = static_cast<unsigned char>(word[1]);
  // Control characters and bytes from 128 up become a blank, so that the message below does not
  // send them raw to a terminal.
  if (c < 32 || c >= 128) c = ' ';
  if (c < '0' || c > '9') {
    std::fprintf(stderr, "Bad option -%c (use -0 to -9)\n", c);
    return -1;
  }
  // Characters after the digit are ignored, as they always were.
  if (!seen.level.empty()) {
    // A level given twice is refused even when both are the same.
    return -badLine("Options " + seen.level + " and " + word + " cannot be combined: give one level");
  }
  seen.level = word;
  // Only the first digit counts: "-6x" gives 6 and "-12" gives 1.
  options.level = c - '0';
  return 1;
}

// Appends the names of a --files-from list: one a line (or ending at a NUL
// byte), empty ones skipped. False, with a message, when it cannot be read.
bool readNameList(const std::string& file, bool nullSeparated, std::vector<std::string>& names) {
  // Binary mode and the byte-wise loop below keep each name as it stands in the list, a CR before
  // the line end included.
  FILE* list = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!list) return !badLine(printableFileName(file) + ": " + std::strerror(errno));
  const int end = nullSeparated ? '\0' : '\n';
  std::string name;
  int c;
  while ((c = std::getc(list)) != EOF) {
    if (c != end) {
      // An empty name is dropped here, so blank lines, or two NUL bytes in a row, do not end the
      // list.
      name += static_cast<char>(c);
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  // The last name counts even when no line end or NUL follows it.
  if (!name.empty()) names.push_back(name);
  const bool failed = std::ferror(list) != 0;
  // Saved before fclose, which may set errno itself and spoil the message. Names read before a
  // failure stay in the vector, but the caller ends the run.
  const int error = errno;
  if (list != stdin) std::fclose(list);
  if (failed) return !badLine(printableFileName(file) + ": " + std::strerror(error));
  return true;
}

}  // namespace

// Input is fed when bytes are there to read: a regular file with bytes
// after the position, or a pipe or socket holding (or soon holding) data.
// A terminal, /dev/null, an empty file or a pipe closed without a byte is
// not: the program then gives the usage as always.
bool inputIsFed(int fd) {
  struct stat st;
  if (isatty(fd) || fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // The position matters as well as the size, since the descriptor may be shared with a process
    // that has read part of it: 100 bytes with the position at 100 leaves nothing to read.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && st.st_size > at;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  // The writer of a pipe may not have written yet ("cat f | lumex"):
  // wait a moment for its first bytes.
  struct pollfd p = {fd, POLLIN, 0};
  int ready;
  do {
    // A signal starts the wait of half a second anew. A writer slower than that is taken for no
    // input.
    ready = poll(&p, 1, 500);
  } while (ready < 0 && errno == EINTR);
  // A pipe closed without a byte makes poll return with a hangup alone, so a positive result is
  // not enough and POLLIN is tested too.
  return ready > 0 && (p.revents & POLLIN) != 0;
}

// For callers that need the run's options alone: what -c, -C, -q or -v put into the CommandLine is
// dropped here.
int parseCommandLine(int argc, char** argv, ArchiveOptions& options) {
  CommandLine line;
  return parseCommandLine(argc, argv, options, line);
}

int parseCommandLine(int argc, char** argv, ArchiveOptions& options, CommandLine& line) {
  if (argc < 2) {
    // Data fed in with no archive named ("cat f | lumex > f.lx") is a
    // mistake, not a request for the usage.
    if (inputIsFed(STDIN_FILENO)) {
      printUsage(stderr);
      return 1;
    }
    printUsage();
    return 0;
  }
  // The words are copied once and the vector never grows, so the references taken to its elements
  // below stay valid.
  const std::vector<std::string> words(argv, argv + argc);
  OptionsSeen seen;
  size_t arg = 1;
  bool optionsEnded = false;
  // An empty argument ends the options as well, because its first character reads as NUL.
  while (arg < words.size() && words[arg][0] == '-') {
    const std::string& word = words[arg];
    if (word == "--") {
      optionsEnded = true;
      arg++;
      break;
    }
    if (word == "-h" || word == "--help") {
      // Answered as soon as it is reached: later words are not looked at, but a bad option before
      // it has already ended the run.
      printHelp();
      return 0;
    }
    if (word == "--version") {
      std::printf("lumex %s\n", LUMEX_VERSION_STRING);
      return 0;
    }
    const int took = takeOption(words, arg, seen, options, line);
    if (took < 0) return 1;
    arg += static_cast<size_t>(took);
  }
  // Checked after the loop because the options may come in any order. The level -1 marks that none
  // was given, so that an append can keep to the archive's own.
  if (options.mode == ArchiveMode::kAppend) {
    if (options.at > 0) return badLine("--at reads an archive as it was; it cannot be combined with --append");
    if (seen.level.empty()) options.level = -1;
  }
  if (arg >= words.size()) {  // options and no archive name
    // With -c standard output is for the files' bytes alone.
    printUsage(line.toStandardOutput ? stderr : stdout);
    return 1;
  }
  const std::string& archive = words[arg];
  // Refused even after "--", which frees only the names to store from this rule.
  if (archive[0] == '-') {
    return badLine(archive + ": an archive name that begins with '-' is refused; write ./" + archive);
  }
  options.archive = archive;
  options.names.clear();
  bool standardInput = false;
  for (size_t i = arg + 1; i < words.size(); i++) {
    const std::string& word = words[i];
    // Tested before optionsEnded, so "-" means standard input even after "--"; a file of that name
    // has to be written "./-". It is also put into names, which keeps its place in the order.
    if (word == "-") {
      if (standardInput) return badLine("- (standard input) can be given only once");
      standardInput = true;
    } else if (word[0] == '-' && !optionsEnded) {
      // Only the first "--" is a separator; once the options have ended, another one is stored as
      // a name.
      if (word == "--") {
        optionsEnded = true;
        continue;
      }
      return badLine(word + ": options go before the archive's name; after -- it is a file name");
    }
    options.names.push_back(word);
  }
  if (seen.nullSeparated && seen.filesFrom.empty()) return badLine("--null separates the names of --files-from");
  if (!seen.filesFrom.empty()) {
    // Standard input can be read through only once, either for the names or as contents.
    if (seen.filesFrom == "-" && standardInput) {
      return badLine("- (standard input) cannot be stored when --files-from=- reads the names from it");
    }
    if (!readNameList(seen.filesFrom, seen.nullSeparated, options.names)) return 1;
    line.namesListed = true;
  }
  // Comes after the list is read, so that names from --files-from satisfy it and an empty list
  // does not.
  if (options.mode == ArchiveMode::kAppend && options.names.empty()) {
    return badLine("--append adds the names given after the archive's: give at least one");
  }
  // With -l, -t and -c nothing is stored, so a "-" among the names does not make the run read
  // standard input.
  line.readsStandardInput = standardInput && options.mode != ArchiveMode::kList &&
                            options.mode != ArchiveMode::kTest && !line.toStandardOutput;
  if (seen.stdinNamed && !standardInput) {
    return badLine("--stdin-name names standard input, which is stored when - is among the names");
  }
  // No exit status is negative, so -1 tells the caller to go ahead with the run.
  return -1;
}

std::string creationHint(const std::string& file) {
  // The file's name without folder and extension, in the working
  // directory (where the stored name is extracted again): notes.txt gives
  // notes.lx, or notes-2.lx when that exists.
  std::string leaf = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  const size_t dot = leaf.rfind('.');
  // A dot in first place is no extension: ".profile" stays whole, while "docs/a.tar.gz" loses its
  // folder and its last part and gives "a.tar". A path ending in '/' leaves nothing, hence the
  // fallback name.
  if (dot != std::string::npos && dot > 0) leaf.erase(dot);
  if (leaf.empty()) leaf = "archive";
  std::string archive = leaf + ".lx";
  for (int n = 2; access(archive.c_str(), F_OK) == 0 && n < 1000; n++) {
    archive = leaf + "-" + std::to_string(n) + ".lx";
  }
  // Quoted for the shell when it would split or expand the names.
  const auto quoted = [](const std::string& name) {
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/+,:=@%-") ==
            std::string::npos &&
        name[0] != '-') {
      return name;
    }
    std::string q = "'";
    // Within single quotes the shell treats no character specially but the quote itself, so that
    // one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : name) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  // A name that begins with '-' would be read as an option.
  const auto plain = [](const std::string& name) { return name[0] == '-' ? "./" + name : name; };
  // plain must run before quoted: quotes do not stop a leading '-' from being read as an option,
  // and "./" in front also lets a simple name go unquoted.
  return "to create an archive of it: lumex " + quoted(plain(archive)) + " " + quoted(plain(file));
}

void promptForNames(FILE* input) {
  if (!isatty(fileno(input))) return;
  std::printf("Enter names of files to compress, followed by blank line\n");
  // Without a line-buffered standard output the prompt would stay in the buffer while the program
  // already waits for names.
  std::fflush(stdout);
}

}  // namespace lumex
