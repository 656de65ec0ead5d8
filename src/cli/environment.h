// The program's environment, read once into the options of its run: the
// data directory (LUMEX_DATA) and the cache of primed models (LUMEX_CACHE,
// XDG_CACHE_HOME, HOME, LUMEX_CACHE_MAX). Nothing below the program reads
// the environment.
#pragma once

#include <cstdint>

#include "lumex.h"

namespace lumex {

// LUMEX_DATA, when set and not empty, replaces the installed data
// directory (named "LUMEX_DATA" in messages).
void applyDataEnvironment(ArchiveOptions& options);

// The cache folder: $LUMEX_CACHE when set (an empty value turns the cache
// off, a relative one too, with a warning), else $XDG_CACHE_HOME/lumex (an
// absolute XDG_CACHE_HOME only), else $HOME/.cache/lumex. Its bound:
// $LUMEX_CACHE_MAX, 256 MiB when unset or not a size (with a warning).
// The warnings are given by the run where it would use the cache.
ModelCache cacheFromEnvironment();

// A size as LUMEX_CACHE_MAX takes it: decimal digits with an optional
// K, M or G (binary multiples, either case). False when text is not one.
bool parseCacheSize(const char* text, uint64_t& bytes);

}  // namespace lumex
