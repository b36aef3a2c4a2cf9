#pragma once
// The instruction sets the vectorised families (TCooleyFFT, the spectrum,
// the loudness meter, the clipping scans, the counting's notes, the flat-top
// runs, the origin check's grid search) can run on, picked at run time, and
// thin vector types for their kernels. Each instruction set lives in its own
// target region and namespace, so nothing compiled for AVX leaks into code
// that runs on a plain x86-64. FMA is never enabled: a fused multiply-add
// rounds once where our arithmetic must round after the product and again
// after the sum.
//
// A family writes its kernels once, on the types of a level (V floats, LR
// the two channels as doubles side by side, I16 16-bit lanes; simdscalar.h has
// them one lane wide), in a body file that ends in its table of kernels;
// simdkernels.inc compiles that body at every level, each in its target
// region, and simdkernels() below picks a level's table. A new level is a
// TSimdLevel, its types here and its block in simdkernels.inc: no family
// changes.
#include "analysis/simdscalar.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One level for every family: each family's kernels at a level give the same
// bits as its scalar kernel, so the level changes the speed, never a figure.
// A family may run a lower level's body where its own is missing (the
// clipping scans run AVX2 at avx512).
enum class TSimdLevel { scalar, sse2, avx2, avx512 };
constexpr std::size_t simdlevels = 4;

// "scalar", "sse2", "avx2", "avx512": how tests and benchmarks name a level.
inline const char* levelname(TSimdLevel level) {
  switch (level) {
  case TSimdLevel::scalar:
    return "scalar";
  case TSimdLevel::sse2:
    return "sse2";
  case TSimdLevel::avx2:
    return "avx2";
  case TSimdLevel::avx512:
    return "avx512";
  }
  return "?";
}

// The levels this processor runs, slowest first; scalar always.
inline std::vector<TSimdLevel> supportedlevels() {
  std::vector<TSimdLevel> levels{TSimdLevel::scalar};
#if defined(__x86_64__)
  levels.push_back(TSimdLevel::sse2);  // part of every x86-64
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    levels.push_back(TSimdLevel::avx2);
  if (__builtin_cpu_supports("avx512f"))
    levels.push_back(TSimdLevel::avx512);
#endif
  return levels;
}

inline bool supportslevel(TSimdLevel level) {
  for (TSimdLevel l : supportedlevels())
    if (l == level)
      return true;
  return false;
}

// The fastest level this processor runs: what every family takes unless told.
inline TSimdLevel bestlevel() {
  static const TSimdLevel best = supportedlevels().back();
  return best;
}

// Whether the avx512 level may run a body of 16-bit lanes on 512-bit
// registers (AVX-512BW): every AVX-512 processor but the first Xeon Phi has
// them. A family that has such a body runs its AVX2 body at that level
// where this is false.
inline bool avx512hasbytesandwords() {
#if defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// A family's kernels at every level: a table of type K per level, null
// where the level is not built (all but scalar away from x86-64). `words`:
// the avx512 table works on 16-bit lanes and so needs AVX-512BW, and a
// processor without it runs the avx2 table at that level. simdkernels.inc
// makes one (`simdfamily`).
template <class K>
struct TSimdFamily {
  const K* at[simdlevels];
  bool words;
};

// The one chooser: the table of `level` (one of supportedlevels()), or of
// the nearest level below it this family has; `bytesandwords` says whether
// the processor has AVX-512BW.
template <class K>
const K& simdkernels(const TSimdFamily<K>& family, TSimdLevel level, bool bytesandwords) {
  auto l = static_cast<std::size_t>(level);
  if (family.words && level == TSimdLevel::avx512 && !bytesandwords)
    l = static_cast<std::size_t>(TSimdLevel::avx2);
  while (l > 0 && family.at[l] == nullptr)
    --l;
  return *family.at[l];
}

template <class K>
const K& simdkernels(const TSimdFamily<K>& family, TSimdLevel level) {
  return simdkernels(family, level, avx512hasbytesandwords());
}

#if defined(__x86_64__)

// GCC and clang (the fuzz build) open a target region in different words.
#if defined(__clang__)
#define CLIPSCOPE_TARGET_AVX2 \
  _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define CLIPSCOPE_TARGET_AVX512 \
  _Pragma("clang attribute push (__attribute__((target(\"avx512f\"))), apply_to = function)")
#define CLIPSCOPE_TARGET_AVX512BW \
  _Pragma("clang attribute push (__attribute__((target(\"avx512f,avx512bw\"))), apply_to = function)")
#define CLIPSCOPE_TARGET_END _Pragma("clang attribute pop")
#else
#define CLIPSCOPE_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define CLIPSCOPE_TARGET_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define CLIPSCOPE_TARGET_AVX512BW _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw\")")
#define CLIPSCOPE_TARGET_END _Pragma("GCC pop_options")
#endif

#include <cstdint>
#include <immintrin.h>

namespace simdsse2 {

struct V {
  using reg = __m128;
  static constexpr int W = 4;
  static reg load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, reg a) { _mm_storeu_ps(p, a); }
  static reg set1(float a) { return _mm_set1_ps(a); }
  static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
  // a where a > b, else b: the lanes of `if (a > b) b := a`.
  static reg max(reg a, reg b) { return _mm_max_ps(a, b); }
  // W stereo frames of little-endian 16-bit samples to floats per channel.
  static void frames(const unsigned char* p, reg& left, reg& right) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    left = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(f, 16), 16));
    right = _mm_cvtepi32_ps(_mm_srai_epi32(f, 16));
  }
  // lo:hi := runs of G lanes taken from s and d in turn.
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static_assert(G == 1 || G == 2 || G == 4);
    if constexpr (G == 4) {
      lo = s;
      hi = d;
    } else if constexpr (G == 1) {
      lo = _mm_unpacklo_ps(s, d);
      hi = _mm_unpackhi_ps(s, d);
    } else {
      lo = _mm_movelh_ps(s, d);
      hi = _mm_movehl_ps(d, s);
    }
  }
};

// Two doubles: the left and the right channel of one frame. The loudness
// filters feed each output back into the next, so they cannot run along time
// in vectors; they run the two channels side by side instead, the same on
// every kernel.
struct D2 {
  using reg = __m128d;
  static constexpr int W = 2;
  static reg load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, reg a) { _mm_storeu_pd(p, a); }
  static reg set1(double a) { return _mm_set1_pd(a); }
  static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
  static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
  static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
  // One stereo frame of little-endian 16-bit samples: (left, right).
  static reg frame(const unsigned char* p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    const __m128i f = _mm_cvtsi32_si128(v);
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(f, f), 16));
  }
  // 1 in the lanes where |a| < t, else 0: a count that adds up exactly.
  // Two floats, widened (exactly).
  static reg loadfloats(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static reg below(reg a, reg t) {
    const reg magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), a);
    return _mm_and_pd(_mm_cmplt_pd(magnitude, t), _mm_set1_pd(1.0));
  }
};


using LR = D2;

// Sixteen-bit integer lanes, for the clipping scans, the counting's notes
// and the flat-top runs: raw little-endian samples, stereo frames with the
// left samples in the even lanes. `excess` saturates at 0, so a lane of it
// is nonzero exactly where a > b as unsigned numbers; SSE2 has that
// operation but no unsigned 16-bit max or compare. min, max and atleast take
// the lanes as signed samples.
struct I16 {
  using reg = __m128i;
  using mask = __m128i;  // all ones in the lanes it holds
  static constexpr int W = 8;
  static reg load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static reg set1(uint16_t a) { return _mm_set1_epi16(static_cast<short>(a)); }
  static reg zero() { return _mm_setzero_si128(); }
  static reg sub(reg a, reg b) { return _mm_sub_epi16(a, b); }  // wraps
  static reg excess(reg a, reg b) { return _mm_subs_epu16(a, b); }
  static reg bitor_(reg a, reg b) { return _mm_or_si128(a, b); }
  // True when any lane is nonzero.
  static bool any(reg a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) != 0xFFFF; }
  // The OR of every lane: the halves folded onto each other.
  static uint16_t orlanes(reg a) {
    a = _mm_or_si128(a, _mm_srli_si128(a, 8));
    a = _mm_or_si128(a, _mm_srli_si128(a, 4));
    a = _mm_or_si128(a, _mm_srli_si128(a, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(a));
  }
  static reg min(reg a, reg b) { return _mm_min_epi16(a, b); }
  static reg max(reg a, reg b) { return _mm_max_epi16(a, b); }
  static mask same(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
  // The lanes whose magnitude is at least floor (1 to 32767); SSE2 has no
  // magnitude, so two signed comparisons.
  static mask atleast(reg a, int16_t floor) {
    return _mm_or_si128(_mm_cmpgt_epi16(a, _mm_set1_epi16(static_cast<short>(floor - 1))),
                        _mm_cmplt_epi16(a, _mm_set1_epi16(static_cast<short>(1 - floor))));
  }
  static mask nomask() { return _mm_setzero_si128(); }
  static mask both(mask a, mask b) { return _mm_and_si128(a, b); }
  static mask either(mask a, mask b) { return _mm_or_si128(a, b); }
  static bool anyof(mask m) { return _mm_movemask_epi8(m) != 0; }
  // The smallest (largest) lane of each channel: a swap of 64-bit, then of
  // 32-bit halves keeps the channels apart.
  static void lowest(reg m, int32_t out[2]) {
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    channels(_mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))), out);
  }
  static void highest(reg m, int32_t out[2]) {
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    channels(_mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))), out);
  }
  static void channels(reg m, int32_t out[2]) {
    const auto pair = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
    out[0] = static_cast<int16_t>(pair & 0xFFFFu);
    out[1] = static_cast<int16_t>(pair >> 16);
  }
  // The sums of the lanes' squares, per channel, from one signed
  // multiply-add of 16-bit pairs (each 32-bit lane the sum of two squares:
  // at most 2^31, exact as an unsigned bit pattern). Each 64-bit lane is
  // shuffled to (left, left, right, right) of two frames, so that the
  // multiply-add gives the left squares in its low half and the right ones
  // in its high half.
  struct squares {
    reg whole, highs;
  };
  static squares nosquares() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
  static void addsquares(squares& s, reg a) {
    const reg t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const reg m = _mm_madd_epi16(t, t);
    s.whole = _mm_add_epi64(s.whole, m);
    s.highs = _mm_add_epi64(s.highs, _mm_srli_epi64(m, 32));
  }
  static void squaresums(const squares& s, uint64_t out[2]) {
    const reg w = _mm_add_epi64(s.whole, _mm_unpackhi_epi64(s.whole, s.whole));
    const reg h = _mm_add_epi64(s.highs, _mm_unpackhi_epi64(s.highs, s.highs));
    const auto highs = static_cast<uint64_t>(_mm_cvtsi128_si64(h));
    out[0] = lowhalves(static_cast<uint64_t>(_mm_cvtsi128_si64(w)), highs);
    out[1] = highs;
  }
};

} // namespace simdsse2

CLIPSCOPE_TARGET_AVX2
namespace simdavx2 {

struct V {
  using reg = __m256;
  static constexpr int W = 8;
  static reg load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, reg a) { _mm256_storeu_ps(p, a); }
  static reg set1(float a) { return _mm256_set1_ps(a); }
  static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
  static reg max(reg a, reg b) { return _mm256_max_ps(a, b); }
  static void frames(const unsigned char* p, reg& left, reg& right) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    left = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(f, 16), 16));
    right = _mm256_cvtepi32_ps(_mm256_srai_epi32(f, 16));
  }
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static_assert(G == 1 || G == 2 || G == 4 || G == 8);
    if constexpr (G == 8) {
      lo = s;
      hi = d;
      return;
    }
    reg a = s, b = d;
    if constexpr (G == 1) {
      a = _mm256_unpacklo_ps(s, d);  // s0 d0 s1 d1 | s4 d4 s5 d5
      b = _mm256_unpackhi_ps(s, d);  // s2 d2 s3 d3 | s6 d6 s7 d7
    } else if constexpr (G == 2) {
      a = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(s), _mm256_castps_pd(d)));
      b = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(s), _mm256_castps_pd(d)));
    }
    lo = _mm256_permute2f128_ps(a, b, 0x20);
    hi = _mm256_permute2f128_ps(a, b, 0x31);
  }
};


using LR = simdsse2::D2;

struct I16 {
  using reg = __m256i;
  using mask = __m256i;
  static constexpr int W = 16;
  static reg load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static reg set1(uint16_t a) { return _mm256_set1_epi16(static_cast<short>(a)); }
  static reg zero() { return _mm256_setzero_si256(); }
  static reg sub(reg a, reg b) { return _mm256_sub_epi16(a, b); }
  static reg excess(reg a, reg b) { return _mm256_subs_epu16(a, b); }
  static reg bitor_(reg a, reg b) { return _mm256_or_si256(a, b); }
  static bool any(reg a) { return !_mm256_testz_si256(a, a); }
  static uint16_t orlanes(reg a) {
    return simdsse2::I16::orlanes(_mm_or_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  static reg min(reg a, reg b) { return _mm256_min_epi16(a, b); }
  static reg max(reg a, reg b) { return _mm256_max_epi16(a, b); }
  static mask same(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
  // The magnitude of -32768 is 0x8000, which the unsigned maximum takes as
  // 32768.
  static mask atleast(reg a, int16_t floor) {
    const reg magnitude = _mm256_abs_epi16(a);
    return _mm256_cmpeq_epi16(_mm256_max_epu16(magnitude, set1(static_cast<uint16_t>(floor))), magnitude);
  }
  static mask nomask() { return _mm256_setzero_si256(); }
  static mask both(mask a, mask b) { return _mm256_and_si256(a, b); }
  static mask either(mask a, mask b) { return _mm256_or_si256(a, b); }
  static bool anyof(mask m) { return !_mm256_testz_si256(m, m); }
  // The halves folded onto each other, then as SSE2 does.
  static void lowest(reg m, int32_t out[2]) {
    simdsse2::I16::lowest(_mm_min_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)), out);
  }
  static void highest(reg m, int32_t out[2]) {
    simdsse2::I16::highest(_mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)), out);
  }
  // Each 128-bit half is shuffled to four left samples, then four right
  // ones (one byte shuffle, where SSE2 needs two): after the multiply-add
  // its low 64-bit lane holds left squares, its high lane right ones.
  struct squares {
    reg whole, highs;
  };
  static reg apart() {
    return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                            0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  }
  static squares nosquares() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }
  static void addsquares(squares& s, reg a) {
    const reg t = _mm256_shuffle_epi8(a, apart());
    const reg m = _mm256_madd_epi16(t, t);
    s.whole = _mm256_add_epi64(s.whole, m);
    s.highs = _mm256_add_epi64(s.highs, _mm256_srli_epi64(m, 32));
  }
  static void squaresums(const squares& s, uint64_t out[2]) {
    // 64-bit lanes: left, right.
    const __m128i w = _mm_add_epi64(_mm256_castsi256_si128(s.whole), _mm256_extracti128_si256(s.whole, 1));
    const __m128i g = _mm_add_epi64(_mm256_castsi256_si128(s.highs), _mm256_extracti128_si256(s.highs, 1));
    const auto w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(w)), w1 = static_cast<uint64_t>(_mm_extract_epi64(w, 1));
    const auto g0 = static_cast<uint64_t>(_mm_cvtsi128_si64(g)), g1 = static_cast<uint64_t>(_mm_extract_epi64(g, 1));
    out[0] = lowhalves(w0, g0) + g0;
    out[1] = lowhalves(w1, g1) + g1;
  }
};

// Four doubles, for the grid search's transforms: one frame a lane.
struct D4 {
  using reg = __m256d;
  static constexpr int W = 4;
  static reg load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, reg a) { _mm256_storeu_pd(p, a); }
  static reg set1(double a) { return _mm256_set1_pd(a); }
  static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
  static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
  static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
  static reg loadfloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static reg below(reg a, reg t) {
    const reg magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
    return _mm256_and_pd(_mm256_cmp_pd(magnitude, t, _CMP_LT_OQ), _mm256_set1_pd(1.0));
  }
};

} // namespace simdavx2
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512
namespace simdavx512 {

// Lane t of 32 interleaved outputs comes from run t / G: even runs from s
// (index below 16), odd runs from d (index 16 and up).
template <int G>
struct TInterleaveIndex {
  int32_t lane[32];
  constexpr TInterleaveIndex() : lane() {
    for (int t = 0; t < 32; ++t) {
      const int run = t / G;
      lane[t] = (run % 2) * 16 + (run / 2) * G + t % G;
    }
  }
};

struct V {
  using reg = __m512;
  static constexpr int W = 16;
  static reg load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, reg a) { _mm512_storeu_ps(p, a); }
  static reg set1(float a) { return _mm512_set1_ps(a); }
  static reg add(reg a, reg b) { return _mm512_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm512_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm512_mul_ps(a, b); }
  static reg max(reg a, reg b) { return _mm512_max_ps(a, b); }
  static void frames(const unsigned char* p, reg& left, reg& right) {
    const __m512i f = _mm512_loadu_si512(p);
    left = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_slli_epi32(f, 16), 16));
    right = _mm512_cvtepi32_ps(_mm512_srai_epi32(f, 16));
  }
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static constexpr TInterleaveIndex<G> index;
    lo = _mm512_permutex2var_ps(s, _mm512_loadu_si512(index.lane), d);
    hi = _mm512_permutex2var_ps(s, _mm512_loadu_si512(index.lane + 16), d);
  }
};


// No I16 here: 16-bit lanes on 512-bit registers need AVX-512BW, which
// AVX-512F does not promise. It follows, in a region of its own.

// Eight doubles, as simdavx2::D4.
struct D8 {
  using reg = __m512d;
  static constexpr int W = 8;
  static reg load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, reg a) { _mm512_storeu_pd(p, a); }
  static reg set1(double a) { return _mm512_set1_pd(a); }
  static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
  static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
  static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
  static reg loadfloats(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
  static reg below(reg a, reg t) {
    return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(_mm512_abs_pd(a), t, _CMP_LT_OQ), _mm512_set1_pd(1.0));
  }
};

using LR = simdsse2::D2;

} // namespace simdavx512
CLIPSCOPE_TARGET_END

// The families on 16-bit lanes (simdkernels.inc's CLIPSCOPE_KERNELS_WORDS)
// compile their avx512 body in this region, and run the avx2 body at that
// level where the processor lacks AVX-512BW.
CLIPSCOPE_TARGET_AVX512BW
namespace simdavx512 {

struct I16 {
  using reg = __m512i;
  using mask = __mmask32;
  static constexpr int W = 32;
  static reg load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static reg set1(uint16_t a) { return _mm512_set1_epi16(static_cast<short>(a)); }
  static reg zero() { return _mm512_setzero_si512(); }
  static reg sub(reg a, reg b) { return _mm512_sub_epi16(a, b); }
  static reg excess(reg a, reg b) { return _mm512_subs_epu16(a, b); }
  static reg bitor_(reg a, reg b) { return _mm512_or_si512(a, b); }
  static bool any(reg a) { return _mm512_test_epi16_mask(a, a) != 0; }
  static uint16_t orlanes(reg a) {
    return simdavx2::I16::orlanes(_mm256_or_si256(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1)));
  }
  static reg min(reg a, reg b) { return _mm512_min_epi16(a, b); }
  static reg max(reg a, reg b) { return _mm512_max_epi16(a, b); }
  static mask same(reg a, reg b) { return _mm512_cmpeq_epi16_mask(a, b); }
  static mask atleast(reg a, int16_t floor) {
    return _mm512_cmpge_epu16_mask(_mm512_abs_epi16(a), set1(static_cast<uint16_t>(floor)));
  }
  static mask nomask() { return 0; }
  static mask both(mask a, mask b) { return a & b; }
  static mask either(mask a, mask b) { return a | b; }
  static bool anyof(mask m) { return m != 0; }
  // The halves folded onto each other, then as AVX2 does.
  static void lowest(reg m, int32_t out[2]) {
    simdavx2::I16::lowest(_mm512_castsi512_si256(_mm512_min_epi16(m, swappedhalves(m))), out);
  }
  static void highest(reg m, int32_t out[2]) {
    simdavx2::I16::highest(_mm512_castsi512_si256(_mm512_max_epi16(m, swappedhalves(m))), out);
  }
  static reg swappedhalves(reg a) { return _mm512_shuffle_i64x2(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
  // The AVX2 layout in each 128-bit quarter.
  struct squares {
    reg whole, highs;
  };
  static squares nosquares() { return {_mm512_setzero_si512(), _mm512_setzero_si512()}; }
  static void addsquares(squares& s, reg a) {
    const reg apart = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    const reg t = _mm512_shuffle_epi8(a, apart);
    const reg m = _mm512_madd_epi16(t, t);
    s.whole = _mm512_add_epi64(s.whole, m);
    s.highs = _mm512_add_epi64(s.highs, _mm512_srli_epi64(m, 32));
  }
  static void squaresums(const squares& s, uint64_t out[2]) {
    simdavx2::I16::squaresums({_mm512_castsi512_si256(_mm512_add_epi64(s.whole, swappedhalves(s.whole))),
                               _mm512_castsi512_si256(_mm512_add_epi64(s.highs, swappedhalves(s.highs)))},
                              out);
  }
};

} // namespace simdavx512
CLIPSCOPE_TARGET_END

#endif
