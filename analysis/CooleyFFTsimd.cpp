// The vector kernels of TCooleyFFT, one per instruction set, each compiled in
// that set's target region; TCooleyFFT picks one at run time.
#if defined(__x86_64__)

#include "analysis/CooleyFFTkernels.h"
#include "analysis/simdtraits.h"

#include <utility>

namespace cooleysse2 {
using V = simdsse2::V;
#include "analysis/CooleyFFTstages.inc"
} // namespace cooleysse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace cooleyavx2 {
using V = simdavx2::V;
#include "analysis/CooleyFFTstages.inc"
} // namespace cooleyavx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace cooleyavx512 {
using V = simdavx512::V;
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
