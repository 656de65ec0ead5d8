// The version of this build, printed by the program and kept in the cached
// models' headers (a snapshot of another version is not used).
#pragma once

namespace lumex {

extern const char kVersion[];

}  // namespace lumex
