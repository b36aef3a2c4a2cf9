#include "analysis/dynamics/limiting.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
  // Samples whose magnitude lies from `from` up to below `to` of the
  // maximum; the maximum itself in the band that reaches it.
  auto count = [&](double from, double to) {
    const auto first = static_cast<int32_t>(std::ceil(from * top));
    const int32_t last = to >= 1.0 ? top : static_cast<int32_t>(std::ceil(to * top)) - 1;
    uint64_t n = 0;
    for (int32_t a = first; a <= last; ++a)
      n += bymagnitude[static_cast<std::size_t>(a)];
    return static_cast<double>(n);
  };
  if (count(0.3, 1.0) < 4096)
    return out;
  const double upper = count(0.7, 1.0) / 0.3, lower = count(0.3, 0.5) / 0.2;
  if (!(lower > 0))
    return out;
  out.toprate = upper / lower;
  out.limited = *out.toprate >= TLimiting::threshold;
  return out;
}
