#pragma once
// The benchmarks' test material: CD-format WAV files of music-like sound,
// generated once into a folder outside the repository and reused.
#include "base/numbers.h"
#include "support/wavbuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace benchmusic {

constexpr uint32_t rate = 44100;

inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Music-like material: a melody of decaying notes with overtones over a bass
// line and a little low-passed noise, under a gain that rises to loud
// passages every 23 s, hard-clipped there at -30000 / +29000. Integer
// arithmetic on a sine table, so every run writes the same bytes. Written
// once, then reused; the name carries the generator's version, and the seed
// of the noise when it is not the first file's.
constexpr uint32_t firstseed = 20240601;
inline std::string makewav(const std::string& dir, int minutes, uint32_t seed = firstseed) {
  const std::string name = dir + "/bench-music" + std::to_string(minutes) + "min-v1" +
                           (seed == firstseed ? std::string() : "-s" + std::to_string(seed)) + ".wav";
  const uint64_t frames = static_cast<uint64_t>(minutes) * 60 * rate;
  const uint64_t datasize = frames * 4;
  std::error_code ec;
  if (std::filesystem::file_size(name, ec) == datasize + 44)
    return name;
  std::printf("writing %s ...\n", name.c_str());
  std::fflush(stdout);
  const std::string part = name + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    std::perror(part.c_str());
    std::exit(2);
  }
  const std::string header = testsupport::cdWavHeader(static_cast<uint32_t>(datasize), rate);
  std::fwrite(header.data(), 1, header.size(), f);

  std::vector<unsigned char> block(1 << 22);
  std::vector<int32_t> sine(4096);  // one period, amplitude 2^14
  const double pi = static_cast<double>(clipscope::pi);  // the table is computed in double
  for (int i = 0; i < 4096; ++i)
    sine[i] = static_cast<int32_t>(std::lround(16384.0 * std::sin(2 * pi * i / 4096)));
  auto wave = [&](uint32_t phase) { return sine[phase >> 20]; };
  const double notes[] = {220.0, 293.66, 329.63, 440.0, 392.0, 261.63, 349.23, 493.88};
  uint32_t phase[4] = {0, 0, 0, 0};  // melody, 2nd and 3rd overtone, bass
  uint32_t state = seed;
  int32_t noise[2] = {0, 0};
  uint64_t done = 0;
  while (done < frames) {
    const uint64_t n = std::min<uint64_t>(block.size() / 4, frames - done);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t frame = done + i;
      const uint64_t beat = frame / (rate / 2);  // a new note every half second
      const uint64_t second = frame / rate;
      const double f = notes[beat % 8];
      const auto step = [](double hz) { return static_cast<uint32_t>(hz / rate * 4294967296.0); };
      phase[0] += step(f);
      phase[1] += step(2 * f);
      phase[2] += step(3 * f);
      phase[3] += step(notes[(beat / 4) % 8] / 4);
      const int32_t decay = static_cast<int32_t>(16 - std::min<uint64_t>(15, (frame % (rate / 2)) / 1400));
      const int32_t tone = (wave(phase[0]) + wave(phase[1]) / 2 + wave(phase[2]) / 3) * decay / 16;
      const int32_t bass = wave(phase[3]);
      // gain in 1/16: 8..15, and 40 for 4 s in every 23 s
      const int32_t gain = second % 23 < 4 ? 40 : 8 + static_cast<int32_t>((second * 7) % 8);
      int32_t out[2];
      for (int c = 0; c < 2; ++c) {
        state = state * 1664525u + 1013904223u;
        noise[c] += ((static_cast<int32_t>(state >> 16) - 32768) / 4 - noise[c]) / 16;
        const int32_t v = (tone * (c == 0 ? 16 : 13) / 16 + bass * 6 / 10 + noise[c]) * gain / 32;
        out[c] = std::clamp(v, -30000, 29000);
      }
      put16(&block[4 * i], static_cast<uint16_t>(out[0] == 0 ? 1 : out[0]));
      put16(&block[4 * i + 2], static_cast<uint16_t>(out[1]));
    }
    std::fwrite(block.data(), 1, n * 4, f);
    done += n;
  }
  if (std::fclose(f) != 0) {
    std::perror(part.c_str());
    std::exit(2);
  }
  std::filesystem::rename(part, name);
  return name;
}


} // namespace benchmusic
