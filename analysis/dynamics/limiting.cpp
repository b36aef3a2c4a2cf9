#include "analysis/dynamics/limiting.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Whether the magnitudes from `first` to `last` are mostly the same few
// exact values repeated: when they hold on average at least one sample a
// slot, values spread by many different waveforms would leave under
// e^-2 (14 %) of the samples in a slot with both neighbours empty; a hit
// played again and again at one velocity puts nearly all of them there.
bool repeated(const std::vector<uint64_t>& bymagnitude, int32_t first, int32_t last) {
  uint64_t samples = 0, isolated = 0;
  auto at = [&](int32_t a) { return a < first || a > last ? 0 : bymagnitude[static_cast<std::size_t>(a)]; };
  for (int32_t a = first; a <= last; ++a) {
    samples += at(a);
    if (at(a - 1) == 0 && at(a + 1) == 0)
      isolated += at(a);
  }
  return samples >= static_cast<uint64_t>(last - first + 1) && 2 * isolated > samples;
}

} // namespace

TLimiting limiting(const THistogram& left, const THistogram& right, const TClippingLevels& levels) {
  // Counts by magnitude, both channels and both signs together.
  std::vector<uint64_t> bymagnitude(32769, 0);
  uint64_t counted = 0;
  for (int32_t slot = 0; slot < histogramslots; ++slot) {
    const int32_t value = slot - 32768;
    const uint64_t n = static_cast<uint64_t>(left[slot]) + right[slot];
    counted += n;
    if (n == 0 || levels.clips(static_cast<int16_t>(value)))
      continue;
    bymagnitude[static_cast<std::size_t>(value < 0 ? -value : value)] += n;
  }
  int32_t top = 32768;
  while (top > 0 && bymagnitude[static_cast<std::size_t>(top)] == 0)
    --top;
  TLimiting out;
  // A few notes are not a master: a short excerpt's values crowd under its
  // peak like a steady tone's, and read limited whatever was done to them.
  if (top < 256 || counted < TLimiting::minsamples)
    return out;
  // The first magnitude `db` dB under the top, and the samples from
  // magnitude `first` up to below `last`.
  auto under = [&](double db) { return static_cast<int32_t>(std::ceil(top * std::pow(10.0, -db / 20))); };
  auto samples = [&](int32_t first, int32_t last) {
    uint64_t n = 0;
    for (int32_t a = first; a < last; ++a)
      n += bymagnitude[static_cast<std::size_t>(a)];
    return n;
  };
  // A limiter with a finite attack lets the fronts of its loudest peaks
  // through before it acts, so its ceiling lies under the overshoots that
  // make the maximum: the shoulder is looked for from the top down to
  // `searchdb` under it, a 1 dB band against the 3 dB under it.
  std::optional<double> best;
  for (double from = 0; from <= TLimiting::searchdb; from += 0.5) {
    const int32_t last = from == 0 ? top + 1 : under(from), upper = under(from + 1), lower = under(from + 4);
    const uint64_t nupper = samples(upper, last), nlower = samples(lower, upper);
    if (nupper < TLimiting::mintop || nlower == 0 || repeated(bymagnitude, upper, last - 1))
      continue;
    const double score = (static_cast<double>(nupper) / (last - upper)) / (static_cast<double>(nlower) / (upper - lower));
    if (!best || score > *best)
      best = score;
  }
  if (!best)
    return out;
  out.score = best;
  out.limited = *out.score >= TLimiting::threshold;
  return out;
}
