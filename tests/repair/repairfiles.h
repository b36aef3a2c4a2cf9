#pragma once
// Test material for the repair: tones and chords as exact sample values,
// clipped as a converter clips, written as WAV files of 16 or 24 bits; the
// repaired copy read back.
#include <cstdint>
#include <string>
#include <vector>

namespace repairtest {

// Samples at full scale 1, interleaved when stereo.
struct Signal {
  int32_t channels = 2;
  int32_t rate = 44100;
  std::vector<double> samples;
  std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// Partials of `amplitudes` at `frequencies` Hz, `seconds` long, the same in
// every channel unless `rightgain` differs.
Signal tones(const std::vector<double>& frequencies, const std::vector<double>& amplitudes, double seconds,
             int32_t channels, double rightgain = 1.0, int32_t rate = 44100);
// Each channel's samples held to [low, high] (channel 1 untouched when
// `onlyleft`).
Signal clip(const Signal& s, double low, double high, bool onlyleft = false);

// Integer samples of `bits` (16 or 24), rounded to nearest.
std::vector<int32_t> quantise(const Signal& s, int32_t bits);
// A PCM WAV file of those samples.
std::string pcmwav(const std::vector<int32_t>& samples, int32_t channels, int32_t rate, int32_t bits);

struct FloatWav {
  bool ok = false;
  int32_t format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<float> samples;
};
FloatWav readfloatwav(const std::string& bytes);

// 20 log10(|ref| / |ref - x|) over all samples.
double sdr(const std::vector<double>& ref, const std::vector<double>& x);

} // namespace repairtest
