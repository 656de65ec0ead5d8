// Every run of the archiver from these tests, in this process or as a child,
// has the cache of primed models off (src/archive/model_cache.h), so no
// test writes into the user's cache; a test of the cache names a folder of
// its own for the runs it makes.
#include <cstdlib>

namespace {

const int cacheOff = setenv("LUMEX_CACHE", "", 1);

}  // namespace
