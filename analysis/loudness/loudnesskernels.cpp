#include "analysis/loudness/loudnesskernels.h"

#define CLIPSCOPE_KERNELS_BODY "analysis/loudness/loudnesskernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TLoudnessKernels
#include "analysis/simdkernels.inc"

const TLoudnessKernels& loudnesskernels(TSimdLevel level) { return simdkernels(simdfamily, level); }
