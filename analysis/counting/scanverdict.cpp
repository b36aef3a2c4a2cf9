#include "analysis/counting/scanverdict.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling, bool extremecut,
                     bool pile) {
  if (extremecut)
    return TVerdict::clipped;
  const TVerdict fromlevels = !haslevel                   ? TVerdict::clean
                              : longestrun >= flattoprun  ? TVerdict::clipped
                              : clippingareas > 0 && ceiling ? TVerdict::suspect
                                                             : TVerdict::clean;
  return fromlevels == TVerdict::clean && pile ? TVerdict::suspect : fromlevels;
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
  if (last - first + 1 >= narrowslots) {
    const int32_t quarter = (last - first + 1) / 4;
    int64_t outerq = 0, innerq = 0;
    for (int32_t k = 0; k < quarter; ++k) {
      const int32_t o = outer == last ? last - k : first + k, i = outer == last ? first + k : last - k;
      outerq += static_cast<int64_t>(left[o]) + right[o];
      innerq += static_cast<int64_t>(left[i]) + right[i];
    }
    if (outerq >= crestrise * innerq)
      return false;  // a tone's crest
  }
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
// `step` (+1 above the minimum, -1 below the maximum): the outermost value
// alone against each of the next values, or the outermost adjacent group
// (a dithered ceiling) against the next values together.
bool cutat(const THistogram& h, int32_t slot, int32_t step, bool withgroup) {
  const int32_t value = slotvalue(slot);
  if (value >= 32767 || value <= -32767 || (value < extremefloor && value > -extremefloor))
    return false;
  auto inside = [&](int32_t s) { return s >= 0 && s < histogramslots; };
  const int64_t at = h[slot];
  int64_t group = 0;
  int32_t s = slot;
  for (int k = 0; k < dithergroup && inside(s) && h[s] != 0; ++k, s += step)
    group += h[s];
  bool alone = at >= extremesamples;
  int64_t beyond = 0;  // the next used values after the group, together
  int seen = 0, seengroup = 0;
  for (int32_t t = slot + step; inside(t) && (seen < extremeinside || seengroup < extremeinside); t += step) {
    if (h[t] == 0)
      continue;
    if (seen < extremeinside) {
      alone = alone && at >= int64_t{extremeratio} * h[t];
      ++seen;
    }
    if ((step > 0 ? t >= s : t <= s) && seengroup < extremeinside) {
      beyond += h[t];
      ++seengroup;
    }
  }
  const bool dithered = withgroup && seengroup == extremeinside && group >= extremesamples && group >= int64_t{extremeratio} * beyond;
  return (alone && seen > 0) || dithered;  // with nothing inside (a constant offset) nothing was cut
}

// The outermost used slots of a channel; false for a channel without a
// sample.
bool extremes(const THistogram& h, int32_t& bottom, int32_t& top) {
  top = histogramslots - 1;
  bottom = 0;
  while (top > 0 && h[top] == 0)
    --top;
  while (bottom < top && h[bottom] == 0)
    ++bottom;
  return h[top] != 0;
}

bool extremecut(const THistogram& h, bool dithered) {
  int32_t bottom, top;
  if (!extremes(h, bottom, top))
    return false;
  return cutat(h, top, -1, dithered) || cutat(h, bottom, +1, dithered);
}

} // namespace

TExtremeCuts extremecuts(const THistogram& h) {
  TExtremeCuts cuts;
  int32_t bottom, top;
  if (!extremes(h, bottom, top))
    return cuts;
  if (cutat(h, top, -1, false))
    cuts.high = slotvalue(top);
  if (cutat(h, bottom, +1, false))
    cuts.low = slotvalue(bottom);
  return cuts;
}

bool extremeceiling(const THistogram& left, const THistogram& right, bool dithered) {
  return extremecut(left, dithered) || extremecut(right, dithered);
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

bool pileunderpeak(const THistogram& left, const THistogram& right, float rms) {
  auto used = [&](int32_t slot) { return left[slot] != 0 || right[slot] != 0; };
  int32_t high = histogramslots - 1, low = 0;
  while (high > 0 && !used(high))
    --high;
  while (low < high && !used(low))
    ++low;
  const int32_t top = std::max(std::abs(slotvalue(high)), std::abs(slotvalue(low)));
  if (top < extremefloor || rms <= 0 || 20 * std::log10(top / static_cast<double>(rms)) < pilecrestdb)
    return false;
  // Counts by magnitude, both channels and signs, as running sums over the
  // magnitudes the bands and the span under them can reach: below[a - from]
  // holds the samples of magnitude from `from` up to a - 1.
  const auto from = static_cast<int32_t>(top * std::pow(10.0, -(pilerange + pileband + 4.5) / 20));
  std::vector<uint64_t> below(static_cast<std::size_t>(top - from) + 2, 0);
  for (int32_t a = from; a <= top; ++a) {
    uint64_t n = 0;
    if (32768 + a < histogramslots)
      n += static_cast<uint64_t>(left[32768 + a]) + right[32768 + a];
    if (a > 0)
      n += static_cast<uint64_t>(left[32768 - a]) + right[32768 - a];
    below[static_cast<std::size_t>(a - from) + 1] = below[static_cast<std::size_t>(a - from)] + n;
  }
  auto at = [&](double db) { return top * std::pow(10.0, -db / 20); };
  // Samples and samples per unit over the magnitudes from lo to hi, both
  // taken in whole.
  auto span = [&](double lo, double hi, uint64_t& n) {
    const int32_t l = std::max(static_cast<int32_t>(std::ceil(lo)), from),
                  h = std::min(static_cast<int32_t>(std::floor(hi)), top);
    n = h < l ? 0 : below[static_cast<std::size_t>(h - from) + 1] - below[static_cast<std::size_t>(l - from)];
    return h < l ? 0.0 : static_cast<double>(n) / (h - l + 1);
  };
  double densest = 0, where = 0, upto = 0;
  uint64_t inband = 0;
  for (int step = 0; step * pileband / 2 <= pilerange; ++step) {
    const double d = step * pileband / 2;
    uint64_t n = 0;
    const double density = span(at(d + pileband), at(d), n);
    if (density > densest) {
      densest = density;
      where = at(d + pileband);
      upto = at(d);
      inband = n;
    }
  }
  uint64_t under = 0;
  const double spread = span(where * std::pow(10.0, -4.0 / 20), where * std::pow(10.0, -1.5 / 20), under);
  if (inband < static_cast<uint64_t>(ceilingsamples) || spread <= 0 || densest < pileratio * spread)
    return false;
  // A codec adds its own error to every copy of a sound, so a smeared
  // ceiling is never exact copies; copies of one hit whose first crest
  // dwells like a tone's pile up there by themselves.
  const auto lo = static_cast<int32_t>(std::ceil(where)), hi = static_cast<int32_t>(std::floor(upto));
  return !(exactcopies(left, right, 32768 + lo, std::min(32768 + hi, histogramslots - 1)) &&
           exactcopies(left, right, std::max(32768 - hi, 0), 32768 - lo));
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
