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
// and, where the rest says clean, a pile under the top of the
// magnitudes with room above it (pileunderpeak)    -> suspect
// Suspect means the values crowd at a level in dense places without
// holding it: clipping smoothed by a lossy codec or by resampling, hard
// limiting, or a loud tone whose crest a codec smeared. Worth a listen,
// not a proof.
TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas, bool ceiling = true,
                     bool extremecut = false, bool pile = false);

// Whether the magnitudes of both channels pile up in a narrow band near the
// top with a thinner spread below: a ceiling a lossy codec has smeared.
// MP3, AAC and Opus rebuild a clipped waveform from its quantised spectrum:
// the samples that sat at the ceiling come back spread a little around it
// (the Gibbs overshoot of the lost harmonics puts some above), no longer
// one value and no longer in runs, so neither the flat tops nor the extreme
// rule see them; but they stay near the old ceiling, denser there than
// anywhere below it. An untouched recording thins out towards its peak: its
// density per unit of magnitude falls from the body of the sound up.
// So: the densest band `pileband` dB wide within `pilerange` dB of the top
// holds at least `pileratio` times the samples per unit of the span from 4
// to 1.5 dB under that band, and at least `ceilingsamples`. Music we
// measured untouched stays under 0.4, speech under 0.9 (its loud vowels),
// brown noise at 1.1; most ceilings a codec smeared after a cut of 6 dB and
// more read 2 to 10, while a lighter cut stays in the music's own spread
// and is left alone. Not where the waveform lives near its peak (a crest
// factor under `pilecrestdb` dB): a sine spends a third of its time in its
// top dB by itself, and steady tones and brown noise pile there untouched.
// Nor where the band holds exact copies (exactcopies, both signs): a codec
// adds its own error to every copy, so its smear is never copies, while a
// sampled hit played again and again piles where its own crest dwells.
// `rms`: the statistics' root mean square of both channels.
bool pileunderpeak(const THistogram& left, const THistogram& right, float rms);
constexpr double pileband = 0.25;
constexpr double pilerange = 3;
constexpr double pileratio = 2;
constexpr double pilecrestdb = 6;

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
// used values inside it. Six is enough: a crest that holds its outermost
// value for T samples passes the next three for about T together
// (sqrt(4) - 1 of it), so at T = 6 one of them holds two at least.
//
// A ceiling turned down and dithered is no longer one value: the dither
// (SoX's, triangular, one step either way) spreads the constant it became
// over the two or three values around it. So the outermost `dithergroup`
// adjacent used slots are also taken as one: they are a ceiling when they
// hold at least `extremesamples` samples and `extremeratio` times the next
// `extremeinside` used values together. A crest's outermost three values
// hold T·sqrt(3) and the next three T·(sqrt(6) - sqrt(3)), 2.4 times less
// whatever A and the frequency, so a steady tone stays clear of it. A
// brickwall limiter's output that lands on its limit again and again is
// such a ceiling too.
//
// Full scale is left to the level search (a
// decoder's own saturation there is judged by the rules above), and so are
// extremes under `extremefloor`, where a step is a large part of the
// waveform and the crest's shape is lost in the rounding.
// `dithered` false: the outermost value alone, a ceiling that holds one
// value (what a declipper can take as flat tops).
bool extremeceiling(const THistogram& left, const THistogram& right, bool dithered = true);
// One channel's extremes that are such a ceiling of one value, as sample
// values: what the repair takes for that channel's levels where the search
// found none.
struct TExtremeCuts {
  static constexpr int32_t none = INT32_MIN;
  int32_t low = none, high = none;
  bool any() const { return low != none || high != none; }
};
TExtremeCuts extremecuts(const THistogram& h);
constexpr int32_t extremesamples = 6;
constexpr int32_t extremeratio = 4;
constexpr int extremeinside = 3;
constexpr int dithergroup = 3;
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
// a ceiling unless it is exact copies. Nor is the crest of a steady tone a
// ceiling, whose values crowd in one mass too: a sine dwells near its peak
// as 1/sqrt of the distance from it, so the outer quarter of the slots holds
// sqrt(1/4) of the mass and the inner quarter 1 - sqrt(3/4), 3.7 times
// less; a ceiling smeared by a codec or a resampler thins out towards its
// outermost values, the overshoot over it. So a mass whose outer quarter
// holds `crestrise` times its inner quarter or more is a crest.
constexpr int64_t crestrise = 2;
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
