// The mixer kernels on 32 lanes of 16 bits (AVX-512 with its byte and word
// instructions), giving the scalar kernels' results bit for bit. A count
// that is not a multiple of 32 ends in one block under a lane mask:
// masked-off lanes load as zeros, which add nothing to a dot product and
// nothing to a largest magnitude, and they are never stored, so a weight
// set is not touched past its count.
#include "model/components/mixer_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)

#include <immintrin.h>

#define LUMEX_AVX512 __attribute__((target("avx512f,avx512bw")))
#define LUMEX_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

namespace lumex {

namespace {

// The lanes below count (0..31) of a block.
LUMEX_AVX512_INLINE __mmask32 lanesBelow(int count) { return (__mmask32{1} << count) - 1; }

// A block of 32 inputs or weights; the masked form reads only the lanes of m.
template <bool Masked>
LUMEX_AVX512_INLINE __m512i load(const int16_t* p, __mmask32 m) {
  return Masked ? _mm512_maskz_loadu_epi16(m, p) : _mm512_loadu_si512(p);
}
template <bool Masked>
LUMEX_AVX512_INLINE void store(int16_t* p, __m512i v, __mmask32 m) {
  if (Masked) {
    _mm512_mask_storeu_epi16(p, m, v);
  } else {
    _mm512_storeu_si512(p, v);
  }
}

// s plus the sums of pairs of x * w, each shifted down by 8, in sixteen
// 32-bit lanes (the pair sum wraps as the scalar one does).
LUMEX_AVX512_INLINE __m512i addPairSums(__m512i s, __m512i x, __m512i w) {
  return _mm512_add_epi32(s, _mm512_srai_epi32(_mm512_madd_epi16(x, w), 8));
}

// A block of weights moved by the doubled inputs a and the error e:
// sat16(w + (sat16(((a * e) >> 16) + 1) >> 1)).
LUMEX_AVX512_INLINE __m512i step(__m512i w, __m512i a, __m512i e) {
  const __m512i d = _mm512_srai_epi16(_mm512_adds_epi16(_mm512_mulhi_epi16(a, e), _mm512_set1_epi16(1)), 1);
  return _mm512_adds_epi16(w, d);
}

// The six totals of the lanes of s[0..5] into sums[0..5] (32-bit adds in
// any order wrap the same).
LUMEX_AVX512_INLINE void sumSix(const __m512i* s, int32_t* sums) {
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
}

// The largest of the unsigned 16-bit lanes of m.
LUMEX_AVX512_INLINE int32_t largestLane(__m512i m) {
  const __m256i h = _mm256_max_epu16(_mm512_castsi512_si256(m), _mm512_extracti64x4_epi64(m, 1));
  __m128i q = _mm_max_epu16(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 8));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 4));
  q = _mm_max_epu16(q, _mm_srli_si128(q, 2));
  return _mm_cvtsi128_si32(q) & 0xFFFF;
}

// One block of up to 32 lanes at i of the first-layer work of a bit:
// trains sets wp[0..Sets-1] on the previous inputs old with errors err
// (each set's block loaded, stepped and stored in turn, so equal pointers
// train twice), then adds the block's products of the inputs t with the six
// sets w into s[0..5] (Dot) and the inputs' magnitudes into big (Largest).
// A set in both lists is read trained, as with two passes.
template <int Sets, bool Dot, bool Largest, bool Masked>
LUMEX_AVX512_INLINE void firstLayerBlock(int i, __mmask32 m, const int16_t* old, int16_t* const* wp,
                                         const __m512i* err, const int16_t* t, const int16_t* const* w, __m512i* s,
                                         __m512i& big) {
  if (Sets > 0) {
    __m512i a = load<Masked>(old + i, m);
    a = _mm512_adds_epi16(a, a);
    for (int j = 0; j < Sets; j++) store<Masked>(wp[j] + i, step(load<Masked>(wp[j] + i, m), a, err[j]), m);
  }
  if (Dot) {
    const __m512i x = load<Masked>(t + i, m);
    // The magnitudes as unsigned 16-bit lanes (that of -32768 is 32768).
    if (Largest) big = _mm512_max_epu16(big, _mm512_abs_epi16(x));
    for (int j = 0; j < 6; j++) s[j] = addPairSums(s[j], x, load<Masked>(w[j] + i, m));
  }
}

// The whole first-layer pass over n inputs (the training's inputs counted
// n too); returns the largest magnitude when Largest, else 0. The pointers
// and errors are copied to locals, as the stores could otherwise alias them.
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
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    firstLayerBlock<Sets, Dot, Largest, false>(i, 0, old, wp, err, t, ws, s, big);
  }
  if (i < n) firstLayerBlock<Sets, Dot, Largest, true>(i, lanesBelow(n - i), old, wp, err, t, ws, s, big);
  if (!Dot) return 0;
  sumSix(s, sums);
  return Largest ? largestLane(big) : 0;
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
  __m512i sum = _mm512_setzero_si512();
  int i = 0;
  for (; i + 32 <= n; i += 32) sum = addPairSums(sum, load<false>(t + i, 0), load<false>(w + i, 0));
  if (i < n) {
    const __mmask32 m = lanesBelow(n - i);
    sum = addPairSums(sum, load<true>(t + i, m), load<true>(w + i, m));
  }
  return _mm512_reduce_add_epi32(sum);
}

LUMEX_AVX512 void trainAvx512(const int16_t* t, int16_t* w, int n, int e) {
  firstLayerPass<1, false, false>(t, &w, &e, nullptr, nullptr, n, nullptr);
}

LUMEX_AVX512 void dotProduct6Avx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  firstLayerPass<0, true, false>(nullptr, nullptr, nullptr, t, w, n, sums);
}

LUMEX_AVX512 int32_t dotProduct6LargestAvx512(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  return firstLayerPass<0, true, true>(nullptr, nullptr, nullptr, t, w, n, sums);
}

LUMEX_AVX512 void trainSetsAvx512(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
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
