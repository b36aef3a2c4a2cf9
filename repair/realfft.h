#pragma once
// The real DFT the repair's sparse model lives in, forward and back, in
// single precision: a complex FFT of half the length (radix 2, split real
// and imaginary parts, each stage's twiddles in a row of their own so that
// the compiler's vectors run its butterflies) on the even and odd samples
// packed as one complex signal, untangled after.
//
// No scaling either way: inverse(forward(x)) is M times x. Every result is
// the same bits on every processor: the loops are plain float arithmetic,
// without contraction, in a fixed order.
#include "analysis/simdtraits.h"

#include <cstdint>
#include <vector>

class TRealFFT {
public:
  // M a power of 2, at least 8; the level changes the speed only.
  explicit TRealFFT(int32_t m, TSimdLevel level = bestlevel());
  int32_t size() const { return m_; }
  int32_t bins() const { return m_ / 2 + 1; }
  // re[k] + i im[k] := sum over n of x[n] exp(-2 pi i k n / M), k = 0 to M/2.
  void forward(const float* x, float* re, float* im);
  // x[n] := sum over all M bins of X[k] exp(+2 pi i k n / M), the bins above
  // M/2 the conjugates of those below: a real signal. Reads re[0..M/2] and
  // im[0..M/2] (im[0] and im[M/2] taken as 0).
  void inverse(const float* re, const float* im, float* x);

private:
  // The complex FFT of size L = M/2 in place, exponent -.
  void complexfft(float* re, float* im);

  using TStages = void (*)(float* re, float* im, int32_t l, const float* wr, const float* wi);
  static TStages stagesof(TSimdLevel level);

  int32_t m_;
  int32_t l_;
  TStages stages_;
  std::vector<int32_t> bitrev_;
  std::vector<float> twre_, twim_;      // stage by stage: half, half 2 ... L/2 entries
  std::vector<float> untre_, untim_;    // exp(-2 pi i k / M), k = 0 to L
  std::vector<float> are_, aim_;        // work
};
