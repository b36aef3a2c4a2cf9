// One 1024-point transform of a windowed audio block: TCooleyFFT on each
// kernel this processor has, against FFTW's single-precision real-to-complex
// plan of the same size. Rounds alternate between the two; the best round of
// each counts.
#include "analysis/spectrum/CooleyFFTunit.h"
#include "base/numbers.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr int n = 1024;
// Short batches, many rounds, the best batch of each: the machine is shared,
// and a batch that another process interrupted says nothing about either.
constexpr int perround = 2000;
constexpr int rounds = 400;

using clock_type = std::chrono::steady_clock;

template <class F>
double nanosecondsper(F&& f) {
  const auto t0 = clock_type::now();
  for (int i = 0; i < perround; ++i)
    f();
  const auto t1 = clock_type::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / perround;
}

} // namespace

int main() {
  std::vector<float> block(n);
  for (int i = 0; i < n; ++i) {
    const double s = std::nearbyint(12000 * std::sin(2 * pi * 440 * i / 44100.0) +
                                    5000 * std::sin(2 * pi * 3000 * i / 44100.0));
    block[i] = static_cast<float>(s * std::pow(std::sin(pi * (i + 0.5) / n), 2));
  }

  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_PATIENT);
  std::copy(block.begin(), block.end(), in);

  TCooleyFFT fft(n);
  std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
  const std::vector<TSimdLevel> kernels = supportedlevels();
  std::vector<double> best(kernels.size(), 1e30);
  double bestfftw = 1e30;
  volatile float sink = 0;
  for (int r = 0; r < rounds; ++r) {
    bestfftw = std::min(bestfftw, nanosecondsper([&] { fftwf_execute(plan); }));
    sink = sink + out[7][0];
    for (std::size_t k = 0; k < kernels.size(); ++k) {
      fft.uselevel(kernels[k]);
      best[k] = std::min(best[k], nanosecondsper([&] { fft.transform(block.data(), re.data(), im.data()); }));
      sink = sink + re[7];
    }
  }

  std::printf("1024-point real transform, ns per transform (best of %d rounds of %d)\n", rounds, perround);
  std::printf("  %-28s %8.1f\n", "FFTW r2c, FFTW_PATIENT", bestfftw);
  for (std::size_t k = 0; k < kernels.size(); ++k)
    std::printf("  TCooleyFFT %-17s %8.1f   ratio %.2f%s\n", levelname(kernels[k]), best[k], best[k] / bestfftw,
                k + 1 == kernels.size() ? "  (chosen at run time; target <= 1.5)" : "");
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  return 0;
}
