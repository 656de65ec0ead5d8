/*
 * Wraps stdio and POSIX calls so that setup failures mostly abort at once instead of passing for a
 * result of the input. Scratch paths all grow from one lazily made directory, whose exit handler
 * deletes the tree.
 */
#include "fuzz_support.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lumex_fuzz {

FILE* memoryFileWith(const uint8_t* data, size_t size) {
  // fmemopen may refuse a zero length, so empty input takes the temporary file.
  if (size == 0) return fileWith(data, size);
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) std::abort();
  return f;
}

FILE* fileWith(const uint8_t* data, size_t size) {
  FILE* f = std::tmpfile();
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::rewind(f);
  return f;
}

void writeFileOrDie(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  // Buffered bytes may reach the disk only here, so a full disk can first show at the close.
  if (std::fclose(f) != 0) std::abort();
}

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  // Zero keeps nftw walking even when a removal failed.
  return 0;
}

std::string scratchDir;

void removeScratchDir() {
  if (!scratchDir.empty()) removeTree(scratchDir);
}

}  // namespace

void removeTree(const std::string& path) {
  // FTW_DEPTH visits a directory after its contents, so it is empty when removed.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& processScratchDir() {
  if (scratchDir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumex-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, hence a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    scratchDir = std::string(buf.data()) + "/";
    std::atexit(removeScratchDir);
  }
  return scratchDir;
}

std::string freshDir() {
  static unsigned long counter = 0;
  std::string dir = processScratchDir() + "d" + std::to_string(counter++) + "/";
  if (mkdir(dir.c_str(), 0700) != 0) std::abort();
  return dir;
}

std::string programDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  // readlink adds no NUL; n alone bounds the path.
  std::string path(buf.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace lumex_fuzz
