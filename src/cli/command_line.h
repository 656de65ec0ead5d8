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
void printUsage();

// Handles "-h", "--help" (the usage text, then the list and test options)
// and "--version" given as the first argument: prints and returns true; any
// other argument gives false.
bool printInformation(const char* argument);

// Reads the command line into options: an optional first argument "-l" or
// "-t" (list, test) or a level "-0" to "-9", the archive's name, then the
// names. Returns -1 when the run is to go ahead, or the exit status of a
// command line answered here: 0 after the usage text (no arguments), help
// or version; 1 after a bad option or an option with no archive name.
int parseCommandLine(int argc, char** argv, ArchiveOptions& options);

// Asks for the names of files to compress, only when input is a terminal
// (a list piped in needs no prompt).
void promptForNames(FILE* input);

}  // namespace lumex
