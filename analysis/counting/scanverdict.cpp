#include "analysis/counting/scanverdict.h"

#include <algorithm>

TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling, bool extremecut) {
  if (extremecut)
    return TVerdict::clipped;
  if (!haslevel)
    return TVerdict::clean;
  if (longestrun >= flattoprun)
    return TVerdict::clipped;
  return clippingareas > 0 && ceiling ? TVerdict::suspect : TVerdict::clean;
}

namespace {

// The slots from `first` to `last` of one channel's counts, those apart
// (both neighbours empty): 1 when they hold copies (under a quarter of
// their samples alone in their slot), 0 when they do not, -1 when they
// hold fewer than `apartsamples` samples to tell.
int copiesin(const THistogram& h, int32_t first, int32_t last) {
  auto at = [&](int32_t slot) { return slot < first || slot > last ? int64_t{0} : int64_t{h[slot]}; };
  int64_t apart = 0, singles = 0;
  for (int32_t slot = first; slot <= last; ++slot) {
    const int64_t n = at(slot);
    if (n > 0 && at(slot - 1) == 0 && at(slot + 1) == 0) {
      apart += n;
      singles += n == 1;
    }
  }
  if (apart < apartsamples)
    return -1;
  return 4 * singles < apart ? 1 : 0;
}

// The slots from `first` to `last` (inclusive, first <= last), `outer` the
// one farthest from 0: whether they look like values pressed against a
// ceiling (see ceilinglevel).
bool filled(const THistogram& left, const THistogram& right, int32_t first, int32_t last, int32_t outer) {
  int64_t all = 0;
  for (int32_t slot = first; slot <= last; ++slot)
    all += static_cast<int64_t>(left[slot]) + right[slot];
  if (all < ceilingsamples)
    return false;
  if (2 * (static_cast<int64_t>(left[outer]) + right[outer]) >= all)
    return true;  // one value holds them: the ceiling itself
  if (exactcopies(left, right, first, last))
    return false;
  int64_t samples = 0, cluster = 0, biggest = 0, gap = 0;
  for (int32_t slot = first; slot <= last; ++slot) {
    const int64_t n = static_cast<int64_t>(left[slot]) + right[slot];
    if (n == 0) {
      if (++gap == clustergap) {
        biggest = std::max(biggest, cluster);
        cluster = 0;
      }
      continue;
    }
    gap = 0;
    samples += n;
    cluster += n;
  }
  biggest = std::max(biggest, cluster);
  return last - first + 1 < narrowslots || 2 * biggest >= samples;
}

// One channel's extreme slot `slot`, the values inside it lying towards
// `step` (+1 above the minimum, -1 below the maximum).
bool cutat(const THistogram& h, int32_t slot, int32_t step) {
  const int32_t value = slotvalue(slot);
  if (value >= 32767 || value <= -32767 || (value < extremefloor && value > -extremefloor))
    return false;
  const int64_t at = h[slot];
  if (at < extremesamples)
    return false;
  int seen = 0;
  for (int32_t s = slot + step; s >= 0 && s < histogramslots && seen < extremeinside; s += step) {
    if (h[s] == 0)
      continue;
    if (at < int64_t{extremeratio} * h[s])
      return false;
    ++seen;
  }
  return seen > 0;  // a channel of one value (a constant offset) was cut at nothing
}

} // namespace

TExtremeCuts extremecuts(const THistogram& h) {
  TExtremeCuts cuts;
  int32_t top = histogramslots - 1, bottom = 0;
  while (top > 0 && h[top] == 0)
    --top;
  while (bottom < top && h[bottom] == 0)
    ++bottom;
  if (h[top] == 0)
    return cuts;  // a channel without a sample
  if (cutat(h, top, -1))
    cuts.high = slotvalue(top);
  if (cutat(h, bottom, +1))
    cuts.low = slotvalue(bottom);
  return cuts;
}

bool extremeceiling(const THistogram& left, const THistogram& right) {
  return extremecuts(left).any() || extremecuts(right).any();
}

bool exactcopies(const THistogram& left, const THistogram& right, int32_t first, int32_t last) {
  // Each channel alone: a mono recording stored in both channels doubles
  // every count without being copies of anything.
  const int l = copiesin(left, first, last), r = copiesin(right, first, last);
  return l != 0 && r != 0 && (l == 1 || r == 1);
}

bool ceilinglevel(const THistogram& left, const THistogram& right, const TClippingLevels& levels) {
  auto used = [&](int32_t slot) { return left[slot] != 0 || right[slot] != 0; };
  if (levels.max != TClippingLevels::none && levels.max < histogramslots) {
    int32_t top = histogramslots - 1;
    while (top > levels.max && !used(top))
      --top;
    if (filled(left, right, levels.max, top, top))
      return true;
  }
  if (levels.min != TClippingLevels::none && levels.min >= 0) {
    int32_t bottom = 0;
    while (bottom < levels.min && !used(bottom))
      ++bottom;
    if (filled(left, right, bottom, levels.min, bottom))
      return true;
  }
  return false;
}

const char* verdicttext(TVerdict verdict) {
  switch (verdict) {
  case TVerdict::clipped:
    return "clipped";
  case TVerdict::suspect:
    return "suspect";
  case TVerdict::clean:
    break;
  }
  return "clean";
}
