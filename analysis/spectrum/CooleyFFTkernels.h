#pragma once
// Storage and kernels of TCooleyFFT; private to the transform.
#include "analysis/spectrum/CooleyFFTunit.h"

#include <cstddef>
#include <cstdlib>

struct TAlignedFree {
  void operator()(float* p) const { std::free(p); }
};
using TAlignedFloats = std::unique_ptr<float[], TAlignedFree>;

// n floats on a 64-byte boundary; throws std::bad_alloc.
TAlignedFloats allocatefloats(std::size_t n);

// The kernels run the stages in Stockham order: the data after stage s sit at
// position j*G + g, where G = 2^s groups (g = bin mod G) each hold the
// elements j of the textbook layout. The two operands of every butterfly are
// then always N/2 apart, loads are contiguous, and after the last stage
// position k holds bin k: the unscrambling costs nothing.
struct TCooleyFFT::TBuffers {
  int32_t n = 0;
  int32_t half = 0;
  int32_t stages = 0;
  TAlignedFloats twre, twim;  // the twiddle table, split: half entries
  // Rows for the stages whose G = 2, 4, 8 groups are narrower than a vector:
  // lane p multiplies by twiddle[G * (p / G)]. half entries each.
  TAlignedFloats lanere[3], laneim[3];
  // Rows for the second stage of a pair run in one pass, for G = 1 and 4:
  // lane p (below N/4) multiplies by twiddle[2G * (p / G)].
  TAlignedFloats pairre[2], pairim[2];
  TAlignedFloats work1re, work1im, work2re, work2im;  // n entries each
  TAlignedFloats binsre, binsim;  // half + 1 entries: the bins of Transform
};

namespace cooleykernels {

// re and im receive the N/2 + 1 bins; they must not overlap the work buffers.
using TKernelRun = void (*)(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im);

struct TKernels {
  // Floats in one vector of the kernel; sizes below twice that run on the
  // scalar kernel.
  int32_t lanes;
  TKernelRun run;
};

// A level's kernel (CooleyFFTsimd.cpp compiles the stages at each level).
const TKernels& kernels(TSimdLevel level);

// The plain form of the Stockham loops: the scalar level's kernel.
void runscalar(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im);
extern const TKernels scalarkernels;

} // namespace cooleykernels
