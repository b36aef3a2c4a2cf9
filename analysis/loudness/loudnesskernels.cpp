#include "analysis/loudness/loudnesskernels.h"

#include "analysis/simdtraits.h"
#include "audio/readfile.h"

namespace loudnessscalar {
struct V {
  using reg = float;
  static constexpr int W = 1;
  static reg load(const float* p) { return *p; }
  static void store(float* p, reg a) { *p = a; }
  static reg set1(float a) { return a; }
  static reg add(reg a, reg b) { return a + b; }
  static reg sub(reg a, reg b) { return a - b; }
  static reg mul(reg a, reg b) { return a * b; }
  static reg max(reg a, reg b) { return a > b ? a : b; }
  static void frames(const unsigned char* p, reg& left, reg& right) {
    left = static_cast<float>(les16(p));
    right = static_cast<float>(les16(p + 2));
  }
};
// The two channels as two plain doubles.
struct B {
  struct reg {
    double l, r;
  };
  static reg load(const double* p) { return {p[0], p[1]}; }
  static void store(double* p, reg a) {
    p[0] = a.l;
    p[1] = a.r;
  }
  static reg set1(double a) { return {a, a}; }
  static reg add(reg a, reg b) { return {a.l + b.l, a.r + b.r}; }
  static reg sub(reg a, reg b) { return {a.l - b.l, a.r - b.r}; }
  static reg mul(reg a, reg b) { return {a.l * b.l, a.r * b.r}; }
  static reg frame(const unsigned char* p) { return {static_cast<double>(les16(p)), static_cast<double>(les16(p + 2))}; }
};
#include "analysis/loudness/loudnesskernels.inc"
} // namespace loudnessscalar

#if defined(__x86_64__)
namespace loudnesssse2 {
using V = simdsse2::V;
using B = simdsse2::D2;
#include "analysis/loudness/loudnesskernels.inc"
} // namespace loudnesssse2

CLIPSCOPE_TARGET_AVX2
namespace loudnessavx2 {
using V = simdavx2::V;
using B = simdsse2::D2;
#include "analysis/loudness/loudnesskernels.inc"
} // namespace loudnessavx2
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512
// GCC 12 takes the undefined pass-through operand inside these intrinsics
// for an uninitialised variable.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace loudnessavx512 {
using V = simdavx512::V;
using B = simdsse2::D2;
#include "analysis/loudness/loudnesskernels.inc"
} // namespace loudnessavx512
#pragma GCC diagnostic pop
CLIPSCOPE_TARGET_END
#endif

const TLoudnessKernels& loudnesskernels(TSimdLevel level) {
  static const TLoudnessKernels scalar{loudnessscalar::deinterleave, loudnessscalar::kweight,
                                       loudnessscalar::oversample};
#if defined(__x86_64__)
  static const TLoudnessKernels sse2{loudnesssse2::deinterleave, loudnesssse2::kweight, loudnesssse2::oversample};
  static const TLoudnessKernels avx2{loudnessavx2::deinterleave, loudnessavx2::kweight, loudnessavx2::oversample};
  static const TLoudnessKernels avx512{loudnessavx512::deinterleave, loudnessavx512::kweight,
                                       loudnessavx512::oversample};
  switch (level) {
  case TSimdLevel::scalar:
    return scalar;
  case TSimdLevel::sse2:
    return sse2;
  case TSimdLevel::avx2:
    return avx2;
  case TSimdLevel::avx512:
    return avx512;
  }
#else
  (void)level;
#endif
  return scalar;
}
