/*
 * Computes the mixer's weighted sums and weight updates on 16-bit fixed-point numbers, in scalar,
 * SSE2 and AVX2 forms, and picks the set of functions that suits the CPU. A dot product adds up
 * pairs of products shifted down by 8, and training moves each weight by a scaled input times
 * error. The combined form first applies a postponed training and then takes six dot products,
 * which must see the updated weights. The scalar functions fix the arithmetic, and the vector ones
 * wrap, round and saturate at the same steps. Off x86 the SSE2 and AVX2 names forward to the
 * scalar code.
 */
#include "model/components/mixer_kernels.h"

#include "coding/numeric.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#define LUMEX_X86 1
#include <immintrin.h>
#else
#define LUMEX_X86 0
#endif

namespace lumex {

namespace {

// Both ends are included, hence 4097 entries: d = -2048 is at index 0, d = 0 at 2048 and d = 2048
// at 4096.
constexpr std::array<int16_t, 4097> buildSquashTable() {
  std::array<int16_t, 4097> t{};
  for (int d = -2048; d <= 2048; d++) t[static_cast<size_t>(d + 2048)] = static_cast<int16_t>(logistic(d));
  return t;
}

}  // namespace

// The extern declaration in the header gives this constexpr table external linkage; without it the
// table would be local to this file.
constexpr std::array<int16_t, 4097> squashTable = buildSquashTable();
// squash clamps its argument to the two end entries, which is right only if logistic has reached
// its limits there.
static_assert(squashTable[0] == 0 && squashTable[4096] == 4095, "the limits of logistic");

// A sum of 1000 gives the stretch (5000 - 500) >> 8 = 17 for its own output, and 5000 >> 8 = 19 as
// input for the second layer.
void firstLayerResultsScalar(const int32_t* sums, int32_t* outputs, int16_t* next) {
  for (int j = 0; j < 6; j++) outputs[j] = squash(firstLayerStretch(sums[j]));
  for (int j = 0; j < 8; j++) next[j] = secondLayerInput(sums[j]);
}

namespace {

// Clamps instead of wrapping, as the packed saturating adds do, so that a weight at its limit
// stays there and does not change sign.
inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

}  // namespace

// Pairs of 16x16 products summed in 32 bits (the sum of two -32768 squares
// wraps, as the packed multiply-add does), each pair shifted, then summed.
int32_t dotProductScalar(const int16_t* t, const int16_t* w, int n) {
  // Unsigned, because its overflow wraps by definition, like the packed 32-bit add, while signed
  // overflow would be undefined.
  uint32_t sum = 0;
  for (int i = 0; i < n; i += 2) {
    uint32_t pair = static_cast<uint32_t>(int32_t{t[i]} * w[i]) +
                    static_cast<uint32_t>(int32_t{t[i + 1]} * w[i + 1]);
    // The cast back to signed makes the shift round down: a pair of -1 gives -1, a pair of 255
    // gives 0. Each pair must be shifted before it is added, since shifting the total gives other
    // results: two pairs of 200 add 0 here, but 400 >> 8 is 1.
    sum += static_cast<uint32_t>(static_cast<int32_t>(pair) >> 8);
  }
  return static_cast<int32_t>(sum);
}

// Each weight moves by about input * error / 65536, every step saturating.
void trainScalar(const int16_t* t, int16_t* w, int n, int e) {
  // Only the low 16 bits of the error count, as in the vector forms: 40000 would act as -25536, so
  // callers have to keep errors within 16 bits.
  const int32_t e16 = static_cast<int16_t>(e);
  for (int i = 0; i < n; i++) {
    // With input 1000 and error 2000, a is 2000, b is 4000000 >> 16 = 61, c is 62 and the weight
    // rises by 31. A zero input gives c = 1 and d = 0, which leaves the weight alone.
    int32_t a = saturate16(2 * int32_t{t[i]});
    int32_t b = (a * e16) >> 16;
    // The shifted product is at most 16384, so this clamp has no effect; it mirrors the saturating
    // add of the vector forms. Adding 1 before the halving rounds b / 2 to the nearest integer,
    // halves upwards.
    int32_t c = saturate16(b + 1);
    int32_t d = c >> 1;
    w[i] = static_cast<int16_t>(saturate16(w[i] + d));
  }
}

int32_t largestMagnitudeScalar(const int16_t* t, int n) {
  int32_t m = 0;
  for (int i = 0; i < n; i++) {
    // Widened before the negation, so that -32768 gives 32768, which does not fit in 16 bits.
    const int32_t a = t[i] < 0 ? -int32_t{t[i]} : t[i];
    m = a > m ? a : m;
  }
  return m;
}

void dotProduct6Scalar(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  for (int j = 0; j < 6; j++) sums[j] = dotProductScalar(t, w[j], n);
}

int32_t dotProduct6LargestScalar(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  dotProduct6Scalar(t, w, n, sums);
  return largestMagnitudeScalar(t, n);
}

void trainSetsScalar(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
  for (int j = 0; j < sets; j++) trainScalar(t, w[j], n, e[j]);
}

int32_t trainThenDot6Scalar(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                            bool largest) {
  // The training has to finish first: a set listed in both p.sets and w must enter its dot product
  // with the new weights. The two steps have their own inputs and lengths, p.inputs with p.n and t
  // with n.
  trainSetsScalar(p.inputs, p.sets, p.count, p.n, p.errors);
  dotProduct6Scalar(t, w, n, sums);
  return largest ? largestMagnitudeScalar(t, n) : 0;
}

#if LUMEX_X86

namespace {

void dotProduct6Sse2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  for (int j = 0; j < 6; j++) sums[j] = dotProductSse2(t, w[j], n);
}

int32_t dotProduct6LargestSse2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  dotProduct6Sse2(t, w, n, sums);
  // SSE2 has no packed 16-bit absolute value, so the largest and the smallest signed value are
  // tracked per lane and compared at the end. Both start at 0, which makes the result 0 when n is
  // 0.
  __m128i hi = _mm_setzero_si128(), lo = hi;
  for (int i = 0; i < n; i += 8) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(t + i));
    hi = _mm_max_epi16(hi, x);
    lo = _mm_min_epi16(lo, x);
  }
  alignas(16) int16_t h[8], l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
  int32_t m = 0;
  for (int i = 0; i < 8; i++) {
    m = h[i] > m ? h[i] : m;
    // The negation is done in 32 bits, so a lowest value of -32768 counts as 32768.
    m = -int32_t{l[i]} > m ? -int32_t{l[i]} : m;
  }
  return m;
}

void trainSetsSse2(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
  for (int j = 0; j < sets; j++) trainSse2(t, w[j], n, e[j]);
}

}  // namespace

int32_t dotProductSse2(const int16_t* t, const int16_t* w, int n) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < n; i += 8) {
    // The multiply-add forms the same 32-bit pair sums as the scalar loop. These loads fault on
    // addresses that are not 16-byte aligned, for the inputs as well as for the weights.
    __m128i p = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(w + i)));
    sum = _mm_add_epi32(sum, _mm_srai_epi32(p, 8));
  }
  // Folds four lanes into the lowest one: lanes 1, 2, 3, 4 become 4 and 6 in the low half, then 10
  // in lane 0. The upper lanes hold leftovers that are not read.
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  return _mm_cvtsi128_si32(sum);
}

void trainSse2(const int16_t* t, int16_t* w, int n, int e) {
  const __m128i err = _mm_set1_epi16(static_cast<int16_t>(e));
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < n; i += 8) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(t + i));
    a = _mm_adds_epi16(a, a);
    // Keeps the upper half of each signed 32-bit product, which equals the scalar shift by 16,
    // rounding down included.
    a = _mm_mulhi_epi16(a, err);
    a = _mm_adds_epi16(a, one);
    a = _mm_srai_epi16(a, 1);
    __m128i* wp = reinterpret_cast<__m128i*>(w + i);
    _mm_store_si128(wp, _mm_adds_epi16(_mm_load_si128(wp), a));
  }
}

// Same arithmetic on 16 lanes; a tail of 8 uses the SSE2 form.
__attribute__((target("avx2"))) int32_t dotProductAvx2(const int16_t* t, const int16_t* w, int n) {
  __m256i sum = _mm256_setzero_si256();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Unaligned loads, since the pointers are only promised to be 16-byte aligned and a 32-byte
    // aligned load would need more.
    __m256i p = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)));
    sum = _mm256_add_epi32(sum, _mm256_srai_epi32(p, 8));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  // As n is a multiple of 8, either nothing or exactly one block of 8 is left. With n = 24 the
  // loop covers 0 to 15 and this covers 16 to 23.
  if (i < n) {
    __m128i p = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(w + i)));
    s = _mm_add_epi32(s, _mm_srai_epi32(p, 8));
  }
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  return _mm_cvtsi128_si32(s);
}

__attribute__((target("avx2"))) void trainAvx2(const int16_t* t, int16_t* w, int n, int e) {
  const __m256i err = _mm256_set1_epi16(static_cast<int16_t>(e));
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    a = _mm256_adds_epi16(a, a);
    a = _mm256_mulhi_epi16(a, err);
    a = _mm256_adds_epi16(a, one);
    a = _mm256_srai_epi16(a, 1);
    __m256i* wp = reinterpret_cast<__m256i*>(w + i);
    _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), a));
  }
  // i is a multiple of 16 elements, or 32 bytes, so the shifted pointers keep the 16-byte
  // alignment that trainSse2 needs.
  if (i < n) trainSse2(t + i, w + i, n - i, e);
}

// Six sets per pass: each block of 16 inputs is loaded once and meets the
// six weight blocks; the six sums stay in registers.
namespace {

// The six sums of the lanes of s0..s5, with the products of a last block of
// 8 at i when i < n (32-bit adds, in any order: they wrap the same).
__attribute__((target("avx2"), always_inline)) inline void sumSixAvx2(__m256i s0, __m256i s1, __m256i s2,
                                                                      __m256i s3, __m256i s4, __m256i s5,
                                                                      const int16_t* t, const int16_t* const* w,
                                                                      int i, int n, int32_t* sums) {
  // The horizontal adds work within each 128-bit half, so each half of d holds one partial sum for
  // s0, s1, s2 and s3, in that order. Adding the two halves completes those four sums.
  const __m256i d = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
  const __m256i e = _mm256_hadd_epi32(s4, s5);
  __m128i f = _mm_add_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
  __m128i g = _mm_add_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
  if (i < n) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i q[6];
    for (int j = 0; j < 6; j++) {
      q[j] = _mm_srai_epi32(_mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(w[j] + i))), 8);
    }
    // The same nesting as above puts the tail's sums in the lane order of f, so they can be added
    // lane by lane.
    f = _mm_add_epi32(f, _mm_hadd_epi32(_mm_hadd_epi32(q[0], q[1]), _mm_hadd_epi32(q[2], q[3])));
    g = _mm_add_epi32(g, _mm_hadd_epi32(q[4], q[5]));
  }
  // g holds s4 and s5 as pairs of partial sums.
  g = _mm_hadd_epi32(g, g);
  // Four sums are stored here and two by the next store, so exactly sums[0] to sums[5] are written
  // and the caller needs no room beyond them.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), f);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 4), g);
}

// s plus the sums of pairs of x * w[0..15], each shifted down by 8, in
// eight 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i addPairSums(__m256i s, __m256i x, const int16_t* w) {
  const __m256i products = _mm256_madd_epi16(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
  return _mm256_add_epi32(s, _mm256_srai_epi32(products, 8));
}

template <bool Largest>
__attribute__((target("avx2"))) int32_t sixDotProductsAvx2(const int16_t* t, const int16_t* const* w, int n,
                                                        int32_t* sums) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  // The magnitudes as unsigned 16-bit lanes (that of -32768 is 32768).
  __m256i big = s0;
  const int16_t *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3], *w4 = w[4], *w5 = w[5];
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    // The packed absolute value of -32768 keeps the bits 0x8000. The unsigned maximum reads them
    // as 32768, where a signed one would rank them lowest.
    if (Largest) big = _mm256_max_epu16(big, _mm256_abs_epi16(x));
    s0 = addPairSums(s0, x, w0 + i);
    s1 = addPairSums(s1, x, w1 + i);
    s2 = addPairSums(s2, x, w2 + i);
    s3 = addPairSums(s3, x, w3 + i);
    s4 = addPairSums(s4, x, w4 + i);
    s5 = addPairSums(s5, x, w5 + i);
  }
  sumSixAvx2(s0, s1, s2, s3, s4, s5, t, w, i, n, sums);
  if (!Largest) return 0;
  __m128i m = _mm_max_epu16(_mm256_castsi256_si128(big), _mm256_extracti128_si256(big, 1));
  if (i < n) m = _mm_max_epu16(m, _mm_abs_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i))));
  // Shifts of 8, 4 and 2 bytes bring the maximum of eight lanes down to four, two and then one.
  m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
  // The extraction returns 32 bits, and the upper 16 belong to the neighbouring lane, so they are
  // masked off.
  return _mm_cvtsi128_si32(m) & 0xFFFF;
}

}  // namespace

__attribute__((target("avx2"))) void dotProduct6Avx2(const int16_t* t, const int16_t* const* w, int n,
                                                     int32_t* sums) {
  sixDotProductsAvx2<false>(t, w, n, sums);
}

__attribute__((target("avx2"))) int32_t dotProduct6LargestAvx2(const int16_t* t, const int16_t* const* w, int n,
                                                               int32_t* sums) {
  return sixDotProductsAvx2<true>(t, w, n, sums);
}

// Up to six sets per pass: the doubled inputs are computed once per block
// of 16; each set's block is loaded, stepped and stored in turn (the
// pointers and errors are copied to locals, as the stores could otherwise
// alias them).
template <int Sets>
__attribute__((target("avx2"))) void trainSetsAvx2(const int16_t* t, int16_t* const* w, int n, const int* e) {
  const __m256i one = _mm256_set1_epi16(1);
  __m256i err[Sets];
  int16_t* wp[Sets];
  for (int j = 0; j < Sets; j++) {
    err[j] = _mm256_set1_epi16(static_cast<int16_t>(e[j]));
    wp[j] = w[j];
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    a = _mm256_adds_epi16(a, a);
    // Each set is loaded after the previous one was stored, so a pointer given twice receives both
    // steps. Working block by block instead of set by set changes nothing, because a weight's step
    // depends on no other weight.
    for (int j = 0; j < Sets; j++) {
      __m256i* p = reinterpret_cast<__m256i*>(wp[j] + i);
      const __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, err[j]), one), 1);
      _mm256_storeu_si256(p, _mm256_adds_epi16(_mm256_loadu_si256(p), d));
    }
  }
  if (i < n) {
    for (int j = 0; j < Sets; j++) trainSse2(t + i, wp[j] + i, n - i, e[j]);
  }
}

__attribute__((target("avx2"))) void trainSetsAvx2(const int16_t* t, int16_t* const* w, int sets, int n,
                                                   const int* e) {
  // Turns the run-time count into a template argument, so that the loops over the sets have a
  // length known at compile time. Zero sets reach the default and train nothing.
  switch (sets) {
    case 1: return trainSetsAvx2<1>(t, w, n, e);
    case 2: return trainSetsAvx2<2>(t, w, n, e);
    case 3: return trainSetsAvx2<3>(t, w, n, e);
    case 4: return trainSetsAvx2<4>(t, w, n, e);
    case 5: return trainSetsAvx2<5>(t, w, n, e);
    case 6: return trainSetsAvx2<6>(t, w, n, e);
    default: return;
  }
}

namespace {

// The previous bit's training and this bit's six dot products in one pass:
// each block of 16 weights of the trained sets is stepped and stored before
// any dot product reads it, so a set in both lists is read trained, as with
// the two passes one after the other.
template <int Sets, bool Largest>
__attribute__((target("avx2"))) int32_t trainThenDotAvx2(const PendingTraining& p, const int16_t* t,
                                                         const int16_t* const* w, int n, int32_t* sums) {
  const __m256i one = _mm256_set1_epi16(1);
  // An array may not have zero elements, so the form without training keeps one unused slot.
  __m256i err[Sets > 0 ? Sets : 1];
  int16_t* wp[Sets > 0 ? Sets : 1];
  for (int j = 0; j < Sets; j++) {
    err[j] = _mm256_set1_epi16(static_cast<int16_t>(p.errors[j]));
    wp[j] = p.sets[j];
  }
  const int16_t* const old = p.inputs;
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  __m256i big = s0;
  const int16_t *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3], *w4 = w[4], *w5 = w[5];
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Without sets the old inputs are not read at all, so p.inputs may be null, as it is in a
    // default PendingTraining.
    if (Sets > 0) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + i));
      a = _mm256_adds_epi16(a, a);
      for (int j = 0; j < Sets; j++) {
        __m256i* q = reinterpret_cast<__m256i*>(wp[j] + i);
        const __m256i d = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, err[j]), one), 1);
        _mm256_storeu_si256(q, _mm256_adds_epi16(_mm256_loadu_si256(q), d));
      }
    }
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    if (Largest) big = _mm256_max_epu16(big, _mm256_abs_epi16(x));
    s0 = addPairSums(s0, x, w0 + i);
    s1 = addPairSums(s1, x, w1 + i);
    s2 = addPairSums(s2, x, w2 + i);
    s3 = addPairSums(s3, x, w3 + i);
    s4 = addPairSums(s4, x, w4 + i);
    s5 = addPairSums(s5, x, w5 + i);
  }
  // The last 8 weights are trained here, before the reduction below reads them for the tail's
  // products; swapping the two would use stale weights.
  if (i < n) {
    for (int j = 0; j < Sets; j++) trainSse2(old + i, wp[j] + i, n - i, p.errors[j]);
  }
  // (The reduction one set at a time: here, with the training's registers
  // taken, the horizontal form costs more than it saves.)
  const __m256i all[6] = {s0, s1, s2, s3, s4, s5};
  for (int j = 0; j < 6; j++) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(all[j]), _mm256_extracti128_si256(all[j], 1));
    if (i < n) {
      __m128i q = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(w[j] + i)));
      s = _mm_add_epi32(s, _mm_srai_epi32(q, 8));
    }
    s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
    sums[j] = _mm_cvtsi128_si32(s);
  }
  if (!Largest) return 0;
  __m128i m = _mm_max_epu16(_mm256_castsi256_si128(big), _mm256_extracti128_si256(big, 1));
  if (i < n) m = _mm_max_epu16(m, _mm_abs_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i))));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
  return _mm_cvtsi128_si32(m) & 0xFFFF;
}

// Shares its name with the pass above and differs in the template arguments: <true> or <false>
// alone selects this dispatcher, while a set count plus the flag selects the pass.
template <bool Largest>
__attribute__((target("avx2"))) int32_t trainThenDotAvx2(const PendingTraining& p, const int16_t* t,
                                                         const int16_t* const* w, int n, int32_t* sums) {
  // One loop can serve both steps only when they have the same length. Otherwise the whole
  // training runs first, followed by a pass with no sets. A default PendingTraining, whose n is 0,
  // also comes this way and trains nothing.
  if (p.n != n) {
    trainSetsAvx2(p.inputs, p.sets, p.count, p.n, p.errors);
    return trainThenDotAvx2<0, Largest>(p, t, w, n, sums);
  }
  switch (p.count) {
    case 1: return trainThenDotAvx2<1, Largest>(p, t, w, n, sums);
    case 2: return trainThenDotAvx2<2, Largest>(p, t, w, n, sums);
    case 3: return trainThenDotAvx2<3, Largest>(p, t, w, n, sums);
    case 4: return trainThenDotAvx2<4, Largest>(p, t, w, n, sums);
    case 5: return trainThenDotAvx2<5, Largest>(p, t, w, n, sums);
    case 6: return trainThenDotAvx2<6, Largest>(p, t, w, n, sums);
    default: return trainThenDotAvx2<0, Largest>(p, t, w, n, sums);
  }
}

int32_t trainThenDot6Sse2(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                          bool largest) {
  // Two separate passes in the order of the scalar form, so the dot products read trained weights
  // even when a set is in both lists.
  trainSetsSse2(p.inputs, p.sets, p.count, p.n, p.errors);
  if (!largest) {
    dotProduct6Sse2(t, w, n, sums);
    return 0;
  }
  return dotProduct6LargestSse2(t, w, n, sums);
}

}  // namespace

__attribute__((target("avx2"))) int32_t trainThenDot6Avx2(const PendingTraining& p, const int16_t* t,
                                                          const int16_t* const* w, int n, int32_t* sums,
                                                          bool largest) {
  // The flag becomes a template argument here, so the inner loop carries no test for the
  // magnitude.
  return largest ? trainThenDotAvx2<true>(p, t, w, n, sums) : trainThenDotAvx2<false>(p, t, w, n, sums);
}

namespace {

// The initializers follow the field order of MixerKernels; the six function types all differ, so a
// swapped pair does not compile. The tables hold only function addresses and are filled before any
// code runs, so a call during static initialization finds them ready.
const MixerKernels kSse2Kernels{dotProductSse2,         trainSse2,     dotProduct6Sse2,
                                dotProduct6LargestSse2, trainSetsSse2, trainThenDot6Sse2};
// trainSetsAvx2 is also the name of a template; the type of the field selects the overload that
// takes the count at run time.
const MixerKernels kAvx2Kernels{dotProductAvx2,         trainAvx2,     dotProduct6Avx2,
                                dotProduct6LargestAvx2, trainSetsAvx2, trainThenDot6Avx2};
// Holding these addresses executes no AVX-512 instruction, so the table can exist on any CPU; only
// calls through it need the check in cpuRuns.
const MixerKernels kAvx512Kernels{dotProductAvx512,         trainAvx512,     dotProduct6Avx512,
                                  dotProduct6LargestAvx512, trainSetsAvx512, trainThenDot6Avx512};

// (The CPU check includes the operating system's saving of the vector
// registers these forms use.)
bool cpuRuns(KernelSet set) {
  switch (set) {
    case KernelSet::kScalar:
    case KernelSet::kSse2: return true;
    case KernelSet::kAvx2: return __builtin_cpu_supports("avx2");
    // Both flags are needed, because the packed 16-bit arithmetic on 512-bit registers belongs to
    // BW and not to F.
    case KernelSet::kAvx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
}

// Does not test the CPU itself: its callers ask cpuRuns first, and calling through a set the CPU
// lacks would raise an illegal instruction.
const MixerKernels* kernelsFor(KernelSet set) {
  switch (set) {
    case KernelSet::kScalar: return &scalarKernels();
    case KernelSet::kSse2: return &kSse2Kernels;
    case KernelSet::kAvx2: return &kAvx2Kernels;
    case KernelSet::kAvx512: return &kAvx512Kernels;
  }
  return nullptr;
}

MixerKernels detectKernels() {
  // Goes from the fastest set down and takes the first that runs, so a new set has to be placed by
  // speed. SSE2 is the fallback and is returned without a test.
  for (KernelSet set : {KernelSet::kAvx512, KernelSet::kAvx2}) {
    if (cpuRuns(set)) return *kernelsFor(set);
  }
  return kSse2Kernels;
}

}  // namespace

#else

// Off x86 these names still have to exist for callers that use them directly, and the scalar code
// gives the same results.
int32_t dotProductSse2(const int16_t* t, const int16_t* w, int n) { return dotProductScalar(t, w, n); }
void trainSse2(const int16_t* t, int16_t* w, int n, int e) { trainScalar(t, w, n, e); }
int32_t dotProductAvx2(const int16_t* t, const int16_t* w, int n) { return dotProductScalar(t, w, n); }
void trainAvx2(const int16_t* t, int16_t* w, int n, int e) { trainScalar(t, w, n, e); }
void dotProduct6Avx2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  dotProduct6Scalar(t, w, n, sums);
}
int32_t dotProduct6LargestAvx2(const int16_t* t, const int16_t* const* w, int n, int32_t* sums) {
  return dotProduct6LargestScalar(t, w, n, sums);
}
void trainSetsAvx2(const int16_t* t, int16_t* const* w, int sets, int n, const int* e) {
  trainSetsScalar(t, w, sets, n, e);
}
int32_t trainThenDot6Avx2(const PendingTraining& p, const int16_t* t, const int16_t* const* w, int n, int32_t* sums,
                          bool largest) {
  return trainThenDot6Scalar(p, t, w, n, sums, largest);
}

namespace {

// With only kScalar accepted, kernelsOf returns nullptr for the other sets, and kernelsFor may
// ignore its argument.
bool cpuRuns(KernelSet set) { return set == KernelSet::kScalar; }

const MixerKernels* kernelsFor(KernelSet) { return &scalarKernels(); }

MixerKernels detectKernels() { return scalarKernels(); }

}  // namespace

#endif

const MixerKernels& scalarKernels() {
  // A local static is built on the first call, so this also works from the initializers of other
  // files.
  static const MixerKernels kernels{dotProductScalar,         trainScalar,     dotProduct6Scalar,
                                    dotProduct6LargestScalar, trainSetsScalar, trainThenDot6Scalar};
  return kernels;
}

const MixerKernels& vectorKernels() {
  // Keeps its own copy of the chosen table, so later calls skip the detection and the returned
  // reference stays valid.
  static const MixerKernels kernels = detectKernels();
  return kernels;
}

// The CPU test comes before the lookup, so a pointer that is not null can be called through;
// callers have to check for null first.
const MixerKernels* kernelsOf(KernelSet set) { return cpuRuns(set) ? kernelsFor(set) : nullptr; }

}  // namespace lumex
