#include "cli/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/segment_options.h"
#include "archive/version.h"
#include "model/model_sizes.h"

namespace lumex {

void printUsage() {
  std::printf("lumex %s: context-mixing archiver for the smallest archives of text\n", kVersion);
  std::printf("Big text? -6 is 1.6%% smaller than -4 on 12 MB, for 474 MiB of memory (-4: 141)\n");
  std::printf(
      "\n"
      "To compress:\n"
      "  lumex -level archive files... (archive will be created)\n"
      "or (Windows):\n"
      "  dir/b | lumex archive  (file names read from input)\n"
      "\n");
  const int* mb = model_sizes::kUsageMegabytes;
  std::printf("level: -0 = store, -1 -2 -3 = faster (uses %d, %d, %d MB)\n", mb[1], mb[2], mb[3]);
  std::printf("-4 -5 -6 -7 -8 = smaller (uses %d, %d, %d, %d, %d MB)\n", mb[4], mb[5], mb[6], mb[7], mb[8]);
  std::printf(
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
    std::printf(
        "To list names, sizes and checksums: lumex -l archive\n"
        "To test (decode and verify, write nothing): lumex -t archive\n"
        "\n"
        "On all cores (before the archive's name, with the level in any order):\n"
        "  -T N, --threads=N     code segments on N threads (0: one per core); the\n"
        "                        archive is written in segments when the files\n"
        "                        exceed one, and has no 2 GB limit then\n"
        "  --segment-size=SIZE   segment size (K, M, G; default 16M): larger ones\n"
        "                        compress better, smaller ones use more cores\n"
        "  --memory=SIZE         memory the threads may take (default: what is free)\n"
        "\n");
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::printf("lumex %s\n", kVersion);
    return true;
  }
  return false;
}

int parseCommandLine(int argc, char** argv, ArchiveOptions& options) {
  if (argc < 2) {
    printUsage();
    return 0;
  }
  if (printInformation(argv[1])) return 0;
  // Before the archive's name: one level or mode option, and the segment
  // options (-T N, --threads=N, --segment-size=SIZE, --memory=SIZE) before
  // or after it. Once the level or mode is taken, a word beginning with '-'
  // that is no segment option is the archive's name, as it always was.
  const std::vector<std::string> words(argv, argv + argc);
  SegmentOptions segments;
  bool levelTaken = false;
  int arg = 1;
  while (arg < argc && argv[arg][0] == '-') {
    std::string why;
    const int took = parseSegmentOption(words, static_cast<size_t>(arg), segments, why);
    if (took < 0) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    if (took > 0) {
      arg += took;
      continue;
    }
    if (levelTaken) break;
    levelTaken = true;
    if (std::strcmp(argv[arg], "-l") == 0 || std::strcmp(argv[arg], "-t") == 0) {
      options.mode = argv[arg][1] == 'l' ? ArchiveMode::kList : ArchiveMode::kTest;
    } else {
      unsigned char c = static_cast<unsigned char>(argv[arg][1]);
      if (c < 32 || c >= 128) c = ' ';
      if (c < '0' || c > '9') {
        std::fprintf(stderr, "Bad option -%c (use -0 to -9)\n", c);
        return 1;
      }
      options.level = c - '0';
    }
    arg++;
  }
  if (segments.threadsGiven) options.threads = static_cast<int>(segments.threads);
  options.segmentSize = segments.segmentSize;
  options.memoryLimit = segments.memory;
  if (arg >= argc) {  // options and no archive name
    printUsage();
    return 1;
  }
  options.archive = argv[arg];
  options.names.assign(argv + arg + 1, argv + argc);
  return -1;
}

void promptForNames(FILE* input) {
  if (!isatty(fileno(input))) return;
  std::printf("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
}

}  // namespace lumex
