// Names that come from an archive or from the file system are printed
// through printableName, so that no byte of theirs can act on the terminal.
#pragma once

#include <cstddef>
#include <string>

namespace lumex {

// The name with every control byte written as \xNN: C0 controls and DEL,
// C1 controls (U+0080 to U+009F), and every byte that is not part of a
// well-formed UTF-8 sequence. A backslash is written as \\ so the result
// reads back unambiguously. Other UTF-8 text is kept as it is.
std::string printableName(const char* name, size_t length);
inline std::string printableName(const std::string& name) { return printableName(name.data(), name.size()); }

// "NAME: what" as an error message of the run, the name printable.
void reportName(const std::string& name, const char* what);
// The system-error report for a name, as perror prints it (the text of
// errno), with the name printable.
void reportNameError(const std::string& name);

}  // namespace lumex
