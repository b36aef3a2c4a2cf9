#include "analysis/counting/histstatistics.h"

#include <cmath>

THistogramStatistics calcstatistics(const THistogram& histleft, const THistogram& histright) {
  auto used = [&](int32_t slot) { return histleft[slot] != 0 || histright[slot] != 0; };
  THistogramStatistics result;
  int32_t lowest = 0;
  while (lowest < histogramslots - 1 && !used(lowest))
    ++lowest;
  int32_t highest = histogramslots - 1;
  while (highest > 0 && !used(highest))
    --highest;
  result.lowestslot = lowest;
  result.highestslot = highest;

  // 64-bit sample count: the two channels of a 4 GiB data chunk hold 2^31
  // samples. Each v * n is exact in 64 bits; the sums are extended.
  int64_t n = 0;
  long double s1 = 0;
  long double s2 = 0;
  for (int32_t i = lowest; i <= highest; ++i) {
    const int64_t count = static_cast<int64_t>(histleft[i]) + histright[i];
    const int64_t v = slotvalue(i);
    n += count;
    s1 += static_cast<long double>(v * count);
    s2 += static_cast<long double>(count * v) * static_cast<long double>(v);
  }
  result.samples = n;
  if (n > 0) {
    result.mediumvalue = static_cast<float>(s1 / static_cast<long double>(n));
    result.rmsvalue = static_cast<float>(std::sqrt(s2 / static_cast<long double>(n)));
  }
  return result;
}

std::optional<int32_t> rmsdecibels(float rmsvalue) {
  const float x = rmsvalue * 0x1p-15f;  // relative to a full scale of 32768
  const float p = x * x;
  const long double level = 10.0L * std::log10(static_cast<long double>(p));
  if (!std::isfinite(level))
    return std::nullopt;  // log10(0) is -inf: no level to show
  return static_cast<int32_t>(std::nearbyint(level));
}

TStatisticsFigures statisticsfigures(int32_t lowestslot, int32_t highestslot, float mediumvalue,
                                     float rmsvalue, int32_t clippingmin, int32_t clippingmax) {
  TStatisticsFigures f;
  if (!nothingcounted(lowestslot, highestslot)) {
    f.maximum = slotvalue(highestslot);
    f.minimum = slotvalue(lowestslot);
    // A mean always lies between the lowest and highest value; the bound
    // only keeps a corrupted value from an undefined conversion.
    if (std::fabs(mediumvalue) <= 65536.0f)
      f.medium = static_cast<int32_t>(std::nearbyint(mediumvalue));
  }
  f.rmsdb = rmsdecibels(rmsvalue);
  if (clippingmin != TClippingLevels::none)
    f.clippingmin = slotvalue(clippingmin);
  if (clippingmax != TClippingLevels::none)
    f.clippingmax = slotvalue(clippingmax);
  return f;
}

namespace {

std::string number(const std::optional<int32_t>& v, const char* suffix = "") {
  return v ? std::to_string(*v) + suffix : std::string();
}

std::string level(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string("none"); }

} // namespace

TStatisticsTexts statisticstexts(const TStatisticsFigures& f) {
  return {number(f.maximum), number(f.minimum), number(f.medium),
          number(f.rmsdb, " dB"), level(f.clippingmin), level(f.clippingmax)};
}
