#pragma once
// The per-block arithmetic of the spectrum, on the vectors of a level (the
// FFT's, in the calculation). Every lane does the scalar operation, so each
// kernel gives the same bits.
#include "analysis/simdtraits.h"

#include <cstdint>

struct TSpectrumKernels {
  // For n stereo frames of little-endian 16-bit samples:
  // left[i] := single(left sample i) * window[i], right[i] likewise.
  void (*windowframes)(const unsigned char* frames, const float* window, float* left, float* right, int32_t n);
  // For each bin: p := re^2 + im^2 (each square and the sum in single
  // precision); mean := mean + p; max := p where p > max.
  void (*addpower)(const float* re, const float* im, float* mean, float* max, int32_t bins);
};

const TSpectrumKernels& spectrumkernels(TSimdLevel level);
