// The repair's real DFT against the transform's definition summed in
// extended precision, and the same bits from every stage code the processor
// may run: at every size whose stages pair up and whose last stage stands
// alone, as the paired stages must give what stage after stage gives.
#include "repair/realfft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr long double pi = 3.141592653589793238462643383279502884L;

std::vector<float> noise(int32_t m, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(m));
  for (float& v : x)
    v = d(gen);
  return x;
}

TEST(RealFFT, ForwardAndInverseMatchTheDefinitionAtEverySize) {
  for (const int32_t m : {8, 16, 32, 64, 128, 256, 4096, 16384}) {
    SCOPED_TRACE(m);
    const std::vector<float> x = noise(m, static_cast<uint32_t>(m));
    TRealFFT fft(m, TSimdLevel::scalar);
    const auto bins = static_cast<std::size_t>(fft.bins());
    std::vector<float> re(bins), im(bins), back(x.size());
    fft.forward(x.data(), re.data(), im.data());
    // Rounding grows with log M; the bound is far below any wrong twiddle,
    // order or untangling, which errs by the signal's own size.
    const double tolerance = 2e-6 * std::sqrt(static_cast<double>(m)) * std::log2(m);
    const std::size_t step = bins > 64 ? bins / 40 | 1 : 1;
    for (std::size_t k = 0; k < bins; k += step) {
      long double sr = 0, si = 0;
      for (int32_t n = 0; n < m; ++n) {
        const long double a = -2.0L * pi * static_cast<long double>(k) * n / m;
        sr += x[static_cast<std::size_t>(n)] * std::cos(a);
        si += x[static_cast<std::size_t>(n)] * std::sin(a);
      }
      EXPECT_NEAR(re[k], static_cast<double>(sr), tolerance) << "bin " << k;
      EXPECT_NEAR(im[k], static_cast<double>(si), tolerance) << "bin " << k;
    }
    fft.inverse(re.data(), im.data(), back.data());
    for (std::size_t n = 0; n < x.size(); ++n)
      ASSERT_NEAR(back[n] / static_cast<float>(m), x[n], 1e-5) << "sample " << n;
  }
}

TEST(RealFFT, GivesTheSameBitsAtEveryLevel) {
  for (const int32_t m : {32, 64, 16384}) {
    SCOPED_TRACE(m);
    const std::vector<float> x = noise(m, 7);
    std::vector<std::vector<float>> results;
    for (const TSimdLevel level : {TSimdLevel::scalar, TSimdLevel::sse2, TSimdLevel::avx2, TSimdLevel::avx512}) {
      if (level > bestlevel())
        continue;  // not this processor's to run
      TRealFFT fft(m, level);
      const auto bins = static_cast<std::size_t>(fft.bins());
      std::vector<float> out(2 * bins + x.size());
      fft.forward(x.data(), out.data(), out.data() + bins);
      fft.inverse(out.data(), out.data() + bins, out.data() + 2 * bins);
      results.push_back(out);
    }
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_EQ(0, std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(float)))
          << "level " << i;
  }
}

} // namespace
