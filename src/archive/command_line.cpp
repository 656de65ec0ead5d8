/*
 * Prints the command line's fixed texts and tells the caller, through printInformation, whether
 * the first argument has been answered and the run can end.
 */
#include "archive/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace lumex {

const char kVersion[] = "1.0";

void printUsage() {
  std::printf("lumex %s: context-mixing archiver for the smallest archives of text\n", kVersion);
  std::printf("Big text? -6 is 1.6%% smaller than -4 on 12 MB, for 474 MiB of memory (-4: 141)\n");
  // The 4 passed last fills "level -%d is default" and has to agree with the initial levelChar in
  // runArchiver.
  std::printf(
      "\n"
      "To compress:\n"
      "  lumex -level archive files... (archive will be created)\n"
      "or (Windows):\n"
      "  dir/b | lumex archive  (file names read from input)\n"
      "\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
      "level -%d is default\n"
      "\n"
      "To extract or compare:\n"
      "  lumex archive  (extracts to stored names)\n"
      "\n"
      "To view contents: more < archive\n"
      "\n",
      4);
}

bool printInformation(const char* argument) {
  if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
    printUsage();
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::printf("lumex %s\n", kVersion);
    return true;
  }
  return false;
}

void reportIgnoredNames(const char* archiveName, int count, char** names) {
  // The caller passes argc - arg - 1: "lumex a x y" gives 4 - 1 - 1 = 2 names, "lumex a" gives 0
  // and no notice.
  if (count <= 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s exists, so it is extracted; ignored:", archiveName);
  for (int i = 0; i < count; i++) std::fprintf(stderr, " %s", names[i]);
  std::fprintf(stderr, "\n");
}

void promptForNames() {
  if (!isatty(STDIN_FILENO)) return;
  std::printf("Enter names of files to compress, followed by blank line\n");
  // Standard output can be buffered even when input is a terminal, so the prompt is pushed out
  // before names are awaited.
  std::fflush(stdout);
}

}  // namespace lumex
