#include "analysis/spectrum/CooleyFFTunit.h"

#include "analysis/spectrum/CooleyFFTkernels.h"
#include "base/numbers.h"

#include <cmath>
#include <new>
#include <utility>

namespace {

using clipscope::pi;

void filltwiddles(CArray& twiddle, int32_t n) {
  // A quarter of the cosines gives the whole half turn: cos is odd about a
  // quarter turn and sin is cos shifted by it. The entries at 0 and at a
  // quarter turn are exact.
  const int32_t half = n / 2;
  const int32_t quarter = n / 4;
  twiddle[0] = {1.0f, 0.0f};
  for (int32_t k = 1; k <= quarter - 1; ++k) {
    const float c = static_cast<float>(std::cos((k * 2.0L) * pi / n));
    twiddle[k].re = c;
    twiddle[half - k].re = -c;
    twiddle[quarter - k].im = c;
    twiddle[quarter + k].im = c;
  }
  twiddle[quarter] = {0.0f, 1.0f};
}

} // namespace

TAlignedFloats allocatefloats(std::size_t n) {
  const std::size_t bytes = ((n * sizeof(float) + 63) / 64) * 64;
  void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
  if (!p)
    throw std::bad_alloc();
  return TAlignedFloats(static_cast<float*>(p));
}

TCooleyFFT::TCooleyFFT(int32_t n) {
  fftsize_ = n;
  halfsize_ = n / 2;
  // ln of zero or a negative size has no value: such a size is no power of 2.
  if (n <= 0)
    throw ECooleyFFTError("size not power of 2");
  stagecount_ = static_cast<int32_t>(std::nearbyint(std::log(static_cast<long double>(n)) * (1.0L / std::log(2.0L))));
  // 64 bits: a size near 2^31 rounds to 31 stages.
  if ((int64_t{1} << stagecount_) != n)
    throw ECooleyFFTError("size not power of 2");
  // For N = 2 the quarter-turn entry would land on entry 0; N = 1 has none.
  if (n < 4)
    throw ECooleyFFTError("size below 4");

  try {
    twiddle_.resize(static_cast<std::size_t>(halfsize_));
    buffers_ = std::make_unique<TBuffers>();
    TBuffers& b = *buffers_;
    b.n = n;
    b.half = halfsize_;
    b.stages = stagecount_;
    const std::size_t half = static_cast<std::size_t>(halfsize_);
    const std::size_t full = static_cast<std::size_t>(n);
    b.twre = allocatefloats(half);
    b.twim = allocatefloats(half);
    for (int r = 0; r < 3; ++r) {
      b.lanere[r] = allocatefloats(half);
      b.laneim[r] = allocatefloats(half);
    }
    for (int r = 0; r < 2; ++r) {
      b.pairre[r] = allocatefloats(half / 2);
      b.pairim[r] = allocatefloats(half / 2);
    }
    b.work1re = allocatefloats(full);
    b.work1im = allocatefloats(full);
    b.work2re = allocatefloats(full);
    b.work2im = allocatefloats(full);
    b.binsre = allocatefloats(half + 1);
    b.binsim = allocatefloats(half + 1);
  } catch (const std::bad_alloc&) {
    throw ECooleyFFTError("Could not allocate memory for Cooley FFT");
  }

  filltwiddles(twiddle_, n);
  TBuffers& b = *buffers_;
  for (int32_t k = 0; k < halfsize_; ++k) {
    b.twre[k] = twiddle_[k].re;
    b.twim[k] = twiddle_[k].im;
  }
  for (int r = 0; r < 3; ++r) {
    const int32_t groups = 2 << r;
    for (int32_t p = 0; p < halfsize_; ++p) {
      const Complex w = twiddle_[groups * (p / groups)];
      b.lanere[r][p] = w.re;
      b.laneim[r][p] = w.im;
    }
  }
  for (int r = 0; r < 2; ++r) {
    const int32_t groups = r == 0 ? 1 : 4;
    for (int32_t p = 0; p < halfsize_ / 2; ++p) {
      const Complex w = twiddle_[2 * groups * (p / groups)];
      b.pairre[r][p] = w.re;
      b.pairim[r][p] = w.im;
    }
  }
  uselevel(bestlevel());
}

TCooleyFFT::~TCooleyFFT() = default;

void TCooleyFFT::uselevel(TSimdLevel level) {
  if (!supportslevel(level))
    throw ECooleyFFTError("FFT kernel not supported by this processor");
  // A vector kernel needs at least two vectors in each half of the block.
  level_ = fftsize_ >= 2 * cooleykernels::kernels(level).lanes ? level : TSimdLevel::scalar;
}

void TCooleyFFT::transform(const float* x, float* re, float* im) {
  cooleykernels::kernels(level_).run(*buffers_, x, re, im);
}

void TCooleyFFT::Transform(const std::vector<float>& input, CArray& output) {
  const std::size_t bins = static_cast<std::size_t>(halfsize_) + 1;
  if (input.size() < static_cast<std::size_t>(fftsize_))
    throw ECooleyFFTError("input shorter than the FFT size");
  if (output.size() < bins)
    throw ECooleyFFTError("output shorter than N/2 + 1");
  TBuffers& b = *buffers_;
  float* re = b.binsre.get();
  float* im = b.binsim.get();
  transform(input.data(), re, im);
  for (std::size_t k = 0; k < bins; ++k)
    output[k] = {re[k], im[k]};
}

namespace cooleykernels {

const TKernels scalarkernels{1, runscalar};

// The plain form of the Stockham loops, for sizes too small for vectors and
// for processors without them.
void runscalar(TCooleyFFT::TBuffers& b, const float* x, float* re, float* im) {
  const int32_t half = b.half;
  const float* twre = b.twre.get();
  const float* twim = b.twim.get();
  float* sre = b.work1re.get();
  float* sim = b.work1im.get();
  float* dre = b.work2re.get();
  float* dim = b.work2im.get();

  // Stage 1: the input is real, so the sums are real and the differences
  // are scaled by the twiddle, not multiplied as complex numbers.
  for (int32_t p = 0; p < half; ++p) {
    const float u = x[p];
    const float v = x[p + half];
    const float d = u - v;
    sre[2 * p] = u + v;
    sim[2 * p] = 0.0f;
    sre[2 * p + 1] = twre[p] * d;
    sim[2 * p + 1] = twim[p] * d;
  }
  for (int32_t groups = 2; groups < half; groups *= 2) {
    for (int32_t p = 0; p < half; ++p) {
      const int32_t j = p / groups;
      const int32_t at = p + j * groups;  // 2*j*groups + (p mod groups)
      const float wr = twre[groups * j];
      const float wi = twim[groups * j];
      const float ar = sre[p] - sre[p + half];
      const float ai = sim[p] - sim[p + half];
      dre[at] = sre[p] + sre[p + half];
      dim[at] = sim[p] + sim[p + half];
      dre[at + groups] = ar * wr - ai * wi;
      dim[at + groups] = ar * wi + ai * wr;
    }
    std::swap(sre, dre);
    std::swap(sim, dim);
  }
  // Last stage: the sums are bins 0 to N/2 - 1; of the differences only the
  // first, bin N/2, is part of the non-redundant half.
  for (int32_t p = 0; p < half; ++p) {
    re[p] = sre[p] + sre[p + half];
    im[p] = sim[p] + sim[p + half];
  }
  const float ar = sre[0] - sre[half];
  const float ai = sim[0] - sim[half];
  re[half] = ar * twre[0] - ai * twim[0];
  im[half] = ar * twim[0] + ai * twre[0];
}

} // namespace cooleykernels
