/*
 * Reads the settings that come from environment variables: the data folder goes into the run's
 * options, the folder and size limit of the model cache into a ModelCache. A bad cache setting
 * does not stop the run; its warning is collected in settingWarnings for the caller.
 */
#include "cli/environment.h"

#include <cstdlib>
#include <string>

namespace lumex {

namespace {

std::string join(const std::string& folder, const char* leaf) {
  return folder.empty() || folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

}  // namespace

// An unset or empty variable leaves the options alone; otherwise its folder replaces the whole
// list.
void applyDataEnvironment(ArchiveOptions& options) {
  const char* variable = std::getenv("LUMEX_DATA");
  if (!variable || !*variable) return;
  options.dataDirectories = {variable};
  options.dataDirectoryRole = "LUMEX_DATA";
}

bool parseCacheSize(const char* text, uint64_t& bytes) {
  if (!text || *text < '0' || *text > '9') return false;
  uint64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Leaves room for the largest digit, so n * 10 + 9 cannot overflow.
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(*text - '0');
  }
  int shift = 0;
  switch (*text) {
    case '\0': break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: return false;
  }
  // A suffix must end the text: "300M" passes, "300MB" does not.
  if (shift != 0 && *++text != '\0') return false;
  if (n > (UINT64_MAX >> shift)) return false;
  bytes = n << shift;
  return true;
}

ModelCache cacheFromEnvironment() {
  ModelCache cache;
  cache.maxBytes = kDefaultCacheBytes;
  const char* size = std::getenv("LUMEX_CACHE_MAX");
  if (size && *size && !parseCacheSize(size, cache.maxBytes)) {
    cache.maxBytes = kDefaultCacheBytes;
    cache.settingWarnings.push_back("LUMEX_CACHE_MAX is not a size such as 300M (0: no bound); the cache keeps to " +
                                    std::to_string(kDefaultCacheBytes >> 20) + "M\n");
  }
  // A relative path would make a cache in every working folder.
  if (const char* own = std::getenv("LUMEX_CACHE")) {
    // Once set, even to nothing, this variable decides alone and the defaults below are not tried.
    if (own[0] == '/') {
      cache.folder = own;
    } else if (own[0] != '\0') {
      cache.settingWarnings.push_back(
          "LUMEX_CACHE is not an absolute path; the cache of primed models is not used\n");
    }
    return cache;
  }
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME is passed over for HOME.
  if (xdg && xdg[0] == '/') {
    cache.folder = join(xdg, "lumex");
  } else if (home && home[0] == '/') {
    cache.folder = join(home, ".cache/lumex");
  }
  return cache;
}

}  // namespace lumex
