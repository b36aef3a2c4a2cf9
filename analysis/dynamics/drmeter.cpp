#include "analysis/dynamics/drmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

constexpr double fullscale = 32768.0;

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace

int64_t TDrMeter::blockframes(int32_t samplerate) {
  const int64_t three = 3 * static_cast<int64_t>(std::max(samplerate, 1));
  return (three + 959) / 960 * 960;
}

int32_t TDrMeter::rounded(double exact) { return static_cast<int32_t>(std::nearbyint(exact)); }

TDrMeter::TDrMeter(int32_t samplerate) : blockframes_(blockframes(samplerate)), peaks_(peakslots, 0) {}

inline void TDrMeter::take(const TStretchSums& s, int64_t frames) {
  for (int c = 0; c < 2; ++c) {
    sumsquares_[c] += static_cast<int64_t>(s.squares[c]);
    // The lowest value, -32768, is the largest magnitude: 32768.
    peak_[c] = std::max({peak_[c], s.high[c], -s.low[c]});
    if (frames > 0) {
      ++peaks_[static_cast<std::size_t>(std::abs(s.high[c]))];
      ++peaks_[static_cast<std::size_t>(std::abs(s.low[c]))];
    }
  }
  inblock_ += frames;
  if (inblock_ == blockframes_)
    closeblock();
}

void TDrMeter::addstretch(const TStretchSums& s, int64_t frames) { take(s, frames); }

void TDrMeter::addstretches(const TStretchSums* s, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    take(s[k], stretchframes);
}

TDrMeter::TBlock TDrMeter::openblock() const {
  TBlock b;
  for (int c = 0; c < 2; ++c) {
    const double meansquare = static_cast<double>(sumsquares_[c]) / static_cast<double>(inblock_) / (fullscale * fullscale);
    b.rms[c] = std::sqrt(2.0 * meansquare);
    b.peak[c] = peak_[c] / fullscale;
  }
  return b;
}

void TDrMeter::closeblock() {
  blocks_.push_back(openblock());
  for (int c = 0; c < 2; ++c) {
    sumsquares_[c] = 0;
    peak_[c] = 0;
  }
  inblock_ = 0;
}

TDynamicRange TDrMeter::finish() const {
  // The open block counts too, however short.
  std::optional<TBlock> open;
  if (inblock_ > 0)
    open = openblock();
  const std::size_t n = blocks_.size() + (open ? 1 : 0);
  TDynamicRange out;
  out.blocks = static_cast<int64_t>(n);
  if (n == 0)
    return out;

  double drsum = 0, rmssum = 0, toppeak = 0;
  int sounding = 0;
  std::vector<double> rms;
  rms.reserve(n);
  for (int c = 0; c < 2; ++c) {
    rms.clear();
    // The two largest peaks, a value twice over when two blocks share it.
    double first = -1, second = -1, meanrms = 0;
    auto look = [&](const TBlock& b) {
      rms.push_back(b.rms[c]);
      meanrms += b.rms[c];
      if (b.peak[c] > first) {
        second = first;
        first = b.peak[c];
      } else if (b.peak[c] > second) {
        second = b.peak[c];
      }
    };
    for (const TBlock& b : blocks_)
      look(b);
    if (open)
      look(*open);
    toppeak = std::max(toppeak, first);
    rmssum += meanrms / static_cast<double>(n);
    // Only the loudest fifth is summed, loudest first: sorting just that
    // part gives the same values in the same order as sorting them all.
    const std::size_t loudest = std::max<std::size_t>(1, n / 5);
    std::partial_sort(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(loudest), rms.end(), std::greater<double>());
    double squares = 0;
    for (std::size_t i = 0; i < loudest; ++i)
      squares += rms[i] * rms[i];
    const double toprms = std::sqrt(squares / static_cast<double>(loudest));
    const double secondpeak = n >= 2 ? second : first;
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
