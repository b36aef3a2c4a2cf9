// The vector kernels of TCooleyFFT, one per instruction set, each compiled in
// that set's target region; TCooleyFFT picks one at run time. The scalar
// level runs the plain loops of CooleyFFTunit.cpp: the stages need vectors
// of at least two lanes.
#include "analysis/spectrum/CooleyFFTkernels.h"

#include <utility>

#define CLIPSCOPE_KERNELS_BODY "analysis/spectrum/CooleyFFTstages.inc"
#define CLIPSCOPE_KERNELS_TABLE cooleykernels::TKernels
#define CLIPSCOPE_KERNELS_SCALAR cooleykernels::scalarkernels
#include "analysis/simdkernels.inc"

const cooleykernels::TKernels& cooleykernels::kernels(TSimdLevel level) { return simdkernels(simdfamily, level); }
