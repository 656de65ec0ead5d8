// The mixer's two integer kernels on 16-bit lanes, in a portable scalar form
// and in SSE2 / AVX2 / AVX-512 forms that give identical results. Counts are
// multiples of 8 and pointers 16-byte aligned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace lumex {

// Sum over pairs of ((t[2k]*w[2k] + t[2k+1]*w[2k+1]) >> 8), wrapping in 32 bits.
int32_t dotProductScalar(const int16_t* t, const int16_t* w, int n);
// w[i] = sat16(w[i] + (sat16(((sat16(2*t[i]) * (int16_t)e) >> 16) + 1) >> 1)).
void trainScalar(const int16_t* t, int16_t* w, int n, int e);

// The largest |t[i]| of the first n inputs (0..32768; 0 when n is 0).
int32_t largestMagnitudeScalar(const int16_t* t, int n);

// The same for the six weight sets the mixer selects per bit, reading the
// inputs once: sums[j] = dotProduct(t, w[j], n); the Largest form also
// returns largestMagnitude(t, n). trainSets trains w[j] with e[j] for j
// below sets (0..6), in the order j = 0, 1, ... for each weight (so equal
// pointers train twice, as separate calls would).
void dotProduct6Scalar(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
int32_t dotProduct6LargestScalar(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
void trainSetsScalar(const int16_t* t, int16_t* const* w, int sets, int n, const int* e);

// A first-layer training put off until the next dot products: sets[j]
// (j below count, 0..6) trained on the first n of inputs with errors[j].
struct PendingTraining {
  const int16_t* inputs = nullptr;
  int16_t* sets[6] = {};
  int errors[6] = {};
  int count = 0;
  int n = 0;
};

// trainSets of p, then dotProduct6 of t, w and n; returns largestMagnitude
// (t, n) when largest, else 0. The vector forms do both in one pass.
int32_t trainThenDot6Scalar(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                            bool largest);

int32_t dotProductSse2(const int16_t* t, const int16_t* w, int n);
void trainSse2(const int16_t* t, int16_t* w, int n, int e);
int32_t dotProductAvx2(const int16_t* t, const int16_t* w, int n);
void trainAvx2(const int16_t* t, int16_t* w, int n, int e);
void dotProduct6Avx2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
int32_t dotProduct6LargestAvx2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
void trainSetsAvx2(const int16_t* t, int16_t* const* w, int sets, int n, const int* e);
int32_t trainThenDot6Avx2(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                          bool largest);
// In mixer_kernels_avx512.cpp; run only where the CPU has AVX-512F and BW.
int32_t dotProductAvx512(const int16_t* t, const int16_t* w, int n);
void trainAvx512(const int16_t* t, int16_t* w, int n, int e);
void dotProduct6Avx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
int32_t dotProduct6LargestAvx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums);
void trainSetsAvx512(const int16_t* t, int16_t* const* w, int sets, int n, const int* e);
int32_t trainThenDot6Avx512(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                            bool largest);

// The second layer's single block of 8, inline (SSE2 is part of every
// x86-64): dotProduct8(t, w) == dotProductScalar(t, w, 8) and train8 trains
// as trainScalar(t, w, 8, e) does. t and w 16-byte aligned.
inline int32_t dotProduct8(const int16_t* t, const int16_t* w) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  __m128i s = _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t)),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(w))),
                             8);
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
#else
  return dotProductScalar(t, w, 8);
#endif
}

inline void train8(const int16_t* t, int16_t* w, int e) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  a = _mm_adds_epi16(a, a);
  a = _mm_mulhi_epi16(a, _mm_set1_epi16(static_cast<int16_t>(e)));
  a = _mm_srai_epi16(_mm_adds_epi16(a, _mm_set1_epi16(1)), 1);
  __m128i* wp = reinterpret_cast<__m128i*>(w);
  _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), a));
#else
  trainScalar(t, w, 8, e);
#endif
}

// logistic read from a table of its values (built at compile time from
// logistic itself): the mixer squashes eight sums per bit. The table runs
// from -2048 to 2048, where logistic has reached its limits 0 and 4095, so a
// clamped argument reads the same as any argument beyond.
extern const std::array<int16_t, 4097> squashTable;
inline int squash(int d) {
  d = d < -2048 ? -2048 : d;
  d = d > 2048 ? 2048 : d;
  return squashTable[static_cast<size_t>(d + 2048)];
}

// What a first-layer set's dot product d gives: its own probability is
// squash of firstLayerStretch(d), the second layer's input from it is
// secondLayerInput(d) (both with 32-bit wrapping).
inline int32_t firstLayerStretch(int32_t d) {
  const uint32_t d5 = 5u * static_cast<uint32_t>(d);
  return static_cast<int32_t>(d5 - static_cast<uint32_t>(d / 2)) >> 8;
}
inline int16_t secondLayerInput(int32_t d) {
  return static_cast<int16_t>(static_cast<int32_t>(5u * static_cast<uint32_t>(d)) >> 8);
}

// The six sets' results at once: outputs[j] = squash(firstLayerStretch(
// sums[j])) for j < 6 and next[j] = secondLayerInput(sums[j]) for j < 8,
// where sums[6] and sums[7] are 0 (so next[6] = next[7] = 0). sums and
// next 16-byte aligned.
void firstLayerResultsScalar(const int32_t* sums, int32_t* outputs, int16_t* next);
inline void firstLayerResults(const int32_t* sums, int32_t* outputs, int16_t* next) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  const __m128i d0 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums));
  const __m128i d1 = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + 4));
  const __m128i f0 = _mm_add_epi32(d0, _mm_slli_epi32(d0, 2));
  const __m128i f1 = _mm_add_epi32(d1, _mm_slli_epi32(d1, 2));
  // d / 2 rounded towards zero.
  const __m128i h0 = _mm_srai_epi32(_mm_add_epi32(d0, _mm_srli_epi32(d0, 31)), 1);
  const __m128i h1 = _mm_srai_epi32(_mm_add_epi32(d1, _mm_srli_epi32(d1, 31)), 1);
  // The stretches, saturated to 16 bits and then clamped, as squash clamps.
  __m128i s = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(f0, h0), 8), _mm_srai_epi32(_mm_sub_epi32(f1, h1), 8));
  s = _mm_min_epi16(_mm_max_epi16(s, _mm_set1_epi16(-2048)), _mm_set1_epi16(2048));
  s = _mm_add_epi16(s, _mm_set1_epi16(2048));
  alignas(16) uint16_t index[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), s);
  for (int j = 0; j < 6; j++) outputs[j] = squashTable[index[j]];
  // The low 16 bits of (5d) >> 8, sign-extended so that packing keeps them.
  const __m128i n0 = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(f0, 8), 16), 16);
  const __m128i n1 = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(f1, 8), 16), 16);
  _mm_store_si128(reinterpret_cast<__m128i*>(next), _mm_packs_epi32(n0, n1));
#else
  firstLayerResultsScalar(sums, outputs, next);
#endif
}

struct MixerKernels {
  int32_t (*dotProduct)(const int16_t*, const int16_t*, int);
  void (*train)(const int16_t*, int16_t*, int, int);
  void (*dotProduct6)(const int16_t*, const int16_t* const*, int, int32_t*);
  int32_t (*dotProduct6Largest)(const int16_t*, const int16_t* const*, int, int32_t*);
  void (*trainSets)(const int16_t*, int16_t* const*, int, int, const int*);
  int32_t (*trainThenDot6)(const PendingTraining&, const int16_t*, const int16_t* const*, int, int32_t*, bool);
};

// The portable kernels.
const MixerKernels& scalarKernels();
// The fastest the CPU has: AVX-512 (F and BW) when it has it, else AVX2,
// else SSE2 (scalar off x86). Detected once, on the first call
// (thread-safe); the same for the whole process, and giving the same
// results as scalarKernels().
const MixerKernels& vectorKernels();

// Every form by name, slowest first, so that tests and benchmarks can run
// each one the CPU has.
enum class KernelSet { kScalar, kSse2, kAvx2, kAvx512 };
// The kernels of set, or nullptr when this CPU cannot run them (off x86
// only kScalar runs).
const MixerKernels* kernelsOf(KernelSet set);

}  // namespace lumex
