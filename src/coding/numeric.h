// Numeric primitives shared by every model: the 12-bit logistic function and
// its inverse, a logarithm table, a deterministic random table, the counted
// allocation every model table lives in, the memory meter and the history
// buffer.
//
// The logistic, logit and logarithm tables are constants built at compile
// time (constexpr), the same on every run and safe to share between
// threads. The random table, the meter and the history buffer are state:
// each Model owns its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumex {

// Probabilities between components and to the coder: P(1) in 1/4096 steps.
constexpr int kProbabilityBits = 12;
constexpr int kProbabilityOne = 1 << kProbabilityBits;  // 4096
constexpr int kProbabilityHalf = kProbabilityOne / 2;   // 2048

// logistic(d) ~ 4096 / (1 + e^(-d/256)), interpolated in a 33-entry table.
// Returns 0..4095 for any d (0 below -2047, 4095 above 2047).
inline constexpr int logisticPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                           310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                           3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
constexpr int logistic(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (logisticPoints[i] * (128 - w) + logisticPoints[i + 1] * w + 64) >> 7;
}

// logit(p): the smallest d whose logistic reaches p; p in 0..4095.
constexpr std::array<int16_t, 4096> buildLogitTable() {
  std::array<int16_t, 4096> t{};
  int pi = 0;
  for (int d = -2047; d <= 2047; d++) {
    const int v = logistic(d);
    for (int j = pi; j <= v; j++) t[static_cast<size_t>(j)] = static_cast<int16_t>(d);
    pi = v + 1;
  }
  t[4095] = 2047;
  return t;
}
extern const std::array<int16_t, 4096> logitTable;
inline int logit(int p) { return logitTable[static_cast<size_t>(p)]; }

// logTable[i] ~ 16 * log2(i); entries 0 and 1 are 0. The first n entries,
// for other tables built at compile time from it:
template <size_t N>
constexpr std::array<uint8_t, N> buildLogTable() {
  std::array<uint8_t, N> t{};
  uint32_t x = 14155776u;
  for (uint32_t i = 2; i < N; i++) {
    x += 774541002u / (2 * i - 1);
    t[i] = static_cast<uint8_t>(x >> 24);
  }
  return t;
}
extern const std::array<uint8_t, 65536> logTable;

// Lagged-Fibonacci style generator of 64 words. Its words and index are
// model state: every Model has its own, seeded at construction.
struct RandomTable {
  // Each draw is the XOR of the words drawn these many draws before.
  static constexpr uint32_t kShortLag = 24;
  static constexpr uint32_t kLongLag = 55;
  uint32_t words[64];
  int32_t index;
  RandomTable() { seed(); }
  void seed();
  uint32_t next() {
    // The index passes 2^31 after a few tens of MB of input: it steps in
    // unsigned arithmetic, so it wraps instead of overflowing.
    const uint32_t i = static_cast<uint32_t>(index) + 1u;
    index = static_cast<int32_t>(i);
    uint32_t v = words[(i - kShortLag) & 63] ^ words[(i - kLongLag) & 63];
    words[i & 63] = v;
    return v;
  }
};

// Counts the bytes of every model table. 64-bit, because level 9 passes 2^31.
struct MemoryMeter {
  int64_t current = 0;
  int64_t peak = 0;
  void add(int64_t n) {
    current += n;
    if (current > peak) peak = current;
  }
};

// A table that cannot be had: throws std::bad_alloc, which ends the run
// with "Out of memory" (the run catches it at its boundary).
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
// counted in the given memory meter: n*s for a plain array, n*s + A for an
// aligned one (a large one starts on a 2 MB boundary instead). An aligned
// array has at least one byte of its block before its first element. Never
// grows; released at destruction (or by release()). Movable: the block goes
// with it, and the meter must outlive it.
template <typename T>
class CountedArray {
 public:
  CountedArray() = default;
  CountedArray(MemoryMeter& meter, int64_t n, int alignment = 0) { create(meter, n, alignment); }
  ~CountedArray() { release(); }
  CountedArray(const CountedArray&) = delete;
  CountedArray& operator=(const CountedArray&) = delete;
  CountedArray(CountedArray&& o) noexcept { take(o); }
  CountedArray& operator=(CountedArray&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }

  void create(MemoryMeter& meter, int64_t n, int alignment = 0) {
    release();
    count_ = n;
    if (n <= 0) return;
    int64_t bytes = n * static_cast<int64_t>(sizeof(T)) + alignment;
    meter_ = &meter;
    meter.add(bytes);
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
      meter_->add(-counted_);
      std::free(block_);
    }
    meter_ = nullptr;
    block_ = nullptr;
    data_ = nullptr;
    count_ = 0;
    counted_ = 0;
  }
  T* data() const { return data_; }
  int64_t size() const { return count_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  void take(CountedArray& o) {
    count_ = std::exchange(o.count_, 0);
    counted_ = std::exchange(o.counted_, 0);
    meter_ = std::exchange(o.meter_, nullptr);
    block_ = std::exchange(o.block_, nullptr);
    data_ = std::exchange(o.data_, nullptr);
  }

  int64_t count_ = 0;
  int64_t counted_ = 0;
  MemoryMeter* meter_ = nullptr;
  void* block_ = nullptr;
  T* data_ = nullptr;
};

// The ring of every coded byte (its size set by the model), indexed by position
// reduced with mask = size - 1 (two's complement for negative positions).
struct HistoryBuffer {
  CountedArray<uint8_t> bytes;
  uint32_t mask = 0;
  // Sizes the empty buffer once per run: bytes, a power of two.
  void create(MemoryMeter& meter, int64_t bytes);
  uint8_t operator[](int64_t pos) const { return bytes[static_cast<uint32_t>(pos) & mask]; }
  uint8_t& at(int64_t pos) { return bytes[static_cast<uint32_t>(pos) & mask]; }
  uint32_t size() const { return mask + 1; }
};

}  // namespace lumex
