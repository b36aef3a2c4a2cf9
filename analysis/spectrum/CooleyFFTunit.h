#pragma once
// Radix-2 decimation-in-frequency FFT of fixed size for real input, in single
// precision. The exponent is +: for real input the result is the conjugate of
// the usual forward transform, so magnitudes and powers are the same. There is
// no 1/N factor. Only the N/2 + 1 bins that a real block does not mirror are
// produced.
//
// Every output is bit for bit what the plain textbook loops give (span halving
// from N/2 to 1, each sum, difference and complex product rounded to single):
// the fast kernels only lay the same butterflies out differently in memory.
#include "analysis/simdtraits.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

struct Complex {
  float re;
  float im;
};

using CArray = std::vector<Complex>;

class ECooleyFFTError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TCooleyFFT {
public:
  // Throws ECooleyFFTError: "size not power of 2", "size below 4" for N of 1
  // or 2 (the twiddle table needs a quarter turn), or "Could not allocate
  // memory for Cooley FFT".
  explicit TCooleyFFT(int32_t n);
  ~TCooleyFFT();
  TCooleyFFT(const TCooleyFFT&) = delete;
  TCooleyFFT& operator=(const TCooleyFFT&) = delete;

  // output[k], k = 0 to N/2, := sum over n of input[n] * exp(+2*pi*i*k*n/N).
  // Reads input[0..N-1]; writes output[0..N/2] and nothing beyond. Throws
  // ECooleyFFTError when input has fewer than N values or output fewer than
  // N/2 + 1 entries: output is never resized.
  void Transform(const std::vector<float>& input, CArray& output);
  // The same on raw storage, bins split into real and imaginary parts:
  // x holds N values, re and im N/2 + 1 each.
  void transform(const float* x, float* re, float* im);

  int32_t stagecount() const { return stagecount_; }
  int32_t fftsize() const { return fftsize_; }
  int32_t halfsize() const { return halfsize_; }
  // twiddle[k] = (cos(2*pi*k/N), sin(2*pi*k/N)), k = 0 to N/2 - 1.
  const CArray& twiddle() const { return twiddle_; }

  // The kernel of a level (supportedlevels()); bestlevel() is in use after
  // construction. Sizes too small for a level's vectors run scalar, which
  // level() then says. Throws ECooleyFFTError for a level this processor
  // cannot run.
  void uselevel(TSimdLevel level);
  TSimdLevel level() const { return level_; }

  // Storage of the kernels: split real and imaginary parts, 64-byte aligned.
  struct TBuffers;

private:
  CArray twiddle_;
  std::unique_ptr<TBuffers> buffers_;
  int32_t stagecount_ = 1;
  int32_t fftsize_ = 0;
  int32_t halfsize_ = 0;
  TSimdLevel level_ = TSimdLevel::scalar;
};
