// The whole-file spectrum of a 74-minute CD-format WAV: calcspectrum against
// the same job written with FFTW (the same block reading, window, two
// real-to-complex transforms per block, power, mean and maximum, dB). The
// file is generated once, deterministically, into the benchmark's working
// folder. Runs alternate; the best of each counts.
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "base/numbers.h"
#include "support/wavbuilder.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int n = 1024;
constexpr int64_t frames = 74LL * 60 * 44100;
using clipscope::pi;
// The test signals are computed in double.
constexpr double pidouble = static_cast<double>(pi);

// Three slowly gliding tones and noise, clipped now and then: music enough
// for a spectrum, the same bytes on every run.
void generate(const std::string& name) {
  std::vector<float> table(4096);
  for (int i = 0; i < 4096; ++i)
    table[i] = static_cast<float>(std::sin(2 * pidouble * i / 4096));
  const uint64_t databytes = static_cast<uint64_t>(frames) * 4;
  const std::string header = testsupport::cdWavHeader(static_cast<uint32_t>(databytes));
  std::ofstream out(name + ".part", std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  uint32_t lcg = 2463534242u;
  uint32_t ph1 = 0, ph2 = 0, ph3 = 0;
  std::vector<char> buf(1 << 22);
  std::size_t fill = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const uint32_t glide = static_cast<uint32_t>((f / 44100) % 600);
    ph1 += 41000000u + glide * 30000u;
    ph2 += 173000000u - glide * 50000u;
    ph3 += 523000000u;
    lcg = lcg * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(lcg) >> 20);
    const float l = 15000 * table[ph1 >> 20] + 7000 * table[ph2 >> 20] + 2000 * table[ph3 >> 20] + noise;
    const float r = 13000 * table[(ph1 + 0x40000000u) >> 20] + 9000 * table[ph2 >> 20] + noise;
    for (float v : {l, r}) {
      const int s = static_cast<int>(std::max(-32768.0f, std::min(32767.0f, v * 1.3f)));
      buf[fill++] = static_cast<char>(s & 0xFF);
      buf[fill++] = static_cast<char>((s >> 8) & 0xFF);
    }
    if (fill == buf.size()) {
      out.write(buf.data(), static_cast<std::streamsize>(fill));
      fill = 0;
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(fill));
  out.close();
  std::filesystem::rename(name + ".part", name);
}

// The peer: the same job with FFTW's real-to-complex transform.
int32_t fftwspectrum(const std::string& name, float* mean, float* max) {
  TWavFormat format;
  readwavheader(name, format);
  TReadFile file(name);
  const int64_t dataend = std::min(format.dataoffset + static_cast<int64_t>(format.datasize), file.size());
  TBufferedReader reader(file, format.dataoffset, dataend);

  std::vector<float> window(n);
  double a = static_cast<double>((pi / n) * 0.5L);
  for (int i = 0; i < n / 2; ++i) {
    const long double s = std::sin(static_cast<long double>(a));
    window[i] = window[n - 1 - i] = static_cast<float>(s * s);
    a += static_cast<double>(pi / n);
  }
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_PATIENT);
  std::fill(mean, mean + n / 2 + 1, 0.0f);
  std::fill(max, max + n / 2 + 1, 0.0f);

  std::vector<int16_t> samples(2 * n, 0);
  std::vector<unsigned char> bytes(2 * n);
  auto next = [&] {
    std::copy(samples.begin() + n, samples.end(), samples.begin());
    const std::size_t values = reader.read(bytes.data(), bytes.size()) / 2;
    for (std::size_t v = 0; v < values; ++v)
      samples[n + v] = les16(bytes.data() + 2 * v);
    std::fill(samples.begin() + n + static_cast<std::ptrdiff_t>(values), samples.end(), int16_t{0});
  };
  auto analyse = [&] {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i)
        in[i] = static_cast<float>(samples[2 * i + c]) * window[i];
      fftwf_execute(plan);
      for (int k = 0; k <= n / 2; ++k) {
        const float p = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        mean[k] += p;
        max[k] = std::max(max[k], p);
      }
    }
  };
  next();
  analyse();
  int32_t blockcount = 2;
  for (int64_t readpos = format.dataoffset; readpos < dataend; readpos += 2 * n) {
    next();
    analyse();
    blockcount += 2;
  }
  const float floorpower = static_cast<float>((524288.0L / (3.0L * pi)) / (n / 2));
  const float logref = static_cast<float>(std::log10(32767.0L * 1024 * 32767.0L * 1024 / (3.0L * pi)));
  for (int k = 0; k <= n / 2; ++k) {
    mean[k] /= static_cast<float>(blockcount);
    mean[k] = static_cast<float>(10.0L * (std::log10(static_cast<long double>(std::max(mean[k], floorpower))) - logref));
    max[k] = static_cast<float>(10.0L * (std::log10(static_cast<long double>(std::max(max[k], floorpower))) - logref));
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  return blockcount;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "bench-data";
  std::filesystem::create_directories(dir);
  const std::string name = dir + "/cd74min.wav";
  std::error_code ec;
  if (std::filesystem::file_size(name, ec) != static_cast<uintmax_t>(44 + frames * 4)) {
    std::printf("generating %s ...\n", name.c_str());
    generate(name);
  }
  // Both jobs read the file from the page cache: read it once first.
  {
    TReadFile f(name);
    TBufferedReader r(f, 0, f.size());
    std::vector<unsigned char> b(1 << 20);
    while (r.read(b.data(), b.size()) > 0) {
    }
  }

  std::vector<float> mean(n / 2 + 1), max(n / 2 + 1), fmean(n / 2 + 1), fmax(n / 2 + 1);
  TNoProgress progress;
  double ours = 1e30, peer = 1e30;
  int32_t blocks = 0, fblocks = 0;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    fblocks = fftwspectrum(name, fmean.data(), fmax.data());
    peer = std::min(peer, seconds(t0));
    t0 = std::chrono::steady_clock::now();
    blocks = calcspectrum(name, mean.data(), max.data(), n, progress).blockcount;
    ours = std::min(ours, seconds(t0));
  }
  float differs = 0;
  for (int k = 0; k <= n / 2; ++k)
    differs = std::max({differs, std::fabs(mean[k] - fmean[k]), std::fabs(max[k] - fmax[k])});

  std::printf("whole-file spectrum, 74-minute CD WAV (%d block spectra), seconds (best of 5)\n", blocks);
  std::printf("  %-24s %7.3f\n", "FFTW job (FFTW_PATIENT)", peer);
  std::printf("  %-24s %7.3f   ratio %.2f  (target <= 1.0)\n", "calcspectrum", ours, ours / peer);
  std::printf("  block spectra %s; largest dB difference %.2g\n", blocks == fblocks ? "agree" : "DIFFER", differs);
  return 0;
}
