#include "support/wavbuilder.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string chunkHeader(const std::string& id, uint32_t size) {
  return id.substr(0, 4) + le32(size);
}

std::string chunk(const std::string& id, const std::string& body, bool padOdd) {
  std::string out = chunkHeader(id, static_cast<uint32_t>(body.size())) + body;
  if (padOdd && body.size() % 2 == 1)
    out.push_back('\0');
  return out;
}

std::string fmtBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag, std::size_t extra) {
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) +
         std::string(extra, '\0');
}

std::string riffWave(const std::string& chunks) {
  return riffWave(chunks, static_cast<uint32_t>(chunks.size() + 4));
}

std::string riffWave(const std::string& chunks, uint32_t riffSize) {
  return "RIFF" + le32(riffSize) + "WAVE" + chunks;
}

std::string samples(const std::vector<int16_t>& interleaved) {
  std::string out;
  out.reserve(interleaved.size() * 2);
  for (int16_t s : interleaved)
    out += le16(static_cast<uint16_t>(s));
  return out;
}

std::string frames(const std::vector<std::pair<int16_t, int16_t>>& lr) {
  std::string out;
  out.reserve(lr.size() * 4);
  for (const auto& f : lr)
    out += le16(static_cast<uint16_t>(f.first)) + le16(static_cast<uint16_t>(f.second));
  return out;
}

std::string cdWav(const std::vector<int16_t>& interleaved, uint32_t rate) {
  return riffWave(chunk("fmt ", fmtBody(2, rate)) + chunk("data", samples(interleaved)));
}

std::string cdWavFrames(const std::vector<std::pair<int16_t, int16_t>>& lr, uint32_t rate) {
  return riffWave(chunk("fmt ", fmtBody(2, rate)) + chunk("data", frames(lr)));
}

std::string cdWavHeader(uint32_t databytes, uint32_t rate) {
  return riffWave(chunk("fmt ", fmtBody(2, rate)) + chunkHeader("data", databytes), 36 + databytes);
}

std::vector<Frame> quietframes(int count, const std::map<int, Frame>& set, int16_t fill) {
  std::vector<Frame> f(static_cast<std::size_t>(count), {fill, static_cast<int16_t>(-fill)});
  for (const auto& [frame, lr] : set)
    f[static_cast<std::size_t>(frame)] = lr;
  return f;
}

std::vector<Frame> clippedtone(int n, double amplitude, int limit, double f) {
  std::vector<Frame> out;
  for (int i = 0; i < n; ++i) {
    const double v = amplitude * (std::sin(i * f) + 0.3 * std::sin(i * f * 3.7));
    const int l = std::max(-limit, std::min(limit, static_cast<int>(v)));
    const int r = std::max(-limit, std::min(limit, static_cast<int>(-0.8 * v)));
    out.push_back({static_cast<int16_t>(l), static_cast<int16_t>(r)});
  }
  return out;
}

void denseclipping(std::map<int, Frame>& set, int at, int n) {
  for (int k = 0; k < n; ++k) {
    auto& lr = set.emplace(at + k / 2, Frame{100, -100}).first->second;
    (k % 2 == 0 ? lr.first : lr.second) = 30000;
  }
}

} // namespace testsupport
