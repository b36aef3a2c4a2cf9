// TCooleyFFT against two oracles: the textbook form of the same algorithm
// (every output bit for bit, on every kernel this processor has) and a
// long-double DFT with the same sign convention (values, within rounding).
#include "analysis/spectrum/CooleyFFTunit.h"
#include "fft/plainfft.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

using clipscope::pi;
// The test signals are computed in double.
constexpr double pidouble = static_cast<double>(pi);

struct Block {
  std::string name;
  std::vector<float> x;
};

// Inputs that tell: audio-like windowed 16-bit sound, noise, small integers
// (many exact zeros and signed-zero products), constants, impulses, the
// alternating sequence, full-scale square waves and subnormal values.
std::vector<Block> blocks(int n) {
  std::mt19937 rng(12345u + static_cast<unsigned>(n));
  std::vector<Block> out;
  auto add = [&](const std::string& name, auto f) {
    Block b{name, std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
      b.x[i] = f(i);
    out.push_back(std::move(b));
  };
  std::uniform_real_distribution<float> wide(-32768.0f, 32767.0f);
  std::uniform_int_distribution<int> small(-2, 2);
  std::normal_distribution<double> hiss(0.0, 300.0);
  add("audio", [&](int i) {
    const double t = i / 44100.0;
    double v = 9000 * std::sin(2 * pidouble * 440 * t) + 4000 * std::sin(2 * pidouble * 1234.5 * t + 1) + hiss(rng);
    v = std::nearbyint(std::fmax(-32768.0, std::fmin(32767.0, v)));
    const float w = static_cast<float>(std::pow(std::sin(pidouble * (i + 0.5) / n), 2));
    return static_cast<float>(v) * w;
  });
  add("noise", [&](int) { return wide(rng); });
  add("small integers", [&](int) { return static_cast<float>(small(rng)); });
  add("zero", [](int) { return 0.0f; });
  add("constant", [](int) { return -3.5f; });
  add("impulse at 0", [](int i) { return i == 0 ? 1.0f : 0.0f; });
  add("impulse at 3", [](int i) { return i == 3 ? -32768.0f : 0.0f; });
  add("alternating", [](int i) { return i % 2 ? -1.0f : 1.0f; });
  add("full-scale square", [n](int i) { return i < n / 2 ? 32767.0f : -32768.0f; });
  add("subnormal", [&](int) { return wide(rng) * 1e-43f; });
  return out;
}

std::string describe(const std::string& name, int n, TSimdLevel k) {
  return name + ", N=" + std::to_string(n) + ", kernel " + levelname(k);
}

// ---------------------------------------------------------------- bit identity

TEST(CooleyFFTBits, EveryKernelMatchesTheTextbookLoopsBitForBit) {
  for (int n = 4; n <= 4096; n *= 2) {
    PlainFFT plain(n);
    TCooleyFFT fft(n);
    ASSERT_EQ(0, std::memcmp(plain.twiddle().data(), fft.twiddle().data(), sizeof(Complex) * (n / 2)))
        << "twiddle table, N=" << n;
    for (TSimdLevel k : supportedlevels()) {
      fft.uselevel(k);
      for (const Block& b : blocks(n)) {
        CArray want(n / 2 + 1), got(n / 2 + 1);
        plain.transform(b.x.data(), want.data());
        fft.Transform(b.x, got);
        // A second transform on the same instance must not depend on the first.
        fft.Transform(b.x, got);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof(Complex) * got.size()))
            << describe(b.name, n, k);
      }
    }
  }
}

TEST(CooleyFFTBits, TheFastestKernelIsChosenWhereTheSizeAllowsIt) {
  TCooleyFFT fft(1024);
  EXPECT_EQ(supportedlevels().back(), fft.level());
  TCooleyFFT tiny(4);
  EXPECT_EQ(TSimdLevel::scalar, tiny.level());
}

// A level this processor cannot run (a value no level has, and whatever
// this machine lacks) is the transform's own error, and leaves it as it was.
TEST(CooleyFFTBits, ALevelThisProcessorLacksIsRefused) {
  std::vector<TSimdLevel> lacking{static_cast<TSimdLevel>(7)};
  for (TSimdLevel l : {TSimdLevel::avx2, TSimdLevel::avx512})
    if (!supportslevel(l))
      lacking.push_back(l);
  TCooleyFFT fft(1024);
  for (TSimdLevel l : lacking) {
    EXPECT_THROW(fft.uselevel(l), ECooleyFFTError) << static_cast<int>(l);
    EXPECT_EQ(bestlevel(), fft.level());
  }
}

// ---------------------------------------------------------------- values

TEST(CooleyFFTValues, AgreesWithALongDoubleDFTOfTheSameSign) {
  for (int n = 4; n <= 1024; n *= 2) {
    TCooleyFFT fft(n);
    const int stages = fft.stagecount();
    for (const Block& b : blocks(n)) {
      long double energy = 0;
      for (float v : b.x)
        energy += static_cast<long double>(v) * v;
      // Rounding grows with the number of stages and the size of the input;
      // the worst bin seen is about a fifth of this.
      const long double tolerance = 2.0L * FLT_EPSILON * stages * std::sqrt(energy) + 1e-44L;
      CArray got(n / 2 + 1);
      fft.Transform(b.x, got);
      for (int k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
          const long double a = 2 * pi * ((static_cast<long long>(k) * i) % n) / n;
          re += b.x[i] * std::cos(a);
          im += b.x[i] * std::sin(a);
        }
        const long double err = std::hypot(got[k].re - re, got[k].im - im);
        ASSERT_LE(err, tolerance) << b.name << ", N=" << n << ", bin " << k << ": got (" << got[k].re
                                  << ", " << got[k].im << "), DFT (" << static_cast<double>(re) << ", "
                                  << static_cast<double>(im) << ")";
      }
    }
  }
}

TEST(CooleyFFTValues, SizeOf1024) {
  TCooleyFFT fft(1024);
  EXPECT_EQ(10, fft.stagecount());
  EXPECT_EQ(1024, fft.fftsize());
  EXPECT_EQ(512, fft.halfsize());
  ASSERT_EQ(512u, fft.twiddle().size());
  EXPECT_EQ(1.0f, fft.twiddle()[0].re);
  EXPECT_EQ(0.0f, fft.twiddle()[0].im);
  EXPECT_EQ(0.0f, fft.twiddle()[256].re);
  EXPECT_EQ(1.0f, fft.twiddle()[256].im);
}

TEST(CooleyFFTValues, ConstantBlockHasOnlyADCBinAndNoNormalisation) {
  TCooleyFFT fft(1024);
  CArray out(513);
  fft.Transform(std::vector<float>(1024, 1.0f), out);
  EXPECT_EQ(1024.0f, out[0].re);
  EXPECT_EQ(0.0f, out[0].im);
  for (int k = 1; k <= 512; ++k)
    EXPECT_LT(std::hypot(out[k].re, out[k].im), 1e-3) << "bin " << k;
}

TEST(CooleyFFTValues, CosineAndSineAtBin4ShowThePositiveExponent) {
  const int n = 1024;
  TCooleyFFT fft(n);
  std::vector<float> c(n), s(n);
  for (int i = 0; i < n; ++i) {
    c[i] = static_cast<float>(std::cos(2 * pi * 4 * i / n));
    s[i] = static_cast<float>(std::sin(2 * pi * 4 * i / n));
  }
  CArray oc(n / 2 + 1), os(n / 2 + 1);
  fft.Transform(c, oc);
  fft.Transform(s, os);
  EXPECT_NEAR(512.0, oc[4].re, 1e-3);
  EXPECT_NEAR(0.0, oc[4].im, 1e-3);
  EXPECT_NEAR(0.0, os[4].re, 1e-3);
  EXPECT_NEAR(+512.0, os[4].im, 1e-3);  // the usual forward transform gives -512
}

TEST(CooleyFFTValues, NyquistBinIsTheAlternatingSum) {
  const int n = 1024;
  TCooleyFFT fft(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1000, 1000);
  std::vector<float> x(n);
  double alternating = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = d(rng);
    alternating += i % 2 ? -x[i] : x[i];
  }
  CArray out(n / 2 + 1);
  fft.Transform(x, out);
  EXPECT_NEAR(alternating, out[n / 2].re, 0.05);
  EXPECT_NEAR(0.0, out[n / 2].im, 0.05);
}

// ---------------------------------------------------------------- storage

TEST(CooleyFFTStorage, FillsExactlyHalfPlusOneEntries) {
  TCooleyFFT fft(64);
  std::vector<float> x(64);
  for (int i = 0; i < 64; ++i)
    x[i] = static_cast<float>(i % 7) - 3;
  CArray exact(33, Complex{NAN, NAN});
  fft.Transform(x, exact);
  for (const Complex& c : exact)
    EXPECT_FALSE(std::isnan(c.re) || std::isnan(c.im));

  const Complex sentinel{-12345.0f, 678.0f};
  CArray larger(40, sentinel);
  fft.Transform(x, larger);
  EXPECT_EQ(0, std::memcmp(exact.data(), larger.data(), sizeof(Complex) * 33));
  for (std::size_t k = 33; k < larger.size(); ++k)
    EXPECT_EQ(0, std::memcmp(&sentinel, &larger[k], sizeof(Complex))) << "entry " << k;
}

TEST(CooleyFFTStorage, ShortArraysAreRefusedNotOverrun) {
  TCooleyFFT fft(64);
  CArray out(33);
  EXPECT_THROW(fft.Transform(std::vector<float>(63), out), ECooleyFFTError);
  CArray shortout(32);
  EXPECT_THROW(fft.Transform(std::vector<float>(64), shortout), ECooleyFFTError);
  EXPECT_EQ(32u, shortout.size());
}

TEST(CooleyFFTSizes, SizesTheTransformCannotTakeRaiseECooleyFFTError) {
  const struct {
    int32_t n;
    const char* message;
  } cases[] = {
      {1000, "size not power of 2"}, {1500, "size not power of 2"},    {3, "size not power of 2"},
      {0, "size not power of 2"},    {-4, "size not power of 2"},      {INT32_MIN, "size not power of 2"},
      {INT32_MAX, "size not power of 2"}, {(1 << 30) + 1, "size not power of 2"},
      {1, "size below 4"},           {2, "size below 4"},
  };
  for (const auto& c : cases) {
    try {
      TCooleyFFT fft(c.n);
      ADD_FAILURE() << "N=" << c.n << " was accepted";
    } catch (const ECooleyFFTError& e) {
      EXPECT_STREQ(c.message, e.what()) << "N=" << c.n;
    }
  }
  EXPECT_NO_THROW(TCooleyFFT(4));
}

} // namespace
