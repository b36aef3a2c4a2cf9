#pragma once
// The one-word answer per file, from three figures a person can check: the
// clipping levels of the histogram, the longest flat top at or beyond them,
// and the clipping areas the oscilloscope's search would visit.
#include "analysis/counting/histogram.h"

#include <climits>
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
// and, whatever the levels, a channel's extreme that is a ceiling
// (extremeceiling)                                  -> clipped
// Suspect means the values crowd at a level in dense places without
// holding it: clipping smoothed by a lossy codec or by resampling, hard
// limiting, or a loud pure tone. Worth a listen, not a proof.
TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling = true,
                     bool extremecut = false);

// Whether either channel's own maximum or minimum is a ceiling the waveform
// was cut at, whatever its level (the levels are searched only beyond half
// of full scale; a clip at -12 dBFS or a 1 dB drive that cuts a dozen
// samples leaves none there). A ceiling takes every sample that would have
// gone beyond it, so its one value holds them all, while the values just
// inside it are only passed through on the way up and down. A natural peak
// is the other way round: near the crest of a sine of amplitude A the
// waveform stays at the outermost value for about 2·sqrt(2/A) radians and
// at each value inside for (sqrt(d+1) - sqrt(d)) of that, so the outermost
// holds at most about 2.4 times the next one (whatever A and the
// frequency), and among many peaks only the loudest reach it at all. Copies
// of one hit put the same multiple into every one of their values, so the
// ratio stays that of one hit: the repeated-drum-hit case stays clean.
// So: the extreme value holds at least `extremesamples` samples and at
// least `extremeratio` times as many as each of the next `extremeinside`
// used values inside it. Full scale is left to the level search (a
// decoder's own saturation there is judged by the rules above), and so are
// extremes under `extremefloor`, where a step is a large part of the
// waveform and the crest's shape is lost in the rounding.
bool extremeceiling(const THistogram& left, const THistogram& right);
// One channel's extremes that are such a ceiling, as sample values: what
// the repair takes for that channel's levels where the search found none.
struct TExtremeCuts {
  static constexpr int32_t none = INT32_MIN;
  int32_t low = none, high = none;
  bool any() const { return low != none || high != none; }
};
TExtremeCuts extremecuts(const THistogram& h);
constexpr int32_t extremesamples = 8;
constexpr int32_t extremeratio = 4;
constexpr int extremeinside = 3;
constexpr int32_t extremefloor = 256;

// Whether a found level is a ceiling rather than the pile-up of a few
// values repeated, on either side that has a level; the slots from the
// level out to the outermost value used are looked at. A ceiling that
// anything pressed against (a converter's, a limiter's, a codec's or a
// resampler's smoothing of one) is met by many different waveforms: their
// values lie side by side in one mass at the ceiling, the sparser slots
// holding single samples. A sampled hit or loop played again and again at
// one velocity is the same numbers every time: its loudest values pile up
// where the search finds a level, each exactly as often as the hit was
// played, with empty slots between them and values of the same hits above.
// So a level is a ceiling when its outermost value holds half of the
// samples from the level out (the limit itself, however they got there),
// and no ceiling when
//   - fewer than `ceilingsamples` lie there (a few peaks, not a limit the
//     waveform met again and again; clipping areas need more than 5
//     clipping values in 64 frames), or
//   - its slots hold copies (exactcopies), or
//   - no group of used slots (a gap of `clustergap` empty slots parts two)
//     holds half of the samples: a few values, or a codec's blur of each,
//     with room above them, where a ceiling holds its samples in one mass.
// A stretch under `narrowslots` wide is no group of anything and counts as
// a ceiling unless it is exact copies.
bool ceilinglevel(const THistogram& left, const THistogram& right, const TClippingLevels& levels);

// Whether the slots from `first` to `last` (inclusive) hold copies of a
// few sounds. The slots apart (both neighbours empty) tell: different
// waveforms leave a slot apart only where their values are sparse, and
// there a slot holds one sample far more often than two (a spread of n
// samples over more than n slots: under e^-1 of them share one); a sound
// copied n times puts n in each of its values, whatever the density. So:
// copies when under a quarter of the samples in slots apart are alone in
// theirs, in each channel with at least `apartsamples` samples in slots
// apart (one such channel at least). Each channel alone, because a mono recording stored in
// both doubles every count without being copies of anything.
bool exactcopies(const THistogram& left, const THistogram& right, int32_t first, int32_t last);
constexpr int32_t narrowslots = 8;
constexpr int32_t clustergap = 8;
constexpr int64_t apartsamples = 8;
constexpr int64_t ceilingsamples = 64;

// "clean", "suspect", "clipped"
const char* verdicttext(TVerdict verdict);
