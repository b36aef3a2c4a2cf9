#include "analysis/spectrum/spectrumkernels.h"

#define CLIPSCOPE_KERNELS_BODY "analysis/spectrum/spectrumkernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TSpectrumKernels
#include "analysis/simdkernels.inc"

const TSpectrumKernels& spectrumkernels(TSimdLevel level) { return simdkernels(simdfamily, level); }
