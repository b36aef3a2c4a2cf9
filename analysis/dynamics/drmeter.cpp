#include "analysis/dynamics/drmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

constexpr double fullscale = 32768.0;

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace

int64_t TDrMeter::blockframes(int32_t samplerate) {
  const int64_t three = 3 * static_cast<int64_t>(std::max(samplerate, 1));
  return (three + 959) / 960 * 960;
}

int32_t TDrMeter::rounded(double exact) { return static_cast<int32_t>(std::nearbyint(exact)); }

TDrMeter::TDrMeter(int32_t samplerate) : blockframes_(blockframes(samplerate)), extremes_(65536, 0) {}

void TDrMeter::add(const unsigned char* frames, std::size_t nframes) {
  const TStretchKernel sums = stretchkernel(true);
  while (nframes > 0) {
    // A stretch at a time (blocks are whole stretches), as the counting's
    // notes hand them over, so that the stretches' extremes are the same.
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(nframes), stretchframes - inblock_ % stretchframes));
    TStretchSums s;
    sums(frames, n, s);
    addstretch(s, static_cast<int64_t>(n));
    frames += 4 * n;
    nframes -= n;
  }
}

void TDrMeter::addstretch(const TStretchSums& s, int64_t frames) {
  for (int c = 0; c < 2; ++c) {
    sumsquares_[c] += static_cast<int64_t>(s.squares[c]);
    // The lowest value, -32768, is the largest magnitude: 32768.
    peak_[c] = std::max({peak_[c], s.high[c], -s.low[c]});
    if (frames > 0) {
      ++extremes_[static_cast<std::size_t>(s.high[c] + 32768)];
      ++extremes_[static_cast<std::size_t>(s.low[c] + 32768)];
    }
  }
  inblock_ += frames;
  if (inblock_ == blockframes_)
    closeblock();
}

void TDrMeter::closeblock() {
  TBlock b;
  for (int c = 0; c < 2; ++c) {
    const double meansquare = static_cast<double>(sumsquares_[c]) / static_cast<double>(inblock_) / (fullscale * fullscale);
    b.rms[c] = std::sqrt(2.0 * meansquare);
    b.peak[c] = peak_[c] / fullscale;
    sumsquares_[c] = 0;
    peak_[c] = 0;
  }
  blocks_.push_back(b);
  inblock_ = 0;
}

TDynamicRange TDrMeter::finish() const {
  // The open block counts too, however short: a copy closes it.
  TDrMeter whole = *this;
  if (whole.inblock_ > 0)
    whole.closeblock();
  const std::vector<TBlock>& blocks = whole.blocks_;
  TDynamicRange out;
  out.blocks = static_cast<int64_t>(blocks.size());
  if (blocks.empty())
    return out;

  double drsum = 0, rmssum = 0, toppeak = 0;
  int sounding = 0;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> rms, peaks;
    double meanrms = 0;
    for (const TBlock& b : blocks) {
      rms.push_back(b.rms[c]);
      peaks.push_back(b.peak[c]);
      meanrms += b.rms[c];
      toppeak = std::max(toppeak, b.peak[c]);
    }
    rmssum += meanrms / static_cast<double>(blocks.size());
    std::sort(rms.begin(), rms.end(), std::greater<double>());
    std::sort(peaks.begin(), peaks.end(), std::greater<double>());
    const std::size_t loudest = std::max<std::size_t>(1, rms.size() / 5);
    double squares = 0;
    for (std::size_t i = 0; i < loudest; ++i)
      squares += rms[i] * rms[i];
    const double toprms = std::sqrt(squares / static_cast<double>(loudest));
    const double secondpeak = peaks.size() >= 2 ? peaks[1] : peaks[0];
    if (toprms > 0 && secondpeak > 0) {
      drsum += decibels(secondpeak / toprms);
      ++sounding;
    }
  }
  if (toppeak > 0)
    out.peakdbfs = decibels(toppeak);
  if (rmssum > 0)
    out.rmsdbfs = decibels(rmssum / 2.0);
  if (sounding > 0) {
    out.exact = drsum / sounding;
    out.dr = rounded(*out.exact);
  }
  return out;
}
