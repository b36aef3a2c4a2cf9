#pragma once
// The one-word answer per file, from three figures a person can check: the
// clipping levels of the histogram, the longest flat top at or beyond them,
// and the clipping areas the oscilloscope's search would visit.
#include "analysis/counting/histogram.h"

#include <cstddef>
#include <cstdint>

enum class TVerdict { clean, suspect, clipped };

// A run of this many equal samples at or beyond a level is a flat top. Near
// its peak a pure tone of amplitude A changes by less than one step for
// about 2·sqrt(2/A) radians; at 44100 Hz and A at least half of full scale
// (where levels are searched) that is under 4 samples above about 40 Hz, so
// such a tone never holds one value for 5. Hard clipping holds the limit for
// as long as the waveform stayed beyond it, typically far longer.
constexpr int64_t flattoprun = 5;

//   no clipping level                               -> clean
//   a level and a run of at least flattoprun        -> clipped
//   a level, shorter runs, at least one area,
//     and the values there crowd as at a ceiling    -> suspect
//   otherwise                                       -> clean
// Suspect means the values crowd at a level in dense places without
// holding it: clipping smoothed by a lossy codec or by resampling, hard
// limiting, or a loud pure tone. Worth a listen, not a proof.
TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling = true);

// Whether a found level is a ceiling rather than the pile-up of a few
// exact values repeated, on either side that has a level. From the level
// out to the outermost value used, a ceiling that anything pressed against
// (a converter's, a codec's smoothing of one, a limiter's) is met by many
// different waveforms, and their values fill the slots there side by side.
// A sampled hit or loop played again and again at one velocity is the same
// numbers every time: its loudest values pile up where the search finds a
// level, each exactly as often as the hit was played, with empty slots
// between them and values of the same hits above. So when most of the
// samples from the level out lie in slots whose two neighbours are both
// empty, the level is repetition, not a ceiling. A stretch under
// `narrowslots` wide says nothing and counts as a ceiling.
bool ceilinglevel(const THistogram& left, const THistogram& right, const TClippingLevels& levels);
constexpr int32_t narrowslots = 8;

// "clean", "suspect", "clipped"
const char* verdicttext(TVerdict verdict);
