#include "analysis/origin/originkernels.h"

#include "analysis/simdtraits.h"
#include "audio/readfile.h"

#define CLIPSCOPE_KERNELS_BODY "analysis/origin/originkernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TOriginKernels
#define CLIPSCOPE_KERNELS_WORDS 1
#include "analysis/simdkernels.inc"

TOrValues orvalues(TSimdLevel level) { return simdkernels(simdfamily, level).orvalues; }
