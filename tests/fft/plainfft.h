#pragma once
// The oracle of TCooleyFFT's bits.
#include "analysis/spectrum/CooleyFFTunit.h"
#include "base/numbers.h"

#include <cmath>
#include <utility>

// The decimation-in-frequency transform exactly as written in textbooks: in
// place indexing (span b halving each stage), two buffers used alternately,
// twiddles from a quarter of the cosines, bit-reversed unscrambling.
class PlainFFT {
  static constexpr long double pi = clipscope::pi;

public:
  explicit PlainFFT(int n) : half_(n / 2), twiddle_(n / 2), work1_(n), work2_(n) {
    while ((1 << stages_) < n)
      ++stages_;
    twiddle_[0] = {1, 0};
    for (int k = 1; k <= n / 4 - 1; ++k) {
      const float c = static_cast<float>(std::cos((k * 2.0L) * pi / n));
      twiddle_[k].re = c;
      twiddle_[n / 2 - k].re = -c;
      twiddle_[n / 4 - k].im = c;
      twiddle_[n / 4 + k].im = c;
    }
    twiddle_[n / 4] = {0, 1};
  }

  const CArray& twiddle() const { return twiddle_; }

  void transform(const float* x, Complex* out) {
    int b = half_;
    for (int j = 0; j < b; ++j) {
      work1_[j] = {x[j] + x[j + b], 0};
      const float d = x[j] - x[j + b];
      work1_[j + b] = {twiddle_[j].re * d, twiddle_[j].im * d};
    }
    Complex* src = work1_.data();
    Complex* dst = work2_.data();
    for (int s = 2; s <= stages_; ++s) {
      b = 1 << (stages_ - s);
      for (int g = 0; g < (1 << (s - 1)); ++g)
        for (int j = 0; j < b; ++j) {
          const int i = 2 * g * b + j;
          dst[i] = {src[i].re + src[i + b].re, src[i].im + src[i + b].im};
          const Complex a{src[i].re - src[i + b].re, src[i].im - src[i + b].im};
          const Complex w = twiddle_[(half_ / b) * j];
          dst[i + b] = {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re};
        }
      std::swap(src, dst);
    }
    for (int k = 0; k <= half_; ++k)
      out[k] = src[bitreverse(k)];
  }

private:
  int bitreverse(int k) const {
    int r = 0;
    for (int t = 0; t < stages_; ++t)
      if (k & (1 << t))
        r |= 1 << (stages_ - 1 - t);
    return r;
  }

  int half_, stages_ = 0;
  CArray twiddle_, work1_, work2_;
};
