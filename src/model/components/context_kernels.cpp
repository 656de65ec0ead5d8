#include "model/components/context_kernels.h"

#include <array>
#include <cstring>

#include "coding/numeric.h"
#include "model/components/bit_history.h"

#if defined(__x86_64__) || defined(__i386__)
#define LUMEX_X86 1
#include <immintrin.h>
#else
#define LUMEX_X86 0
#endif

namespace lumex {

namespace {

struct InputPair {
  int16_t first;
  int16_t second;
};

struct StateKind {
  int16_t sign;
  uint16_t row;
};

// Constant tables of the map kernels, built by the compiler from the logit
// table and the bit-history table.
struct MapTables {
  // The last two inputs of a context speak only for deterministic states.
  // By kind (bit 0: the state has seen only ones, its zeroCount is 0; bit 1:
  // only zeros, its oneCount is 0; state 0 is both) and p8 they are
  // (z ? p8 : 0) - (o ? 255 - p8 : 0) and (z ? 255 - p8 : 0) - (o ? p8 : 0).
  InputPair deterministicPairs[4 * 256];
  // Per state: z - o, the factor of st in the input before those two, and
  // the row of its kind in deterministicPairs.
  StateKind stateKinds[256];
  // By q = p >> 4 of a map's probability p: st = logit(q) >> 2, the first
  // state input, and 2 * p8 - 255 with p8 = p >> 8, the checksum input,
  // read as one pair.
  InputPair stretchPairs[4096];
};

constexpr MapTables buildMapTables() {
  MapTables t{};
  for (int n = 0; n < 256; n++) {
    const int z = bitHistoryTable[n].zeroCount == 0;
    const int o = bitHistoryTable[n].oneCount == 0;
    t.stateKinds[n].sign = static_cast<int16_t>(z - o);
    t.stateKinds[n].row = static_cast<uint16_t>(256 * (z + 2 * o));
  }
  constexpr std::array<int16_t, 4096> logits = buildLogitTable();
  for (int q = 0; q < 4096; q++) {
    t.stretchPairs[q].first = static_cast<int16_t>(logits[static_cast<size_t>(q)] >> 2);
    t.stretchPairs[q].second = static_cast<int16_t>(2 * (q >> 4) - 255);
  }
  for (int kind = 0; kind < 4; kind++) {
    const int z = kind & 1, o = kind >> 1;
    for (int p8 = 0; p8 < 256; p8++) {
      InputPair& pair = t.deterministicPairs[256 * kind + p8];
      pair.first = static_cast<int16_t>((z ? p8 : 0) - (o ? 255 - p8 : 0));
      pair.second = static_cast<int16_t>((z ? 255 - p8 : 0) - (o ? p8 : 0));
    }
  }
  return t;
}

constexpr MapTables kMaps = buildMapTables();

template <int Stride>
int mapInputsScalar(const MapJob& job, MapBank bank, int16_t* out) {
  constexpr bool kWithChecksum = Stride == 6;
  int known = 0;
  for (int i = 0; i < job.count; i++) {
    // Unsigned indices: they need no sign extension.
    const uint32_t s = job.states[i];
    uint16_t* const probabilities = bank.probabilities + 256 * i;
    const uint32_t last = bank.lastStates[i];
    const int old = probabilities[last];
    const uint32_t read = probabilities[s];
    const uint32_t trained = static_cast<uint16_t>(old + ((job.target - old) >> job.rateShift));
    bank.lastStates[i] = s;
    probabilities[last] = static_cast<uint16_t>(trained);
    const uint32_t p = s == last ? trained : read;

    const InputPair stretch = kMaps.stretchPairs[p >> 4];
    const int st = stretch.first;
    const StateKind kind = kMaps.stateKinds[s];
    const InputPair deterministic = kMaps.deterministicPairs[kind.row + (p >> 8)];
    int16_t* in = out + Stride * i;
    *in++ = job.runs[i];
    *in++ = static_cast<int16_t>(st);
    if (kWithChecksum) *in++ = stretch.second;
    *in++ = static_cast<int16_t>(kind.sign * st);
    *in++ = deterministic.first;
    *in = deterministic.second;
    known += s > 0;
  }
  return known;
}

}  // namespace

int mapInputs5Scalar(const MapJob& job, MapBank bank, int16_t* out) { return mapInputsScalar<5>(job, bank, out); }
int mapInputs6Scalar(const MapJob& job, MapBank bank, int16_t* out) { return mapInputsScalar<6>(job, bank, out); }

#if LUMEX_X86

namespace {

// Eight contexts per step. Each context's three input words (two inputs
// each) are formed in lanes, then interleaved into the stride-6 layout; a
// stride-5 record is its first five inputs. The maps' writes stay scalar:
// AVX2 has no scatter. Lanes past count work on padding and are not stored.
template <int Stride>
__attribute__((target("avx2,popcnt"))) int mapInputsAvx2(const MapJob& job, MapBank bank, int16_t* out) {
  constexpr bool kWithChecksum = Stride == 6;
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i laneBase = _mm256_setr_epi32(0, 256, 512, 768, 1024, 1280, 1536, 1792);
  const __m256i target = _mm256_set1_epi32(job.target);
  const __m128i shift = _mm_cvtsi32_si128(job.rateShift);
  const int* const probabilities = reinterpret_cast<const int*>(bank.probabilities);
  const int* const stretchPairs = reinterpret_cast<const int*>(kMaps.stretchPairs);
  const int* const stateKinds = reinterpret_cast<const int*>(kMaps.stateKinds);
  const int* const deterministicPairs = reinterpret_cast<const int*>(kMaps.deterministicPairs);
  alignas(32) uint32_t entries[8];
  alignas(32) uint32_t trainedValues[8];
  alignas(32) int32_t records[24];
  int known = 0;
  for (int i = 0; i < job.count; i += 8) {
    const int lanes = job.count - i < 8 ? job.count - i : 8;
    const __m256i s = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(job.states + i)));
    uint32_t* const lastStates = bank.lastStates + i;
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lastStates));
    const __m256i base = _mm256_add_epi32(laneBase, _mm256_set1_epi32(256 * i));
    const __m256i lastEntry = _mm256_add_epi32(base, last);
    const __m256i old = _mm256_and_si256(_mm256_i32gather_epi32(probabilities, lastEntry, 2), low16);
    const __m256i read =
        _mm256_and_si256(_mm256_i32gather_epi32(probabilities, _mm256_add_epi32(base, s), 2), low16);
    const __m256i trained =
        _mm256_and_si256(_mm256_add_epi32(old, _mm256_sra_epi32(_mm256_sub_epi32(target, old), shift)), low16);
    const __m256i p = _mm256_blendv_epi8(read, trained, _mm256_cmpeq_epi32(s, last));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lastStates), s);
    _mm256_store_si256(reinterpret_cast<__m256i*>(entries), lastEntry);
    _mm256_store_si256(reinterpret_cast<__m256i*>(trainedValues), trained);
    for (int j = 0; j < lanes; j++) bank.probabilities[entries[j]] = static_cast<uint16_t>(trainedValues[j]);

    const __m256i stretch = _mm256_i32gather_epi32(stretchPairs, _mm256_srli_epi32(p, 4), 4);
    const __m256i kind = _mm256_i32gather_epi32(stateKinds, s, 4);
    const __m256i row = _mm256_add_epi32(_mm256_srli_epi32(kind, 16), _mm256_srli_epi32(p, 8));
    const __m256i deterministic = _mm256_i32gather_epi32(deterministicPairs, row, 4);
    // The low halves: sign * st.
    const __m256i signedStretch = _mm256_mullo_epi16(kind, stretch);
    const __m256i run = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job.runs + i)));
    const __m256i a = _mm256_or_si256(_mm256_and_si256(run, low16), _mm256_slli_epi32(stretch, 16));
    __m256i b, c;
    if (kWithChecksum) {
      b = _mm256_or_si256(_mm256_srli_epi32(stretch, 16), _mm256_slli_epi32(signedStretch, 16));
      c = deterministic;
    } else {
      b = _mm256_or_si256(_mm256_and_si256(signedStretch, low16), _mm256_slli_epi32(deterministic, 16));
      c = _mm256_srli_epi32(deterministic, 16);
    }
    const int nonzero = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(s, _mm256_setzero_si256())));
    known += __builtin_popcount(static_cast<unsigned>(nonzero) & ((1u << lanes) - 1u));

    // Records a0 b0 c0 a1 b1 c1 ... as three vectors of eight words.
    const __m256i r0 = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2)),
                           _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 2)), 0x92),
        _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 1, 1)), 0x24);
    const __m256i r1 = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(2, 2, 2, 3, 3, 3, 4, 4)),
                           _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(3, 3, 3, 3, 4, 4, 4, 5)), 0x92),
        _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(3, 3, 3, 3, 3, 4, 4, 4)), 0x24);
    const __m256i r2 = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(5, 5, 5, 6, 6, 6, 7, 7)),
                           _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(5, 5, 5, 5, 6, 6, 6, 7)), 0x92),
        _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(6, 6, 6, 6, 6, 7, 7, 7)), 0x24);
    int16_t* const in = out + Stride * i;
    if (kWithChecksum && lanes == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in), r0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in + 16), r1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in + 32), r2);
    } else if (kWithChecksum) {
      // The first 3 * lanes words.
      const __m256i words = _mm256_set1_epi32(3 * lanes);
      const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
      const __m256i eight = _mm256_set1_epi32(8);
      int* const to = reinterpret_cast<int*>(in);
      _mm256_maskstore_epi32(to, _mm256_cmpgt_epi32(words, index), r0);
      _mm256_maskstore_epi32(to + 8, _mm256_cmpgt_epi32(words, _mm256_add_epi32(index, eight)), r1);
      _mm256_maskstore_epi32(to + 16, _mm256_cmpgt_epi32(words, _mm256_add_epi32(index, _mm256_add_epi32(eight, eight))), r2);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(records), r0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(records + 8), r1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(records + 16), r2);
      for (int j = 0; j < lanes; j++) std::memcpy(in + Stride * j, records + 3 * j, 2 * Stride);
    }
  }
  return known;
}

}  // namespace

int mapInputs5Avx2(const MapJob& job, MapBank bank, int16_t* out) { return mapInputsAvx2<5>(job, bank, out); }
int mapInputs6Avx2(const MapJob& job, MapBank bank, int16_t* out) { return mapInputsAvx2<6>(job, bank, out); }

bool tableKernelsHaveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return avx2;
}

#else

int mapInputs5Avx2(const MapJob& job, MapBank bank, int16_t* out) { return mapInputs5Scalar(job, bank, out); }
int mapInputs6Avx2(const MapJob& job, MapBank bank, int16_t* out) { return mapInputs6Scalar(job, bank, out); }
bool tableKernelsHaveAvx2() { return false; }

#endif

}  // namespace lumex
