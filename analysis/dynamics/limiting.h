#pragma once
// Soft clipping and brick-wall limiting leave no flat tops for the clipping
// count to find, but they leave a shape in the counts right under the
// peak: the loudest moments, which in a master that was only turned down
// stand out one by one above the rest, are pressed against one ceiling, and
// the values pile up in a shoulder just below the maximum. This measures
// that shape on the counts the analysis already has, near the top only, so
// that it does not depend on how much of the file is loud (the crest
// factor): a sparse high-crest master and a dense one are both judged by
// how the counts run in the last few dB under their peak.
#include "analysis/counting/histogram.h"

#include <cstdint>
#include <optional>

struct TLimiting {
  // The limiting score: samples per unit of magnitude in a band 1 dB wide
  // at or under the largest magnitude, over samples per unit in the 3 dB
  // under that band, the largest such ratio from the top down to
  // `searchdb` under it (a band of under `mintop` samples not counted)
  // (both channels, both signs; the samples at or beyond a found clipping
  // level left out). Any sound that was only turned down thins out towards
  // its loudest peak: its tail falls, exponentially or faster, and the top
  // dB holds a fraction of what the 3 dB below it hold per unit (music
  // 0.05 to 0.35). A limiter or a soft clipper holds every peak that went
  // over its threshold at or just under its ceiling, and the top dB fills
  // up to as dense as the band under it or denser (0.5 and far more).
  // None when there is too little to tell: under `minsamples` counted
  // (3 s of CD audio, one block of the DR meter), no band of `mintop`
  // samples, or a maximum under 256; and for a band that is the same
  // few exact values repeated (a sampled hit played at one velocity again
  // and again), which is no ceiling, however the values crowd.
  std::optional<double> score;
  bool limited = false;  // score at or above `threshold`
  static constexpr double threshold = 0.5;
  static constexpr uint64_t minsamples = 2 * 44100 * 3;
  static constexpr uint64_t mintop = 64;
  static constexpr double searchdb = 2;
};

TLimiting limiting(const THistogram& left, const THistogram& right, const TClippingLevels& levels);
