// Writes the demo recording: about 20 s of music-like stereo material at
// 44100 Hz, 16 bits, with stretches hard-clipped at -27000 and +26000 so that
// every view has something real to show. Deterministic: same bytes every run.
#include "base/numbers.h"
#include "support/wavbuilder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr int rate = 44100;
constexpr int seconds = 20;
constexpr int clipneg = -27000;
constexpr int clippos = 26000;

void put16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// A small linear congruential generator: portable, unlike std:: distributions.
struct Lcg {
  uint32_t state = 12345;
  double next() {  // uniform in [-1, 1)
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// Gain over time: quiet, loud (clipped), medium, loud again.
double gain(double t) {
  if ((t > 5.0 && t < 8.0) || (t > 13.0 && t < 15.5))
    return 2.6;
  return 0.55 + 0.25 * std::sin(t * 0.7);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makedemo OUTPUT.wav\n");
    return 2;
  }
  const double notes[] = {110.0, 146.83, 164.81, 220.0, 196.0, 130.81, 174.61, 246.94};
  const uint32_t frames = static_cast<uint32_t>(rate) * seconds;
  std::vector<unsigned char> out;
  out.reserve(44 + frames * 4);
  const std::string header = testsupport::cdWavHeader(frames * 4, rate);
  out.insert(out.end(), header.begin(), header.end());

  Lcg noise;
  double lowpass[2] = {0, 0};
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int beat = static_cast<int>(t * 2.0);  // a new note every half second
    const double f = notes[beat % 8];
    const double phase = t - beat * 0.5;
    const double envelope = std::exp(-phase * 3.0);
    double tone = 0;
    for (int h = 1; h <= 5; ++h)
      tone += std::sin(2 * pi * f * h * t) / h;
    const double bass = std::sin(2 * pi * notes[(beat / 4) % 8] / 2 * t);
    for (int c = 0; c < 2; ++c) {
      lowpass[c] += 0.2 * (noise.next() - lowpass[c]);
      const double pan = c == 0 ? 1.0 : 0.8;
      const double v = gain(t) * 9000.0 * (envelope * tone * pan + 0.6 * bass + 0.8 * lowpass[c]);
      long s = std::lrint(v);
      if (s < clipneg)
        s = clipneg;
      if (s > clippos)
        s = clippos;
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(s)));
    }
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
