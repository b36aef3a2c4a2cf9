// calcspectrum on byte-built files, against a plain re-statement of the
// arithmetic (file offsets read block by block, the textbook FFT, sums in
// extended precision) that must agree bit for bit, and against known levels.
#include "analysis/spectrum/spectrumcalc.h"
#include "analysis/spectrum/spectrumkernels.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "fft/plainfft.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace testsupport;

namespace {

using clipscope::pi;
// The test signals are computed in double.
constexpr double pidouble = static_cast<double>(pi);
constexpr int N = 1024;

struct Spectra {
  std::vector<float> mean = std::vector<float>(N / 2 + 1, -1.0f);
  std::vector<float> max = std::vector<float>(N / 2 + 1, -1.0f);
  TSpectrumResult result;
};

Spectra spectrumof(const std::string& name, TProgress& progress) {
  Spectra s;
  s.result = calcspectrum(name, s.mean.data(), s.max.data(), N, progress);
  return s;
}

Spectra spectrumof(const std::string& name) {
  TNoProgress none;
  return spectrumof(name, none);
}

// The arithmetic once more, plainly: each block read afresh at its offset
// (only from the data chunk), the window from its formula, the textbook
// transform, the mean summed in extended precision. At most `maxblocks`
// blocks after the lead-in.
Spectra plainspectrum(const std::string& name, int maxblocks = 1 << 30) {
  TWavFormat format;
  readwavheader(name, format);
  const std::string bytes = readFile(name);
  const int64_t dataend = std::min<int64_t>(format.dataoffset + format.datasize, bytes.size());
  auto readinto = [&](int64_t pos, std::size_t n, int16_t* values) {
    const std::size_t got = pos >= dataend ? 0 : static_cast<std::size_t>(std::min<int64_t>(n, dataend - pos));
    for (std::size_t v = 0; v < n / 2; ++v)
      values[v] = v < got / 2 ? les16(reinterpret_cast<const unsigned char*>(bytes.data()) + pos + 2 * v) : 0;
  };

  const float floorpower = static_cast<float>((524288.0L / (3 * pi)) / (N / 2));
  const float logref = static_cast<float>(std::log10((32767.0L * 1024) * (32767.0L * 1024) / (3 * pi)));
  std::vector<float> weights(N / 2);
  double a = static_cast<double>((pi / N) * 0.5L), d = static_cast<double>(pi / N);
  for (int i = 0; i < N / 2; ++i) {
    weights[i] = static_cast<float>(std::sin(static_cast<long double>(a)) * std::sin(static_cast<long double>(a)));
    a = a + d;
  }
  Spectra s;
  std::fill(s.mean.begin(), s.mean.end(), 0.0f);
  std::fill(s.max.begin(), s.max.end(), 0.0f);
  PlainFFT fft(N);
  std::vector<int16_t> samplebuf(2 * N);
  std::vector<float> realblock(N);
  CArray bins(N / 2 + 1);
  auto analyse = [&] {
    for (int channel = 0; channel < 2; ++channel) {
      for (int i = 0; i < N / 2; ++i) {
        realblock[i] = static_cast<float>(samplebuf[2 * i + channel]) * weights[i];
        realblock[N - 1 - i] = static_cast<float>(samplebuf[2 * (N - 1 - i) + channel]) * weights[i];
      }
      fft.transform(realblock.data(), bins.data());
      for (int k = 0; k <= N / 2; ++k) {
        const float p = bins[k].re * bins[k].re + bins[k].im * bins[k].im;
        s.mean[k] = static_cast<float>(static_cast<long double>(s.mean[k]) + p);
        if (p > s.max[k])
          s.max[k] = p;
      }
    }
  };
  std::fill(samplebuf.begin(), samplebuf.end(), int16_t{0});
  readinto(format.dataoffset, 2 * N, samplebuf.data() + N);
  analyse();
  s.result.blockcount = 2;
  for (int64_t readpos = format.dataoffset; readpos < dataend && maxblocks > 0; readpos += 2 * N, --maxblocks) {
    readinto(readpos, 4 * N, samplebuf.data());
    analyse();
    s.result.blockcount += 2;
  }
  auto todb = [&](float x) {
    const float y = x > floorpower ? x : floorpower;
    return static_cast<float>(10.0L * (std::log10(static_cast<long double>(y)) - logref));
  };
  for (int k = 0; k <= N / 2; ++k) {
    s.mean[k] = todb(s.mean[k] / static_cast<float>(s.result.blockcount));
    s.max[k] = todb(s.max[k]);
  }
  return s;
}

void expectsamebits(const Spectra& want, const Spectra& got, const std::string& what) {
  EXPECT_EQ(want.result.blockcount, got.result.blockcount) << what;
  for (int k = 0; k <= N / 2; ++k) {
    EXPECT_EQ(0, std::memcmp(&want.mean[k], &got.mean[k], sizeof(float)))
        << what << ": mean bin " << k << " want " << want.mean[k] << " got " << got.mean[k];
    EXPECT_EQ(0, std::memcmp(&want.max[k], &got.max[k], sizeof(float)))
        << what << ": max bin " << k << " want " << want.max[k] << " got " << got.max[k];
  }
}

// Music-like stereo: two tones, noise, a few clipped stretches.
std::vector<int16_t> music(int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0, 800);
  std::vector<int16_t> v(2 * static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const double t = f / 44100.0;
    const double l = 20000 * std::sin(2 * pidouble * 440 * t) + 9000 * std::sin(2 * pidouble * 3100 * t) + hiss(rng);
    const double r = 15000 * std::sin(2 * pidouble * 660 * t + 0.5) + hiss(rng);
    v[2 * f] = static_cast<int16_t>(std::clamp(std::nearbyint(1.4 * l), -32768.0, 32767.0));
    v[2 * f + 1] = static_cast<int16_t>(std::clamp(std::nearbyint(r), -32768.0, 32767.0));
  }
  return v;
}

float floorlevel() {
  // 10 * log10(floorpower / referencepower) with both held in single precision.
  const float floorpower = static_cast<float>((524288.0L / (3 * pi)) / 512);
  const float logref = static_cast<float>(std::log10((32767.0L * 1024) * (32767.0L * 1024) / (3 * pi)));
  return static_cast<float>(10.0L * (std::log10(static_cast<long double>(floorpower)) - logref));
}

// Records what the loop reports; asks to stop after `stopafter` reports.
class RecordingProgress : public TProgress {
public:
  explicit RecordingProgress(int stopafter = -1) : stopafter_(stopafter) {}
  void start(const std::string& action) override { log.push_back("start:" + action); }
  void nulstelling() override {
    log.push_back("nulstelling");
    stop_ = false;
  }
  void updateinfovalue(float fraction) override {
    fractions.push_back(fraction);
    if (static_cast<int>(fractions.size()) == stopafter_)
      stop_ = true;
  }
  bool breakrequested() const override { return stop_; }
  void setaction(const std::string& action) override { log.push_back("action:" + action); }
  void finish() override { log.push_back("finish"); }

  std::vector<std::string> log;
  std::vector<float> fractions;

private:
  int stopafter_;
  bool stop_ = true;  // only nulstelling clears an old stop request
};

} // namespace

// ---------------------------------------------------------------- arithmetic

TEST(SpectrumArithmetic, AgreesBitForBitWithThePlainLoops) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"music, 40.3 blocks", cdWav(music(20 * N + 333, 1))},
      {"music, odd data size and a trailing byte", riffWave(chunk("fmt ", fmtBody()) +
                                                              chunk("data", samples(music(3 * N + 7, 2)) + "x"))},
      {"shorter than half a block", cdWav(music(300, 3))},
      {"full scale square", cdWav(std::vector<int16_t>(4 * N, -32768))},
  };
  for (const auto& f : files) {
    const std::string name = dir.file("in.wav");
    writeFile(name, f.bytes);
    expectsamebits(plainspectrum(name), spectrumof(name), f.name);
  }
}

TEST(SpectrumArithmetic, EveryKernelWindowsAndSumsLikeTheScalarOne) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> value(-3e7f, 3e7f);
  const int n = 1024 + 13;  // a tail for every vector width
  std::vector<unsigned char> frames(4 * n);
  for (auto& b : frames)
    b = static_cast<unsigned char>(byte(rng));
  std::vector<float> window(n), re(n), im(n), mean0(n), max0(n);
  for (int i = 0; i < n; ++i) {
    window[i] = value(rng) * 1e-7f;
    re[i] = value(rng);
    im[i] = i % 5 ? value(rng) : 0.0f;
    mean0[i] = std::fabs(value(rng));
    max0[i] = i % 3 ? std::fabs(value(rng)) * 1e6f : 0.0f;
  }
  const TSpectrumKernels& scalar = spectrumkernels(TSimdLevel::scalar);
  std::vector<float> wl(n), wr(n), wm(mean0), wx(max0);
  scalar.windowframes(frames.data(), window.data(), wl.data(), wr.data(), n);
  scalar.addpower(re.data(), im.data(), wm.data(), wx.data(), n);
  EXPECT_EQ(static_cast<float>(les16(frames.data() + 4 * 7 + 2)) * window[7], wr[7]);
  for (TSimdLevel k : supportedlevels()) {
    const TSpectrumKernels& kernel = spectrumkernels(k);
    std::vector<float> l(n), r(n), m(mean0), x(max0);
    kernel.windowframes(frames.data(), window.data(), l.data(), r.data(), n);
    kernel.addpower(re.data(), im.data(), m.data(), x.data(), n);
    EXPECT_EQ(0, std::memcmp(wl.data(), l.data(), 4 * n)) << "left, kernel " << static_cast<int>(k);
    EXPECT_EQ(0, std::memcmp(wr.data(), r.data(), 4 * n)) << "right, kernel " << static_cast<int>(k);
    EXPECT_EQ(0, std::memcmp(wm.data(), m.data(), 4 * n)) << "mean, kernel " << static_cast<int>(k);
    EXPECT_EQ(0, std::memcmp(wx.data(), x.data(), 4 * n)) << "max, kernel " << static_cast<int>(k);
  }
}

// ---------------------------------------------------------------- levels

TEST(SpectrumLevels, DigitalSilenceSitsOnTheFloorEverywhere) {
  TempDir dir;
  const std::string name = dir.file("silence.wav");
  writeFile(name, cdWav(std::vector<int16_t>(2 * 5000, 0)));
  const Spectra s = spectrumof(name);
  EXPECT_NEAR(-120.41, floorlevel(), 0.005);
  EXPECT_EQ(floorlevel(), spectrumfloordb(N));
  for (int k = 0; k <= N / 2; ++k) {
    ASSERT_EQ(floorlevel(), s.mean[k]) << "mean bin " << k;
    ASSERT_EQ(floorlevel(), s.max[k]) << "max bin " << k;
  }
}

TEST(SpectrumLevels, FullScaleSineAtBin100PeaksNearMinus2Point3Db) {
  TempDir dir;
  const std::string name = dir.file("sine.wav");
  std::vector<int16_t> v(2 * 8 * N);
  for (int f = 0; f < 8 * N; ++f)
    v[2 * f] = v[2 * f + 1] = static_cast<int16_t>(std::nearbyint(32767 * std::sin(2 * pidouble * 100 * f / N)));
  writeFile(name, cdWav(v));
  const Spectra s = spectrumof(name);
  EXPECT_NEAR(-2.30, s.max[100], 0.01);
  for (int k = 0; k <= N / 2; ++k) {
    if (k != 100) {
      EXPECT_LT(s.max[k], s.max[100]) << "bin " << k;
    }
  }
  EXPECT_LT(s.mean[100], s.max[100]);  // the lead-in and the last block hold less
}

TEST(SpectrumLevels, EmptyDataGivesOneLeadInBlockOfSilence) {
  TempDir dir;
  const std::string name = dir.file("empty.wav");
  writeFile(name, cdWav({}));
  const Spectra s = spectrumof(name);
  EXPECT_EQ(2, s.result.blockcount);
  for (int k = 0; k <= N / 2; ++k)
    ASSERT_EQ(floorlevel(), s.max[k]);
}

// ---------------------------------------------------------------- blocks

TEST(SpectrumBlocks, SixHalfBlocksOfDataGiveEightBlockSpectra) {
  TempDir dir;
  const std::string name = dir.file("six.wav");
  writeFile(name, cdWav(music(3 * N / 2, 4)));  // 2N * 3 bytes
  const Spectra s = spectrumof(name);
  EXPECT_EQ(8, s.result.blockcount);
  EXPECT_FALSE(s.result.cancelled);
}

TEST(SpectrumBlocks, OnlyTheDataChunkIsRead) {
  TempDir dir;
  const std::string plain = dir.file("plain.wav"), tagged = dir.file("tagged.wav");
  const std::string data = samples(music(5 * N + 100, 6));
  const std::string fmt = chunk("fmt ", fmtBody());
  writeFile(plain, riffWave(fmt + chunk("data", data)));
  // A loud tag behind the data, longer than a block.
  writeFile(tagged, riffWave(fmt + chunk("data", data) + chunk("LIST", std::string(6 * N, '\x7f'))));
  const Spectra a = spectrumof(plain);
  expectsamebits(a, spectrumof(tagged), "tag chunk after the data");
  // A data size that claims more than the file has: the file's end counts.
  const std::string lying = dir.file("lying.wav");
  writeFile(lying, riffWave(fmt + chunkHeader("data", 0x7FFFFFF0) + data));
  expectsamebits(a, spectrumof(lying), "data size beyond the end of the file");
}

TEST(SpectrumBlocks, AFileWithoutTwo16BitChannelsStaysAtTheFloor) {
  TempDir dir;
  const std::string mono = dir.file("mono.wav");
  writeFile(mono, riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples(music(2 * N, 7)))));
  const Spectra s = spectrumof(mono);
  EXPECT_EQ(0, s.result.blockcount);
  for (int k = 0; k <= N / 2; ++k) {
    ASSERT_EQ(floorlevel(), s.mean[k]);
    ASSERT_EQ(floorlevel(), s.max[k]);
  }
}

// ---------------------------------------------------------------- progress and cancel

TEST(SpectrumProgress, ReportsEveryBlockAndEndsReady) {
  TempDir dir;
  const std::string name = dir.file("music.wav");
  writeFile(name, cdWav(music(10 * N, 8)));
  RecordingProgress progress;
  const Spectra s = spectrumof(name, progress);
  EXPECT_EQ((std::vector<std::string>{"nulstelling", "start:Calculating spectrum", "action:Calculating spectrum ready"}),
            progress.log);
  ASSERT_EQ(20u, progress.fractions.size());
  EXPECT_EQ(2 + 2 * 20, s.result.blockcount);
  // Offset of each block over the end of the data, before the block advances.
  const double end = 44 + 40.0 * N;
  for (int b = 0; b < 20; ++b)
    EXPECT_EQ(static_cast<float>((44 + 2.0 * N * b) / end), progress.fractions[b]) << "block " << b;
}

TEST(SpectrumProgress, ACancelKeepsTheBlocksReadSoFar) {
  TempDir dir;
  const std::string name = dir.file("music.wav");
  writeFile(name, cdWav(music(10 * N, 9)));
  RecordingProgress progress(3);
  const Spectra s = spectrumof(name, progress);
  EXPECT_TRUE(s.result.cancelled);
  EXPECT_EQ(3u, progress.fractions.size());
  EXPECT_EQ("action:Cancelled", progress.log.back());
  expectsamebits(plainspectrum(name, 3), s, "cancelled after three blocks");
}

TEST(SpectrumErrors, FileAndSizeErrorsReachTheCaller) {
  TempDir dir;
  float mean[N / 2 + 1], max[N / 2 + 1];
  TNoProgress none;
  EXPECT_THROW(calcspectrum(dir.file("gone.wav"), mean, max, N, none), EFileError);
  const std::string name = dir.file("ok.wav");
  writeFile(name, cdWav(music(100, 10)));
  EXPECT_THROW(calcspectrum(name, mean, max, 1000, none), ECooleyFFTError);
  EXPECT_THROW(calcspectrum(name, mean, max, -8, none), ECooleyFFTError);
}
