#pragma once
// The grid search's MDCTs, several frames at once: each lane of a vector
// holds one frame (another offset, excerpt or frame of the search), so every
// lane does the scalar operations of TDctIV in the same order and each
// instruction set gives the same bits. The search makes thousands of these
// transforms a file, whatever its length: their speed is its cost.
#include "analysis/simdtraits.h"

#include <cstdint>
#include <vector>

// The tables of a DCT-IV of length n through a complex FFT of n / 2 points
// (see TDctIV): the twists before and after, the digit reversal of the
// input, and each stage's twiddles side by side.
struct TDctPlan {
  struct TStage {
    int32_t radix, span;  // butterflies over spans of `span` points
    std::vector<double> wr, wi, w2r, w2i;  // exp(-2 pi i k / (span radix)) and its square
  };
  int32_t n = 0, m = 0;
  std::vector<double> prer, prei, postr, posti;
  std::vector<int32_t> reverse;
  std::vector<int32_t> source;  // source[reverse[j]] = j
  std::vector<TStage> stages;
};

struct TGridKernels {
  // Frames one call transforms: one a lane.
  int32_t lanes;
  // For every lane l: the MDCT of the 2 n samples from x[l] with `window`
  // (2 n values), and into zeros[l] the number of its lines from `from` to
  // before `to` whose magnitude is below `threshold`. `work` holds 2 n * lanes doubles.
  // `coefficients`, when given, gets the lines, n * lanes of them, lane l of
  // line k at k * lanes + l.
  void (*sparse)(const TDctPlan& plan, const double* window, const float* const* x, double threshold, int32_t from, int32_t to,
                 double* work, int64_t* zeros, double* coefficients);
};

const TGridKernels& gridkernels(TSimdLevel level);
