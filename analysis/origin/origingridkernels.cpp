#include "analysis/origin/origingridkernels.h"

#include "analysis/simdtraits.h"

#include <cmath>
#include <type_traits>

namespace gridscalar {
struct D {
  using reg = double;
  static constexpr int W = 1;
  static reg load(const double* p) { return *p; }
  static void store(double* p, reg a) { *p = a; }
  static reg set1(double a) { return a; }
  static reg loadfloats(const float* p) { return static_cast<double>(*p); }
  static reg add(reg a, reg b) { return a + b; }
  static reg sub(reg a, reg b) { return a - b; }
  static reg mul(reg a, reg b) { return a * b; }
  static reg below(reg a, reg t) { return std::fabs(a) < t ? 1.0 : 0.0; }
};
#include "analysis/origin/origingridkernels.inc"
} // namespace gridscalar

#if defined(__x86_64__)
namespace gridsse2 {
using D = simdsse2::D2;
#include "analysis/origin/origingridkernels.inc"
} // namespace gridsse2

CLIPSCOPE_TARGET_AVX2
namespace gridavx2 {
using D = simdavx2::D4;
#include "analysis/origin/origingridkernels.inc"
} // namespace gridavx2
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512
// GCC 12 takes the undefined pass-through operand inside these intrinsics
// for an uninitialised variable.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace gridavx512 {
using D = simdavx512::D8;
#include "analysis/origin/origingridkernels.inc"
} // namespace gridavx512
#pragma GCC diagnostic pop
CLIPSCOPE_TARGET_END
#endif

const TGridKernels& gridkernels(TSimdLevel level) {
  static const TGridKernels scalar{1, gridscalar::sparse};
#if defined(__x86_64__)
  static const TGridKernels sse2{2, gridsse2::sparse};
  static const TGridKernels avx2{4, gridavx2::sparse};
  static const TGridKernels avx512{8, gridavx512::sparse};
  static const TSimdFamily<TGridKernels> family{{&scalar, &sse2, &avx2, &avx512}, false};
#else
  static const TSimdFamily<TGridKernels> family{{&scalar, nullptr, nullptr, nullptr}, false};
#endif
  return simdkernels(family, level);
}
