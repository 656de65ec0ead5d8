// A fingerprint of the program's sources, made at build time
// (tools/source_fingerprint.cmake hashes every file under src/ and the
// build's CMakeLists.txt). Anything that could change what priming gives
// changes it, so a snapshot of a primed model made by another build is
// never taken for this build's.
#pragma once

#include <cstdint>

namespace lumex {

extern const uint64_t kSourceFingerprint;

}  // namespace lumex
