#pragma once
// Soft clipping and brick-wall limiting leave no flat tops for the clipping
// count to find, but they leave a shape in the counts: the sample values
// pile up in a rounded bump just below their maximum, where a master that
// was only turned down thins out towards its loudest peak. This measures
// that shape on the counts the analysis already has: the bulk of the
// samples moved towards the top.
#include "analysis/counting/histogram.h"

#include <cstdint>
#include <optional>

struct TLimiting {
  // How many samples lie per unit of magnitude from seven tenths of the
  // largest magnitude up, over how many lie per unit from three to five
  // tenths of it (the samples at or beyond a found clipping level left
  // out). A master that was only turned down thins out so fast towards its
  // peak that this stays under 1 %; soft clipping and limiting push the
  // loud samples up against the ceiling and raise it to 5 % and far more.
  // None when there is too little to tell: under `minsamples` counted
  // (3 s of CD audio, one block of the DR meter), under 4096 from three tenths of the maximum up, or
  // a maximum under 256.
  std::optional<double> toprate;
  bool limited = false;  // toprate at or above `threshold`
  static constexpr double threshold = 0.025;
  static constexpr uint64_t minsamples = 2 * 44100 * 3;
};

TLimiting limiting(const THistogram& left, const THistogram& right, const TClippingLevels& levels);
