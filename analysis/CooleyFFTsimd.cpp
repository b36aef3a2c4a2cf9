// The vector kernels of TCooleyFFT. Each instruction set gets its own target
// region and namespace, so nothing compiled for AVX leaks into code that runs
// on a plain x86-64; TCooleyFFT picks one at run time. FMA is never enabled:
// a fused multiply-add rounds once where the transform must round twice.
#if defined(__x86_64__)

#include "analysis/CooleyFFTkernels.h"

#include <immintrin.h>
#include <utility>

// ---------------------------------------------------------------- SSE2
namespace cooleysse2 {

struct V {
  using reg = __m128;
  static constexpr int W = 4;
  static reg load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, reg a) { _mm_storeu_ps(p, a); }
  static reg set1(float a) { return _mm_set1_ps(a); }
  static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
  // lo:hi := runs of G lanes taken from s and d in turn.
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static_assert(G == 1 || G == 2);
    if constexpr (G == 1) {
      lo = _mm_unpacklo_ps(s, d);
      hi = _mm_unpackhi_ps(s, d);
    } else {
      lo = _mm_movelh_ps(s, d);
      hi = _mm_movehl_ps(d, s);
    }
  }
};

#include "analysis/CooleyFFTstages.inc"

} // namespace cooleysse2

// ---------------------------------------------------------------- AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace cooleyavx2 {

struct V {
  using reg = __m256;
  static constexpr int W = 8;
  static reg load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, reg a) { _mm256_storeu_ps(p, a); }
  static reg set1(float a) { return _mm256_set1_ps(a); }
  static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
  static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
  static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static_assert(G == 1 || G == 2 || G == 4);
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

#include "analysis/CooleyFFTstages.inc"

} // namespace cooleyavx2
#pragma GCC pop_options

// ---------------------------------------------------------------- AVX-512
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace cooleyavx512 {

// Lane t of the 32 interleaved outputs comes from run t / G: even runs from
// s (index below 16), odd runs from d (index 16 and up).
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
  template <int G>
  static void interleave(reg s, reg d, reg& lo, reg& hi) {
    static constexpr TInterleaveIndex<G> index;
    lo = _mm512_permutex2var_ps(s, _mm512_loadu_si512(index.lane), d);
    hi = _mm512_permutex2var_ps(s, _mm512_loadu_si512(index.lane + 16), d);
  }
};

#include "analysis/CooleyFFTstages.inc"

} // namespace cooleyavx512
#pragma GCC pop_options

namespace cooleykernels {

void runsse2(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) { cooleysse2::run(b, x, re, im); }
void runavx2(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) { cooleyavx2::run(b, x, re, im); }
void runavx512(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) {
  cooleyavx512::run(b, x, re, im);
}

} // namespace cooleykernels

#endif
