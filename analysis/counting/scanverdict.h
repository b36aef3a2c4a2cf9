#pragma once
// The one-word answer per file, from three figures a person can check: the
// clipping levels of the histogram, the longest flat top at or beyond them,
// and the clipping areas the oscilloscope's search would visit.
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
//   a level, shorter runs, at least one area        -> suspect
//   a level, shorter runs, no area                  -> clean
// Suspect means the values crowd at a level in dense places without
// holding it: clipping smoothed by a lossy codec or by resampling, hard
// limiting, or a loud pure tone. Worth a listen, not a proof.
TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas);

// "clean", "suspect", "clipped"
const char* verdicttext(TVerdict verdict);
