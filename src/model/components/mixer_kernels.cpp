#include "model/components/mixer_kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#define LUMEX_X86 1
#include <immintrin.h>
#else
#define LUMEX_X86 0
#endif

namespace lumex {

namespace {

inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

}  // namespace

// Pairs of 16x16 products summed in 32 bits (the sum of two -32768 squares
// wraps, as the packed multiply-add does), each pair shifted, then summed.
int32_t dotProductScalar(const int16_t* t, const int16_t* w, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i += 2) {
    uint32_t pair = static_cast<uint32_t>(int32_t{t[i]} * w[i]) +
                    static_cast<uint32_t>(int32_t{t[i + 1]} * w[i + 1]);
    sum += static_cast<uint32_t>(static_cast<int32_t>(pair) >> 8);
  }
  return static_cast<int32_t>(sum);
}

// Each weight moves by about input * error / 65536, every step saturating.
void trainScalar(const int16_t* t, int16_t* w, int n, int e) {
  const int32_t e16 = static_cast<int16_t>(e);
  for (int i = 0; i < n; i++) {
    int32_t a = saturate16(2 * int32_t{t[i]});
    int32_t b = (a * e16) >> 16;
    int32_t c = saturate16(b + 1);
    int32_t d = c >> 1;
    w[i] = static_cast<int16_t>(saturate16(w[i] + d));
  }
}

#if LUMEX_X86

int32_t dotProductSse2(const int16_t* t, const int16_t* w, int n) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < n; i += 8) {
    __m128i p = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(w + i)));
    sum = _mm_add_epi32(sum, _mm_srai_epi32(p, 8));
  }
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
    __m256i p = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)));
    sum = _mm256_add_epi32(sum, _mm256_srai_epi32(p, 8));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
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
  if (i < n) trainSse2(t + i, w + i, n - i, e);
}

namespace {

MixerKernels detectKernels() {
  if (__builtin_cpu_supports("avx2")) return {dotProductAvx2, trainAvx2};
  return {dotProductSse2, trainSse2};
}

}  // namespace

#else

int32_t dotProductSse2(const int16_t* t, const int16_t* w, int n) { return dotProductScalar(t, w, n); }
void trainSse2(const int16_t* t, int16_t* w, int n, int e) { trainScalar(t, w, n, e); }
int32_t dotProductAvx2(const int16_t* t, const int16_t* w, int n) { return dotProductScalar(t, w, n); }
void trainAvx2(const int16_t* t, int16_t* w, int n, int e) { trainScalar(t, w, n, e); }

namespace {

MixerKernels detectKernels() { return {dotProductScalar, trainScalar}; }

}  // namespace

#endif

MixerKernels mixerKernels = detectKernels();

void setScalarKernels(bool scalar) {
  mixerKernels = scalar ? MixerKernels{dotProductScalar, trainScalar} : detectKernels();
}

}  // namespace lumex
