#include "analysis/counting/scanverdict.h"

TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling) {
  if (!haslevel)
    return TVerdict::clean;
  if (longestrun >= flattoprun)
    return TVerdict::clipped;
  return clippingareas > 0 && ceiling ? TVerdict::suspect : TVerdict::clean;
}

namespace {

// The slots from `first` to `last` (inclusive, first <= last): whether
// they look like values pressed against a ceiling (see ceilinglevel).
bool filled(const THistogram& left, const THistogram& right, int32_t first, int32_t last) {
  if (last - first + 1 < narrowslots)
    return true;
  auto count = [&](int32_t slot) {
    return slot < first || slot > last ? int64_t{0} : static_cast<int64_t>(left[slot]) + right[slot];
  };
  int64_t samples = 0, isolated = 0;
  for (int32_t slot = first; slot <= last; ++slot) {
    const int64_t n = count(slot);
    samples += n;
    if (count(slot - 1) == 0 && count(slot + 1) == 0)
      isolated += n;
  }
  return 2 * isolated <= samples;
}

} // namespace

bool ceilinglevel(const THistogram& left, const THistogram& right, const TClippingLevels& levels) {
  auto used = [&](int32_t slot) { return left[slot] != 0 || right[slot] != 0; };
  if (levels.max != TClippingLevels::none && levels.max < histogramslots) {
    int32_t top = histogramslots - 1;
    while (top > levels.max && !used(top))
      --top;
    if (filled(left, right, levels.max, top))
      return true;
  }
  if (levels.min != TClippingLevels::none && levels.min >= 0) {
    int32_t bottom = 0;
    while (bottom < levels.min && !used(bottom))
      ++bottom;
    if (filled(left, right, bottom, levels.min))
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
