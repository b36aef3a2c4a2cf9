#include "repairfiles.h"

#include "support/wavbuilder.h"

#include <cmath>
#include <cstring>

namespace repairtest {

Signal tones(const std::vector<double>& frequencies, const std::vector<double>& amplitudes, double seconds,
             int32_t channels, double rightgain, int32_t rate) {
  Signal s;
  s.channels = channels;
  s.rate = rate;
  const auto n = static_cast<std::size_t>(seconds * s.rate);
  s.samples.resize(n * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0;
    for (std::size_t p = 0; p < frequencies.size(); ++p)
      v += amplitudes[p] * std::sin(2 * M_PI * frequencies[p] * static_cast<double>(i) / s.rate + 0.7 * p);
    // A short fade in, so that the start is no step.
    v *= std::min(1.0, static_cast<double>(i) / 2000.0);
    for (int32_t c = 0; c < channels; ++c)
      s.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = c == 1 ? v * rightgain : v;
  }
  return s;
}

Signal clip(const Signal& s, double low, double high, bool onlyleft) {
  Signal c = s;
  for (std::size_t i = 0; i < c.samples.size(); ++i)
    if (!onlyleft || i % static_cast<std::size_t>(c.channels) == 0)
      c.samples[i] = std::min(high, std::max(low, c.samples[i]));
  return c;
}

std::vector<int32_t> quantise(const Signal& s, int32_t bits) {
  const double full = bits == 24 ? 8388608.0 : 32768.0;
  std::vector<int32_t> q(s.samples.size());
  for (std::size_t i = 0; i < q.size(); ++i)
    q[i] = static_cast<int32_t>(std::min(full - 1, std::max(-full, std::nearbyint(s.samples[i] * full))));
  return q;
}

std::string pcmwav(const std::vector<int32_t>& samples, int32_t channels, int32_t rate, int32_t bits) {
  std::string data;
  for (int32_t v : samples)
    for (int32_t b = 0; b < bits / 8; ++b)
      data += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
  return testsupport::riffWave(
      testsupport::chunk("fmt ", testsupport::fmtBody(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate),
                                                      static_cast<uint16_t>(bits))) +
      testsupport::chunk("data", data));
}

FloatWav readfloatwav(const std::string& bytes) {
  FloatWav w;
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) { return static_cast<int32_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)); };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return w;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    if (at + 8 + size > bytes.size())
      return w;
    if (id == "fmt ") {
      w.format = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = static_cast<int32_t>(u32(at + 12));
      w.bits = u16(at + 22);
      // WAVE_FORMAT_EXTENSIBLE (ffmpeg's for float): the format is the
      // subformat's first two bytes.
      if (w.format == 0xFFFE && size >= 40)
        w.format = u16(at + 8 + 24);
    } else if (id == "data") {
      w.samples.resize(size / 4);
      std::memcpy(w.samples.data(), bytes.data() + at + 8, size - size % 4);
      w.ok = w.format == 3 && w.bits == 32;
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

double sdr(const std::vector<double>& ref, const std::vector<double>& x) {
  double e = 0, r = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    r += ref[i] * ref[i];
    e += (ref[i] - x[i]) * (ref[i] - x[i]);
  }
  return 10 * std::log10(r / e);
}

} // namespace repairtest
