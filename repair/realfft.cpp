#include "realfft.h"

#include "base/numbers.h"

#include <cmath>
#include <stdexcept>

// The stages from span 4 on: the loops the vectors run, compiled once for the
// baseline and once for AVX2 (simdtraits.h), the same arithmetic in the same
// order either way.
namespace realfftbase {
#include "realfftstages.inc"
}
#if defined(__x86_64__)
CLIPSCOPE_TARGET_AVX2
namespace realfftavx2 {
#include "realfftstages.inc"
}
CLIPSCOPE_TARGET_END
#endif

TRealFFT::TStages TRealFFT::stagesof(TSimdLevel level) {
#if defined(__x86_64__)
  if (level == TSimdLevel::avx2 || level == TSimdLevel::avx512)
    return realfftavx2::stages;
#endif
  (void)level;
  return realfftbase::stages;
}

TRealFFT::TRealFFT(int32_t m, TSimdLevel level) : m_(m), l_(m / 2), stages_(stagesof(level)) {
  if (m < 8 || (m & (m - 1)) != 0)
    throw std::invalid_argument("real FFT size not a power of 2 of at least 8");
  bitrev_.resize(static_cast<std::size_t>(l_));
  int32_t bits = 0;
  while ((1 << bits) < l_)
    ++bits;
  for (int32_t i = 0; i < l_; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b)
      if (i & (1 << b))
        r |= 1 << (bits - 1 - b);
    bitrev_[static_cast<std::size_t>(i)] = r;
  }
  // Twiddles in extended precision, rounded once.
  for (int32_t half = 1; half < l_; half *= 2)
    for (int32_t j = 0; j < half; ++j) {
      const long double a = -clipscope::pi * static_cast<long double>(j) / static_cast<long double>(half);
      twre_.push_back(static_cast<float>(std::cos(a)));
      twim_.push_back(static_cast<float>(std::sin(a)));
    }
  for (int32_t k = 0; k <= l_; ++k) {
    const long double a = -2.0L * clipscope::pi * static_cast<long double>(k) / static_cast<long double>(m_);
    untre_.push_back(static_cast<float>(std::cos(a)));
    untim_.push_back(static_cast<float>(std::sin(a)));
  }
  are_.resize(static_cast<std::size_t>(l_));
  aim_.resize(static_cast<std::size_t>(l_));
}

void TRealFFT::complexfft(float* re, float* im) {
  // Stages of span 1 and 2 by hand: too short for vectors.
  for (int32_t i = 0; i < l_; i += 2) {
    const float r0 = re[i], i0 = im[i], r1 = re[i + 1], i1 = im[i + 1];
    re[i] = r0 + r1;
    im[i] = i0 + i1;
    re[i + 1] = r0 - r1;
    im[i + 1] = i0 - i1;
  }
  for (int32_t i = 0; i < l_; i += 4) {
    // Twiddles 1 and -i.
    const float r0 = re[i], i0 = im[i], r1 = re[i + 1], i1 = im[i + 1];
    const float r2 = re[i + 2], i2 = im[i + 2], r3 = re[i + 3], i3 = im[i + 3];
    re[i] = r0 + r2;
    im[i] = i0 + i2;
    re[i + 2] = r0 - r2;
    im[i + 2] = i0 - i2;
    re[i + 1] = r1 + i3;
    im[i + 1] = i1 - r3;
    re[i + 3] = r1 - i3;
    im[i + 3] = i1 + r3;
  }
  stages_(re, im, l_, twre_.data() + 3, twim_.data() + 3);
}

void TRealFFT::forward(const float* x, float* re, float* im) {
  float* zr = are_.data();
  float* zi = aim_.data();
  for (int32_t j = 0; j < l_; ++j) {
    const int32_t r = bitrev_[static_cast<std::size_t>(j)];
    zr[r] = x[2 * j];
    zi[r] = x[2 * j + 1];
  }
  complexfft(zr, zi);
  // X[k] = E[k] + W^k O[k], E = (Z[k] + conj Z[L-k]) / 2,
  // O = (Z[k] - conj Z[L-k]) / 2i.
  for (int32_t k = 0; k <= l_; ++k) {
    const int32_t a = k == l_ ? 0 : k;
    const int32_t b = k == 0 ? 0 : l_ - k;
    const float er = 0.5f * (zr[a] + zr[b]);
    const float ei = 0.5f * (zi[a] - zi[b]);
    const float orr = 0.5f * (zi[a] + zi[b]);
    const float oi = -0.5f * (zr[a] - zr[b]);
    re[k] = er + (untre_[static_cast<std::size_t>(k)] * orr - untim_[static_cast<std::size_t>(k)] * oi);
    im[k] = ei + (untre_[static_cast<std::size_t>(k)] * oi + untim_[static_cast<std::size_t>(k)] * orr);
  }
}

void TRealFFT::inverse(const float* re, const float* im, float* x) {
  float* zr = are_.data();
  float* zi = aim_.data();
  // 2 Z[k] = (X[k] + conj X[L-k]) + i W^-k (X[k] - conj X[L-k]), then the
  // inverse as the conjugate of the forward transform of the conjugate.
  for (int32_t k = 0; k < l_; ++k) {
    const float xr = re[k], xi = k == 0 ? 0.0f : im[k];
    const float yr = re[l_ - k], yi = k == 0 ? 0.0f : -im[l_ - k];  // conj X[L-k]
    const float er = xr + yr, ei = xi + yi;
    const float dr = xr - yr, di = xi - yi;
    // W^-k = conj(unt[k])
    const float cr = untre_[static_cast<std::size_t>(k)], ci = -untim_[static_cast<std::size_t>(k)];
    const float orr = cr * dr - ci * di;
    const float oi = cr * di + ci * dr;
    const int32_t r = bitrev_[static_cast<std::size_t>(k)];
    zr[r] = er - oi;
    zi[r] = -(ei + orr);
  }
  complexfft(zr, zi);
  for (int32_t j = 0; j < l_; ++j) {
    x[2 * j] = zr[j];
    x[2 * j + 1] = -zi[j];
  }
}
