#pragma once
// The per-frame arithmetic of the loudness meter, on the vectors of a chosen
// instruction set. Every lane does the scalar operation in the same order,
// so each kernel gives the same bits.
#include "analysis/simdtraits.h"

#include <cstdint>

namespace loudnessfilter {

// The interpolation filter: taps per phase of the four times oversampling.
// Phase 0 is the sample itself; phases 1 to 3 lie a quarter, a half and
// three quarters of a sample after it, `delay` frames behind the newest
// input.
constexpr int taps = 24;
constexpr int pairs = taps / 2;
constexpr int delay = taps / 2;

// Phase 3 is phase 1 mirrored and phase 2 is symmetric, so the filter runs
// on pairs of inputs a = x[n - j], b = x[n - (taps - 1 - j)]:
//   A = sum of sum[j] * (a + b),  B = sum of diff[j] * (a - b),
//   phase 1 = A + B,  phase 3 = A - B,  phase 2 = sum of half[j] * (a + b).
struct TInterpolator {
  float sum[pairs];
  float diff[pairs];
  float half[pairs];
};

// The K-weighting: a high shelf, then a high-pass whose numerator is
// 1, -2, 1; both direct form I, the channels side by side.
struct TKWeighting {
  double b0, b1, b2, a1, a2;  // shelf
  double h1, h2;              // high-pass feedback
};

// Per channel [left, right]: the last two inputs, shelf outputs and
// high-pass outputs.
struct TKState {
  double x1[2], x2[2];
  double y1[2], y2[2];
  double z1[2], z2[2];
};

} // namespace loudnessfilter

struct TLoudnessKernels {
  // left[i], right[i] := the samples of frame i; peak := the largest of
  // peak and every sample magnitude.
  void (*deinterleave)(const unsigned char* frames, int32_t n, float* left, float* right, float& peak);
  // Filters n frames on from state s; sum[c] := sum[c] + each output of
  // channel c squared.
  void (*kweight)(const unsigned char* frames, int32_t n, const loudnessfilter::TKWeighting& k,
                  loudnessfilter::TKState& s, double* sum);
  // For frames 0 to n - 1 of left and right (which hold taps - 1 earlier
  // samples before frame 0): phase p's magnitude, the larger of the two
  // channels, into mp[i]; peak := the largest of peak and all of them.
  void (*oversample)(const float* left, const float* right, int32_t n, const loudnessfilter::TInterpolator& f,
                     float* m1, float* m2, float* m3, float& peak);
};

const TLoudnessKernels& loudnesskernels(TSimdLevel level);
