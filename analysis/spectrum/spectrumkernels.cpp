#include "analysis/spectrum/spectrumkernels.h"

#include "analysis/simdtraits.h"
#include "audio/readfile.h"

namespace spectrumscalar {
struct V {
  using reg = float;
  static constexpr int W = 1;
  static reg load(const float* p) { return *p; }
  static void store(float* p, reg a) { *p = a; }
  static reg add(reg a, reg b) { return a + b; }
  static reg mul(reg a, reg b) { return a * b; }
  static reg max(reg a, reg b) { return a > b ? a : b; }
  static void frames(const unsigned char* p, reg& left, reg& right) {
    left = static_cast<float>(les16(p));
    right = static_cast<float>(les16(p + 2));
  }
};
#include "analysis/spectrum/spectrumkernels.inc"
} // namespace spectrumscalar

#if defined(__x86_64__)
namespace spectrumsse2 {
using V = simdsse2::V;
#include "analysis/spectrum/spectrumkernels.inc"
} // namespace spectrumsse2

CLIPSCOPE_TARGET_AVX2
namespace spectrumavx2 {
using V = simdavx2::V;
#include "analysis/spectrum/spectrumkernels.inc"
} // namespace spectrumavx2
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512
// GCC 12 takes the undefined pass-through operand inside these intrinsics
// for an uninitialised variable.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace spectrumavx512 {
using V = simdavx512::V;
#include "analysis/spectrum/spectrumkernels.inc"
} // namespace spectrumavx512
#pragma GCC diagnostic pop
CLIPSCOPE_TARGET_END
#endif

const TSpectrumKernels& spectrumkernels(TSimdLevel level) {
  static const TSpectrumKernels scalar{spectrumscalar::windowframes, spectrumscalar::addpower};
#if defined(__x86_64__)
  static const TSpectrumKernels sse2{spectrumsse2::windowframes, spectrumsse2::addpower};
  static const TSpectrumKernels avx2{spectrumavx2::windowframes, spectrumavx2::addpower};
  static const TSpectrumKernels avx512{spectrumavx512::windowframes, spectrumavx512::addpower};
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
