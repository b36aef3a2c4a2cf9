// The vector kernels of TCooleyFFT, one per instruction set, each compiled in
// that set's target region; TCooleyFFT picks one at run time.
#if defined(__x86_64__)

#include "analysis/spectrum/CooleyFFTkernels.h"
#include "analysis/simdtraits.h"

#include <utility>

namespace cooleysse2 {
using V = simdsse2::V;
#include "analysis/spectrum/CooleyFFTstages.inc"
} // namespace cooleysse2

CLIPSCOPE_TARGET_AVX2
namespace cooleyavx2 {
using V = simdavx2::V;
#include "analysis/spectrum/CooleyFFTstages.inc"
} // namespace cooleyavx2
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512
namespace cooleyavx512 {
using V = simdavx512::V;
#include "analysis/spectrum/CooleyFFTstages.inc"
} // namespace cooleyavx512
CLIPSCOPE_TARGET_END

namespace cooleykernels {

void runsse2(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) { cooleysse2::run(b, x, re, im); }
void runavx2(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) { cooleyavx2::run(b, x, re, im); }
void runavx512(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) {
  cooleyavx512::run(b, x, re, im);
}

} // namespace cooleykernels

#endif
