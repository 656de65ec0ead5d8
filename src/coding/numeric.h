// Numeric primitives shared by every model: the 12-bit logistic function and
// its inverse, a logarithm table, a deterministic random table, the counted
// allocation every model table lives in, and the memory meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumex {

// logistic(d) ~ 4096 / (1 + e^(-d/256)), interpolated in a 33-entry table.
// Returns 0..4095 for any d (0 below -2047, 4095 above 2047).
extern const int logisticPoints[33];
inline int logistic(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (logisticPoints[i] * (128 - w) + logisticPoints[i + 1] * w + 64) >> 7;
}

// logit(p): the smallest d whose logistic reaches p; p in 0..4095.
extern int16_t logitTable[4096];
inline int logit(int p) { return logitTable[p]; }

// logTable[i] ~ 16 * log2(i); entries 0 and 1 are 0.
extern uint8_t logTable[65536];

// Lagged-Fibonacci style generator of 64 words; one process-wide instance.
struct RandomTable {
  uint32_t words[64];
  int32_t index;
  void seed();
  uint32_t next() {
    // The index passes 2^31 after a few tens of MB of input: it steps in
    // unsigned arithmetic, so it wraps instead of overflowing.
    const uint32_t i = static_cast<uint32_t>(index) + 1u;
    index = static_cast<int32_t>(i);
    uint32_t v = words[(i - 24) & 63] ^ words[(i - 55) & 63];
    words[i & 63] = v;
    return v;
  }
};
extern RandomTable randomTable;

// Counts the bytes of every model table. 64-bit, because level 9 passes 2^31.
struct MemoryMeter {
  int64_t current = 0;
  int64_t peak = 0;
  void add(int64_t n) {
    current += n;
    if (current > peak) peak = current;
  }
};
extern MemoryMeter memoryMeter;

// Ends the run: "Out of memory" on the error stream, failure status.
[[noreturn]] void outOfMemory();

// Large tables are read at random, and with 4 KB pages nearly every read of
// one would also miss the address-translation cache. So a table of at least
// kHugePageBytes starts on a 2 MB boundary and the kernel is asked to back
// it with 2 MB pages where it can; the contents are untouched.
constexpr size_t kHugePageBytes = size_t{1} << 21;

inline void adviseHugePages(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t b = reinterpret_cast<uintptr_t>(start);
  const uintptr_t end = (b + bytes) & ~uintptr_t{4095};
  if (end > b) madvise(start, end - b, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

// A zero-filled array, optionally aligned to 16 or 64 bytes, whose bytes are
// counted in the memory meter: n*s for a plain array, n*s + A for an aligned
// one (a large one starts on a 2 MB boundary instead). An aligned array has
// at least one byte of its block before its first element. Never grows;
// released only at destruction (or by release()).
template <typename T>
class CountedArray {
 public:
  CountedArray() = default;
  CountedArray(int64_t n, int alignment = 0) { create(n, alignment); }
  ~CountedArray() { release(); }
  CountedArray(const CountedArray&) = delete;
  CountedArray& operator=(const CountedArray&) = delete;

  void create(int64_t n, int alignment = 0) {
    release();
    count_ = n;
    if (n <= 0) return;
    int64_t bytes = n * static_cast<int64_t>(sizeof(T)) + alignment;
    memoryMeter.add(bytes);
    counted_ = bytes;
    const size_t size = static_cast<size_t>(bytes);
    if (size >= kHugePageBytes) {
      block_ = std::calloc(size + kHugePageBytes, 1);
      if (!block_) outOfMemory();
      const uintptr_t b = reinterpret_cast<uintptr_t>(block_);
      data_ = reinterpret_cast<T*>((b + kHugePageBytes) & ~uintptr_t{kHugePageBytes - 1});
      adviseHugePages(data_, size);
      return;
    }
    block_ = std::calloc(size, 1);
    if (!block_) outOfMemory();
    if (alignment == 0) {
      data_ = static_cast<T*>(block_);
    } else {
      uintptr_t b = reinterpret_cast<uintptr_t>(block_);
      data_ = reinterpret_cast<T*>(b - (b % alignment) + alignment);
    }
  }
  void release() {
    if (block_) {
      memoryMeter.add(-counted_);
      std::free(block_);
    }
    block_ = nullptr;
    data_ = nullptr;
    count_ = 0;
    counted_ = 0;
  }
  T* data() const { return data_; }
  int64_t size() const { return count_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  int64_t count_ = 0;
  int64_t counted_ = 0;
  void* block_ = nullptr;
  T* data_ = nullptr;
};

// The ring of every coded byte, 2^(19 + level) bytes, indexed by position
// reduced with mask = size - 1 (two's complement for negative positions).
struct HistoryBuffer {
  CountedArray<uint8_t> bytes;
  uint32_t mask = 0;
  void resize(int level);
  uint8_t operator[](int64_t pos) const { return bytes[static_cast<uint32_t>(pos) & mask]; }
  uint8_t& at(int64_t pos) { return bytes[static_cast<uint32_t>(pos) & mask]; }
  uint32_t size() const { return mask + 1; }
};
extern HistoryBuffer historyBuffer;

}  // namespace lumex
