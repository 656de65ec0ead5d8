// The parts of the command line around the archive run: the usage text,
// the help and version options, the notice for names that extraction
// ignores, and the prompt for names on standard input.
#pragma once

namespace lumex {

// The version printed by --version and in the usage banner.
extern const char kVersion[];

// The usage text: two banner lines, then the fixed lines with the default
// level 4.
void printUsage();

// Handles "-h", "--help" (the usage text) and "--version" given as the
// first argument: prints and returns true; any other argument gives false.
bool printInformation(const char* argument);

// In extract mode the names after the archive name are not used: says so on
// the error stream (count names starting at names).
void reportIgnoredNames(const char* archiveName, int count, char** names);

// Asks for the names of files to compress, only when standard input is a
// terminal (a list piped in needs no prompt).
void promptForNames();

}  // namespace lumex
