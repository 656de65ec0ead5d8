// The mixer kernels on 32 lanes of 16 bits (AVX-512 with its byte and word
// instructions), giving the scalar kernels' results bit for bit.
//
// They take counts that are multiples of 32 (the full model's 448 inputs)
// and leave the others to the AVX2 forms. The mixer's weight sets lie
// count * 2 bytes apart, so with a count of 48 (the small model) every
// other set starts in the middle of a cache line and half of its 64-byte
// blocks would straddle two lines: measured, that costs more than the wider
// blocks save, while the AVX2 forms' 32-byte blocks never straddle.
#include "model/components/mixer_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)

#include <immintrin.h>

#define LUMEX_AVX512 __attribute__((target("avx512f,avx512bw")))
#define LUMEX_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

namespace lumex {

namespace {

// Counts the 32-lane forms take.
inline bool wholeBlocks(int n) { return n % 32 == 0; }

// s plus the sums of pairs of x * w, each shifted down by 8, in sixteen
// 32-bit lanes (the pair sum wraps as the scalar one does).
LUMEX_AVX512_INLINE __m512i addPairSums(__m512i s, __m512i x, const int16_t* w) {
  return _mm512_add_epi32(s, _mm512_srai_epi32(_mm512_madd_epi16(x, _mm512_loadu_si512(w)), 8));
}

// One block of 32 lanes at i of the first-layer work of a bit: trains sets
// wp[0..Sets-1] on the previous inputs old with errors err (each set's block
// loaded, stepped and stored in turn, so equal pointers train twice), then
// adds the block's products of the inputs t with the six sets w into
// s[0..5] (Dot) and the inputs' magnitudes into big (Largest). A set in
// both lists is read trained, as with two passes. A weight moves to
// sat16(w + (sat16(((a * e) >> 16) + 1) >> 1)), a the doubled input.
template <int Sets, bool Dot, bool Largest>
LUMEX_AVX512_INLINE void firstLayerBlock(int i, const int16_t* old, int16_t* const* wp, const __m512i* err,
                                         const int16_t* t, const int16_t* const* w, __m512i* s, __m512i& big) {
  if (Sets > 0) {
    __m512i a = _mm512_loadu_si512(old + i);
    a = _mm512_adds_epi16(a, a);
    const __m512i one = _mm512_set1_epi16(1);
    for (int j = 0; j < Sets; j++) {
      const __m512i d = _mm512_srai_epi16(_mm512_adds_epi16(_mm512_mulhi_epi16(a, err[j]), one), 1);
      _mm512_storeu_si512(wp[j] + i, _mm512_adds_epi16(_mm512_loadu_si512(wp[j] + i), d));
    }
  }
  if (Dot) {
    const __m512i x = _mm512_loadu_si512(t + i);
    // The magnitudes as unsigned 16-bit lanes (that of -32768 is 32768).
    if (Largest) big = _mm512_max_epu16(big, _mm512_abs_epi16(x));
    for (int j = 0; j < 6; j++) s[j] = addPairSums(s[j], x, w[j] + i);
  }
}

// The whole first-layer pass over n inputs, a multiple of 32 (the
// training's inputs counted n too); returns the largest magnitude when
// Largest, else 0. The pointers and errors are copied to locals, as the
// stores could otherwise alias them.
template <int Sets, bool Dot, bool Largest>
LUMEX_AVX512 int32_t firstLayerPass(const int16_t* old, int16_t* const* trained, const int* errors,
                                    const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  constexpr int kSets = Sets > 0 ? Sets : 1;
  __m512i err[kSets];
  int16_t* wp[kSets];
  for (int j = 0; j < Sets; j++) {
    err[j] = _mm512_set1_epi16(static_cast<int16_t>(errors[j]));
    wp[j] = trained[j];
  }
  const int16_t* ws[6] = {};
  if (Dot) {
    for (int j = 0; j < 6; j++) ws[j] = w[j];
  }
  __m512i s[6];
  for (int j = 0; j < 6; j++) s[j] = _mm512_setzero_si512();
  __m512i big = _mm512_setzero_si512();
  for (int i = 0; i < n; i += 32) firstLayerBlock<Sets, Dot, Largest>(i, old, wp, err, t, ws, s, big);
  if (!Dot) return 0;
  // The six totals (32-bit adds in any order wrap the same).
  __m256i h[6];
  for (int j = 0; j < 6; j++) h[j] = _mm256_add_epi32(_mm512_castsi512_si256(s[j]), _mm512_extracti64x4_epi64(s[j], 1));
  const __m256i d = _mm256_hadd_epi32(_mm256_hadd_epi32(h[0], h[1]), _mm256_hadd_epi32(h[2], h[3]));
  const __m256i e = _mm256_hadd_epi32(h[4], h[5]);
  const __m128i f = _mm_add_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
  __m128i g = _mm_add_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
  // g holds s[4] and s[5] as pairs of partial sums.
  g = _mm_hadd_epi32(g, g);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), f);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 4), g);
  if (!Largest) return 0;
  const __m256i m = _mm256_max_epu16(_mm512_castsi512_si256(big), _mm512_extracti64x4_epi64(big, 1));
  __m128i q = _mm_max_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 8));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 4));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 2));
  return _mm_cvtsi128_si32(q) & 0xFFFF;
}

template <bool Largest>
LUMEX_AVX512 int32_t trainThenDot(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n,
                                  int32_t* sums) {
  if (p.n != n) {
    trainSetsAvx512(p.inputs, p.sets, p.count, p.n, p.errors);
    return firstLayerPass<0, true, Largest>(nullptr, nullptr, nullptr, t, w, n, sums);
  }
  const int16_t* o = p.inputs;
  int16_t* const* ps = p.sets;
  const int* e = p.errors;
  switch (p.count) {
    case 1: return firstLayerPass<1, true, Largest>(o, ps, e, t, w, n, sums);
    case 2: return firstLayerPass<2, true, Largest>(o, ps, e, t, w, n, sums);
    case 3: return firstLayerPass<3, true, Largest>(o, ps, e, t, w, n, sums);
    case 4: return firstLayerPass<4, true, Largest>(o, ps, e, t, w, n, sums);
    case 5: return firstLayerPass<5, true, Largest>(o, ps, e, t, w, n, sums);
    case 6: return firstLayerPass<6, true, Largest>(o, ps, e, t, w, n, sums);
    default: return firstLayerPass<0, true, Largest>(nullptr, nullptr, nullptr, t, w, n, sums);
  }
}

}  // namespace

LUMEX_AVX512 int32_t dotProductAvx512(const int16_t* t, const int16_t* w, int n) {
  if (!wholeBlocks(n)) return dotProductAvx2(t, w, n);
  __m512i sum = _mm512_setzero_si512();
  for (int i = 0; i < n; i += 32) sum = addPairSums(sum, _mm512_loadu_si512(t + i), w + i);
  return _mm512_reduce_add_epi32(sum);
}

LUMEX_AVX512 void trainAvx512(const int16_t* t, int16_t* w, int n, int e) {
  if (!wholeBlocks(n)) return trainAvx2(t, w, n, e);
  firstLayerPass<1, false, false>(t, &w, &e, nullptr, nullptr, n, nullptr);
}

LUMEX_AVX512 void dotProduct6Avx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  if (!wholeBlocks(n)) return dotProduct6Avx2(t, w, n, sums);
  firstLayerPass<0, true, false>(nullptr, nullptr, nullptr, t, w, n, sums);
}

LUMEX_AVX512 int32_t dotProduct6LargestAvx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  if (!wholeBlocks(n)) return dotProduct6LargestAvx2(t, w, n, sums);
  return firstLayerPass<0, true, true>(nullptr, nullptr, nullptr, t, w, n, sums);
}

LUMEX_AVX512 void trainSetsAvx512(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
  if (!wholeBlocks(n)) return trainSetsAvx2(t, w, sets, n, e);
  switch (sets) {
    case 1: firstLayerPass<1, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    case 2: firstLayerPass<2, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    case 3: firstLayerPass<3, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    case 4: firstLayerPass<4, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    case 5: firstLayerPass<5, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    case 6: firstLayerPass<6, false, false>(t, w, e, nullptr, nullptr, n, nullptr); return;
    default: return;
  }
}

LUMEX_AVX512 int32_t trainThenDot6Avx512(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n,
                                         int32_t* sums, bool largest) {
  if (!wholeBlocks(n) || !wholeBlocks(p.n)) return trainThenDot6Avx2(p, t, w, n, sums, largest);
  return largest ? trainThenDot<true>(p, t, w, n, sums) : trainThenDot<false>(p, t, w, n, sums);
}

}  // namespace lumex

#else

namespace lumex {

int32_t dotProductAvx512(const int16_t* t, const int16_t* w, int n) { return dotProductScalar(t, w, n); }
void trainAvx512(const int16_t* t, int16_t* w, int n, int e) { trainScalar(t, w, n, e); }
void dotProduct6Avx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  dotProduct6Scalar(t, w, n, sums);
}
int32_t dotProduct6LargestAvx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  return dotProduct6LargestScalar(t, w, n, sums);
}
void trainSetsAvx512(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
  trainSetsScalar(t, w, sets, n, e);
}
int32_t trainThenDot6Avx512(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                            bool largest) {
  return trainThenDot6Scalar(p, t, w, n, sums, largest);
}

}  // namespace lumex

#endif
