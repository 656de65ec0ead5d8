/*
 * Holds the one definition of the build's version string.
 */
#include "archive/format/version.h"

#include "lumex.h"

namespace lumex {

// The header's extern gives this const external linkage.
const char kVersion[] = LUMEX_VERSION_STRING;

}  // namespace lumex
