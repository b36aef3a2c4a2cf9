#pragma once
// Soft clipping and limiting leave no flat tops for the clipping count to
// find, but they leave a shape near the top of the amplitude distribution:
// a ceiling under which the loudest moments crowd. In a master that was
// only turned down the loudest moments stand out one by one, each a little
// louder than the next, whatever the crest factor; a limiter or a soft
// clipper presses every moment that went over its threshold to about one
// level. Two looks at it, both near the top only, so that neither depends
// on how much of the file is loud:
//
//   the peaks: each 960-frame stretch's (21.8 ms, an event's length) largest
//   and smallest sample per channel, as the DR meter notes them. `spreaddb`
//   is how many dB the loudest 2 % of them span, from the loudest down.
//   Music, speech and every recording we measured that was only turned
//   down spread over 1.85 dB and more (speech 3 to 18); a limiter's or a
//   soft clipper's ceiling holds them within a fraction of a dB.
//
//   the samples: the samples per unit of magnitude in the top dB under the
//   largest magnitude over those per unit from 1 to 4 dB under it (both
//   channels, both signs). A tail that was only turned down thins out
//   towards its peak (under 0.33 on everything untouched we measured but
//   steady noise); a soft clipper that flattens the loudest peaks fills the
//   top dB (`shoulder` and more), even where the peaks are too few for the
//   first look (sparse speech).
//
// The samples at or beyond a found clipping level are left out of the
// second look: hard clipping has its own answer.
#include "analysis/counting/histogram.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct TLimiting {
  // The limiting score: the larger of spreaddb / (the loudest 2 % of the
  // stretch peaks' span in dB) and (the top dB's samples per unit over the
  // 1 to 4 dB under it) / shoulder. 1 and more is limited; a user may draw
  // their own line. At most 100 (all the loudest peaks equal).
  //
  // None when there is too little to tell: under `minsamples` counted (3 s
  // of CD audio, one block of the DR meter), or a maximum under 256; and
  // when the samples of the loudest peaks (from the least of the loudest
  // 2 %, or 1 dB under the loudest if that is lower, up) are copies: most
  // slots there empty and under a tenth of the used ones holding a single
  // sample, the same sound copied again and again (a sampled hit played at
  // one velocity, a loop repeated). Every copy of a sound peaks where the
  // first did, limited or not, so the peaks say nothing of a ceiling:
  // undecided, never limited.
  std::optional<double> score;
  bool limited = false;  // score at or above 1
  static constexpr double spreaddb = 1.75;
  static constexpr double shoulder = 0.35;
  static constexpr double loudestshare = 0.02;
  static constexpr uint64_t minsamples = 2 * 44100 * 3;
  static constexpr uint64_t mintop = 64;  // samples in the top dB for the second look
  static constexpr std::size_t peakslots = 32769;  // magnitudes 0 to 32768
};

// `stretchpeaks`: TDrMeter::stretchpeaks() of the same frames, counts by
// magnitude.
TLimiting limiting(const THistogram& left, const THistogram& right, const TClippingLevels& levels,
                   const std::vector<uint32_t>& stretchpeaks);
