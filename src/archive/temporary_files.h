// Files that exist only while the run works on them: the archive being
// created and a file being extracted live under temporary names until the
// run gives them their final names. Whatever ends the run early (an error
// that calls exit, SIGINT, SIGTERM or SIGHUP) removes them first.
#pragma once

#include <cstdio>
#include <string>

namespace lumex {

enum TemporarySlot { kArchiveSlot = 0, kExtractionSlot = 1 };

// Removes path if the run ends before releaseTemporaryFile(slot).
void watchTemporaryFile(TemporarySlot slot, const std::string& path);
void releaseTemporaryFile(TemporarySlot slot);

// Creates a new, empty file for reading and writing beside finalName
// (same directory), exclusively, so no existing file is opened or replaced;
// its permissions are those a plain create would give. Returns nullptr with
// errno set on failure.
FILE* createTemporaryBeside(const std::string& finalName, std::string& temporaryPath);

// Gives the file at temporaryPath the name finalName, refusing to replace a
// file of that name (errno EEXIST). False with errno set on failure.
bool renameWithoutReplacing(const std::string& temporaryPath, const std::string& finalName);

}  // namespace lumex
