#pragma once
// The origin check's answer, in steps that each decide one thing from the
// sums the counting pass leaves (TOriginSums), so that a test can reach
// each: where the content ends, whether it ends in a wall, whether a
// stationary noise floor (shaped dither, hiss) covers the treble, whether a
// lower sample rate left its Nyquist frequency as the wall, whether an
// MP3-style top band switches, and what all of it together says. The
// lower-rate rules (a resampler's wall, an upsampled file's step) live in
// originrates.cpp.
#include "analysis/origin/origingrid.h"
#include "analysis/origin/originnames.h"

struct TOrigin;

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Per-bin level below which a bin holds no content, dB re a full-scale
// sine: some 24 dB above the rounding noise of 16-bit samples.
constexpr double origincontentdb = -112.0;
// Bins a band of the floor measure holds (about 0.5 kHz at every rate).
constexpr int32_t floorbandbins = 24;
// The level histogram's steps: a band power's top bits (its exponent and
// three bits of its mantissa), an eighth of an octave (some 0.4 dB) a
// step, from the power of a level of lowestleveldb up; no logarithm and no
// branch per band, which a search of the steps' edges mispredicts.
constexpr double lowestleveldb = -170.0;
constexpr int32_t levelsteps = 520, levelshift = 49;
// The power per bin of a full-scale sine through a block of n points.
inline double fullscalepower(int32_t n) { return std::pow(32767.0 * n / 4.0, 2); }
inline int64_t levelkey(double power) {
  uint64_t bits;
  std::memcpy(&bits, &power, sizeof bits);
  return static_cast<int64_t>(bits >> levelshift);
}

struct TOriginSums {
  int32_t rate = 44100;
  int32_t n = 2048;                       // points a block
  std::vector<double> loudsum, anysum;    // power per bin over loud blocks, over blocks with sound
  int64_t loudblocks = 0, soundblocks = 0;
  std::vector<int64_t> cutoffs;           // loud blocks by their highest bin above the content level
  // Per band of floorbandbins bins: the least mean power a bin of it had in
  // any block with sound, and the mean over loud blocks.
  std::vector<double> bandmin, bandloud;
  // Per band, the loud blocks by the band's mean power, by its step from
  // `levelbase` (levelkey of the power at lowestleveldb) up, levelsteps a
  // band: how far the band's level spreads over time, which a stationary
  // noise keeps narrow. Counted from 12 kHz up only; a band below holds
  // no counts.
  std::vector<uint32_t> bandlevels;
  int64_t levelbase = 0;
  // The band above 16 kHz where the band below sounds: blocks with it on
  // and off, and neighbouring blocks where it went from on to off at once
  // while the band below held its level, of the neighbouring pairs judged.
  int64_t topon = 0, topoff = 0, abrupt = 0, pairs = 0;
  // Loud blocks judged on the band from 16.2 to 20 kHz, and those in which
  // nearly every bin of it stood above the content level (a full band).
  int64_t topjudgedblocks = 0, topfull = 0;
  std::size_t excerpts = 0;               // loud excerpts kept for the grid search
  bool gridsearched = false;              // a rate the grid search runs at
  double firstlook = 0;                   // the grid search's best first-look contrast
};

// The long-term spectrum (dB re a full-scale sine per bin) and where its
// content ends.
struct TSpectrumEdge {
  std::vector<double> db;
  int32_t edge = -1;        // last bin with content; -1: none
  double edgehz = 0;
  double hzperbin = 0;
  // The edge under a stationary floor, where one covers the treble: the last
  // bin that stands above the floor; -1: no such floor.
  int32_t flooredge = -1;
  // The floor rises above the content level somewhere above 12 kHz and
  // stays level over time: noise-shaped dither or hiss that hides what
  // lies beneath it.
  bool raisedfloor = false;
  // A band above 16.2 kHz with content whose level hardly moves from loud
  // block to loud block: a steady noise (shaped dither, hiss) there, which
  // could cover where a codec cut or thinned the band.
  bool steadytop = false;
  // dB the quietest level of the band above 16 kHz lies below that of the
  // band under it.
  double floorstep = 0;
  // dB: the quietest level a band of the floor from 16.2 to 20 kHz had in
  // any block with sound.
  double toprest = 0;
};

struct TWall {
  bool measurable = false, wall = false;
  double drop = 0;      // dB from half a kilohertz below the edge to the floor above it
  double shoulder = 0;  // dB the kilohertz below that falls
};

// A codec's low-pass under a steady noise: the music's band varies over
// the loud blocks, the bands above it hold only a steady noise (or
// nothing), and the level steps down between the two.
struct TSteadyWall {
  bool found = false;
  double hz = 0;      // where the varying band ends
  double drop = 0;    // dB from it to the band above
  double spread = 0;  // dB its level spreads over the loud blocks
};

struct TSwitching {
  int64_t judged = 0;
  bool switching = false;
};

namespace originsteps {

// Where the content of the loud blocks (or of every block with sound, when
// none was loud) ends, with and without the stationary floor.
TSpectrumEdge contentedge(const TOriginSums& s);
// dB from the level under which a tenth of the loud blocks left band
// `band` to the one under which nine tenths did; infinite where no loud
// block was counted (nothing says it is steady).
double bandspread(const TOriginSums& s, std::size_t band);
// Whether the spectrum falls into the floor at `edge` like a filter, not
// like a recording's roll-off; `floored`: into a stationary floor.
TWall measurewall(const std::vector<double>& db, int32_t edge, double hzperbin, bool floored);
// The highest band that varies with the music, where a steady noise alone
// lies above it.
TSteadyWall steadywall(const TOriginSums& s);
// A file above 48 kHz made from a lower standard rate: the step its
// spectrum and floor take at that rate's Nyquist frequency.
std::optional<int32_t> upsampledfrom(const TOriginSums& s);
// A wall at a lower standard rate's Nyquist frequency, where a resampler's
// filter ends: the rate it was made at.
std::optional<int32_t> lowerratewall(double edgehz, bool wall, int32_t rate);
// A wall deep enough for a resampler's stop band, which alone lets a wall
// at a lower rate's Nyquist frequency name that rate.
bool resamplerdepth(const TWall& w);
// The band a codec thins out full in enough of the loud blocks for its
// thinning to have shown.
bool fulltop(const TOriginSums& s);
// A wall at a codec's usual low-pass, and none that a lower rate explains.
bool atcodeccutoff(double edgehz);
// The share of loud blocks with nothing above the bin `edge` (plus 0.3 kHz).
double heldshare(const TOriginSums& s, int32_t edge, double hzperbin);
// The top band switched by an encoder: on in many blocks, and dropping to
// nothing from one block to the next while the band below holds.
TSwitching topbandswitching(const TOriginSums& s, double edgehz);
// The bitrate class a codec's encoder chose, from the low-pass it set by
// its bitrate; none where the cutoff lies between classes or the codec's
// encoders keep no table the corpus shows.
std::optional<TBitrateClass> bitrateclassof(TCodec codec, double cutoffhz);
// The answer, the codec and the evidence from all of it; the grid search's
// finding, if any, in `grid`.
void decide(const TOriginSums& s, const TSpectrumEdge& e, const std::optional<TGridEvidence>& grid, TOrigin& o);

} // namespace originsteps
