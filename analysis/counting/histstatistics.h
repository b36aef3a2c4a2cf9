#pragma once
// The summary figures of the two count tables, over both channels, and the
// texts the Statistics box and the scanner show for them.
#include "analysis/counting/histogram.h"

#include <cstdint>
#include <optional>
#include <string>

struct THistogramStatistics {
  // Lowest and highest slot used in either channel. When nothing was counted
  // the scans end at the far ends: lowestslot 65535 above highestslot 0.
  int32_t lowestslot = 0;
  int32_t highestslot = 0;
  float mediumvalue = 0;  // mean sample value; 0 when nothing was counted
  float rmsvalue = 0;     // root mean square; 0 when nothing was counted
  int64_t samples = 0;    // samples counted, both channels
};

// Touches only the slots between the lowest and the highest used one.
THistogramStatistics calcstatistics(const THistogram& histleft, const THistogram& histright);

// True for the slots calcstatistics gives an empty histogram.
inline bool nothingcounted(int32_t lowestslot, int32_t highestslot) { return lowestslot > highestslot; }

// The level of `rmsvalue` in dB relative to a full scale of 32768, rounded
// half to even; none when the logarithm fails (an rmsvalue of 0).
std::optional<int32_t> rmsdecibels(float rmsvalue);

// The integers the Statistics box shows; none where it shows no number.
struct TStatisticsFigures {
  std::optional<int32_t> maximum;      // highest value used
  std::optional<int32_t> minimum;      // lowest value used
  std::optional<int32_t> medium;       // mean, rounded half to even
  std::optional<int32_t> rmsdb;        // rmsdecibels
  std::optional<int32_t> clippingmin;  // sample value of the level; none for -1
  std::optional<int32_t> clippingmax;
};

// Maximum, Minimum and Medium are none for an empty histogram (lowestslot
// above highestslot); a window that analysed nothing yet (all zero) shows
// what the zeros give.
TStatisticsFigures statisticsfigures(int32_t lowestslot, int32_t highestslot, float mediumvalue,
                                     float rmsvalue, int32_t clippingmin, int32_t clippingmax);

// The six value texts: decimal integers, the RMS with " dB", a clipping
// level "none" when not found, and an empty text where there is no number.
struct TStatisticsTexts {
  std::string maximum, minimum, medium, rms, clippingmin, clippingmax;
};

TStatisticsTexts statisticstexts(const TStatisticsFigures& figures);
