/*
 * Matches one command-line word against the thread, segment and memory options and stores the
 * parsed number. The two size options finish in their own branches, while the spellings of the
 * thread count only leave their text in value and share the parse at the end. Each setting is
 * assigned after its value has passed its checks, so a refused word changes nothing but the error
 * text.
 */
#include "cli/thread_options.h"

namespace lumex {

namespace {

bool parseCount(const std::string& text, unsigned* out) {
  // At most six digits keep value at 999999 or below, so the arithmetic cannot overflow before the
  // range check.
  if (text.empty() || text.size() > 6) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > kMaxThreadsOption) return false;
  *out = value;
  return true;
}

bool startsWith(const std::string& word, const char* prefix, std::string* rest) {
  const std::string p(prefix);
  if (word.compare(0, p.size(), p) != 0) return false;
  *rest = word.substr(p.size());
  return true;
}

int badValue(std::string& error, const std::string& text) {
  error = text;
  return -1;
}

}  // namespace

int parseThreadOption(const std::vector<std::string>& words, size_t i, ArchiveOptions& options, std::string& error) {
  if (i >= words.size()) return 0;
  const std::string& word = words[i];
  std::string value;
  int taken = 1;
  const char threadsMessage[] = "-T needs a number of threads, 0 (one per core) to 4096";
  if (word == "-T") {
    if (i + 1 >= words.size()) return badValue(error, threadsMessage);
    value = words[i + 1];
    taken = 2;
  } else if (startsWith(word, "--threads=", &value) || (word.size() > 2 && startsWith(word, "-T", &value))) {
  } else if (startsWith(word, "--segment-size=", &value)) {
    uint64_t size = 0;
    if (!parseByteSize(value, &size) || size < kMinSegmentSize || size > maxSegmentSize()) {
      return badValue(error, "--segment-size needs a size from 1K to 2G - 1 bytes (K, M, G: powers of 1024)");
    }
    options.segmentSize = size;
    return 1;
  } else if (startsWith(word, "--memory=", &value)) {
    uint64_t size = 0;
    if (!parseByteSize(value, &size) || size == 0) {
      return badValue(error, "--memory needs a size in bytes (K, M, G: powers of 1024)");
    }
    options.memoryLimit = size;
    return 1;
  } else {
    return 0;
  }
  // "-T 8", "-T8" and "--threads=8" all arrive here with value "8"; taken is 2 only for the first.
  unsigned threads = 0;
  if (!parseCount(value, &threads)) return badValue(error, threadsMessage);
  options.threads = threads;
  return taken;
}

}  // namespace lumex
