// The command line around the archive run: the usage text, the help and
// version options, the options that choose the run, and the prompt for
// names on standard input.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lumex.h"

namespace lumex {

// The usage text: two banner lines, then the fixed lines with the default
// level 4.
void printUsage(FILE* out = stdout);

// The help of -h and --help: the usage text, then every option.
void printHelp();

// What the command line asks of the program besides the run's options.
struct CommandLine {
  bool toStandardOutput = false;  // -c, --stdout: the stored files' bytes go to standard output
  bool readsStandardInput = false;  // "-" is among the names to store
  bool namesListed = false;  // --files-from gave the names: none are read from standard input after them
  std::string directory;  // -C DIR, --directory=DIR: the folder the run works in
  bool quiet = false;    // -q: only warnings and errors
  bool verbose = false;  // -v: a line per file with its sizes besides
};

// Reads the command line into options. Options come first, in any order:
// a level -0 to -9, one of -l, -t and -c, -T N, --threads=N,
// --segment-size=SIZE, --memory=SIZE, --force, --stdin-name=NAME,
// -C DIR or --directory=DIR, -q, -v, --exclude=PATTERN (repeatable), --files-from=FILE ("-": standard input;
// its names, one a line and empty lines skipped, follow the names given)
// with --null (names end at a NUL byte instead), and -h, --help and
// --version (answered at once); "--" ends them. The first
// other word is the archive's name, the rest are names to store, of which
// one may be "-" (standard input); a word after the archive's name that
// begins with '-' is a name only after "--". Returns -1 when the run is to
// go ahead, or the exit status of a command line answered here: 0 after
// the usage text (no arguments, standard input not fed), help or version;
// 1 after a bad command line, with its message on the error stream.
int parseCommandLine(int argc, char** argv, ArchiveOptions& options, CommandLine& line);
int parseCommandLine(int argc, char** argv, ArchiveOptions& options);

// True when standard input carries data: a regular file with bytes left,
// or a pipe, FIFO or socket with bytes to read (waiting briefly for the
// first); false for a terminal, a device such as /dev/null, or nothing.
bool inputIsFed(int fd);

// The hint after "NAME: not a lumex file" for a single argument that names
// an existing file: how to make an archive of it, under a name that does
// not exist yet.
std::string creationHint(const std::string& file);

// Asks for the names of files to compress, only when input is a terminal
// (a list piped in needs no prompt).
void promptForNames(FILE* input);

}  // namespace lumex
