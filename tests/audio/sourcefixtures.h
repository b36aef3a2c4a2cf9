#pragma once
// Material for the frame-source tests: one 16-bit stereo signal, and the same
// signal widened to 24 or 32 bits with noise below the top 16 bits, narrowed
// to 8 bits, or reduced to one channel, as PCM bytes and WAV files. A reader
// that converts correctly delivers exactly the 16-bit frames from every wide
// form.
#include "audio/framesource.h"
#include "base/numbers.h"
#include "support/wavbuilder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace sourcefixtures {

// Music-like material: two tones, noise, full-scale peaks both ways (so the
// most negative values meet the shift), and a quiet stretch of small
// negative values, where rounding towards minus infinity shows.
inline std::vector<int16_t> signal16(int64_t frames) {
  std::vector<int16_t> out(static_cast<std::size_t>(2 * frames));
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>(seed >> 20) - 2048;
  };
  const double pi = static_cast<double>(clipscope::pi);  // the samples are computed in double
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    double l = 26000.0 * std::sin(2 * pi * 220.0 * t) + 9000.0 * std::sin(2 * pi * 1370.0 * t);
    double r = 24000.0 * std::sin(2 * pi * 330.0 * t + 1.0) + 9000.0 * std::sin(2 * pi * 2900.0 * t);
    if (i % 20000 < 2000) {  // quiet
      l /= 2000.0;
      r /= 2000.0;
    }
    const auto clip = [](double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); };
    out[static_cast<std::size_t>(2 * i)] = clip(l + noise());
    out[static_cast<std::size_t>(2 * i + 1)] = clip(r + noise());
  }
  return out;
}

// Little-endian bytes of each sample widened to `bits` (24 or 32): the 16-bit
// value on top, noise below it, or zeros (a padded 16-bit file).
inline std::string widened(const std::vector<int16_t>& s, int bits, bool noise = true) {
  std::string out;
  uint32_t seed = 777;
  for (int16_t v : s) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t low = noise ? (seed >> 8) & ((1u << (bits - 16)) - 1u) : 0u;
    const uint32_t word = (static_cast<uint32_t>(static_cast<uint16_t>(v)) << (bits - 16)) | low;
    for (int b = 0; b < bits / 8; ++b)
      out.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
  }
  return out;
}

// The left channel only (for mono), and its CD-layout form (both channels equal).
inline std::vector<int16_t> leftonly(const std::vector<int16_t>& s) {
  std::vector<int16_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2)
    out.push_back(s[i]);
  return out;
}
inline std::vector<int16_t> doubled(const std::vector<int16_t>& mono) {
  std::vector<int16_t> out;
  for (int16_t v : mono) {
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

// 8-bit unsigned bytes from the top 8 bits of each sample, and what a reader
// delivers from them: the value centred and shifted left 8.
inline std::string unsigned8(const std::vector<int16_t>& s) {
  std::string out;
  for (int16_t v : s)
    out.push_back(static_cast<char>((v >> 8) + 128));
  return out;
}
inline std::vector<int16_t> from8(const std::vector<int16_t>& s) {
  std::vector<int16_t> out;
  for (int16_t v : s)
    out.push_back(static_cast<int16_t>((v >> 8) * 256));
  return out;
}

// A WAV file: plain PCM (tag 1) or WAVE_FORMAT_EXTENSIBLE with a sub-format
// GUID whose first two bytes are `subtag` (1 PCM, 3 float).
inline std::string wav(const std::string& data, uint16_t channels, uint32_t rate, uint16_t bits,
                       bool extensible = false, uint16_t subtag = 1, uint16_t validbits = 0) {
  using namespace testsupport;
  std::string fmt;
  if (!extensible) {
    fmt = fmtBody(channels, rate, bits);
  } else {
    const std::string guidtail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    fmt = fmtBody(channels, rate, bits, 0xFFFE).substr(0, 16) + le16(22) + le16(validbits ? validbits : bits) +
          le32(channels == 1 ? 0x4u : 0x3u) + le16(subtag) + guidtail;
  }
  return riffWave(chunk("fmt ", fmt) + chunk("data", data));
}

// Everything a source delivers, read in blocks of `block` bytes.
inline std::string readall(TFrameSource& source, std::size_t block = 65536) {
  std::string out;
  std::vector<unsigned char> buf(block);
  for (;;) {
    const std::size_t got = source.read(buf.data(), buf.size());
    if (got == 0)
      break;
    out.append(reinterpret_cast<const char*>(buf.data()), got);
  }
  return out;
}

} // namespace sourcefixtures
