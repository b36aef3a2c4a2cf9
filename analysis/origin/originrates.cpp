// The rules that tell a lower sample rate in a file's history: a
// resampler's wall at that rate's Nyquist frequency in a CD-rate file,
// and the step an upsampled file's spectrum and floor take there.
#include "analysis/origin/originsteps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Upsampled, measured on the long-term spectrum around the lower rate's
// Nyquist frequency: the kilohertz ending 1 kHz below it (a resampler's
// filter may start falling there) stands this far above the floor, and
// every kilohertz from 4 kHz above it stays within the flatness of the
// floor's mean (the new rounding noise alone, white, where a recording's
// floor keeps sloping). Right above it: the floor too, or a drop of the
// wall's size at least, steeper than the fall before it by the step.
constexpr double upsamplestepdb = 3.0;
constexpr double upsampleflatdb = 1.0;
constexpr double upsamplewalldb = 10.0;
// The quietest blocks' floor under a softer filter: a step of a rounding
// noise's size (undithered 5 dB, dithered some 9 dB), reached within
// 2 kHz above the lower rate's Nyquist frequency and white from there.
constexpr double softstepleastdb = 4.5, softstepmostdb = 12.0;
constexpr double softflatdb = 3.0, softreacheddb = 2.0;
// ... with the source's floor still this far over the new one in the
// kilohertz below that Nyquist frequency.
constexpr double softheldb = 2.5;
// Under a loud treble, the long-term spectrum: this far down at the lower
// rate's Nyquist frequency from 2 to 3 kHz below it, and this much further
// to 4 kHz above it.
constexpr double softbegundb = 4.0, softfalldb = 20.0;
// A resampler's filter ends at the lower rate's Nyquist frequency and
// passes at least 95 % of it (SoX's default 95 %, FFmpeg's 97 %; Opus's
// 20 kHz at 48 kHz lies below): a wall in
// that stretch is the mark of a lower rate, whatever else made it.
constexpr double lowerratepass = 0.95;
constexpr double lowerrateslackhz = 300.0;
// ... and a resampler's stop band lies 90 dB and more down, so its wall
// falls within half a kilohertz as far as the treble stands above the new
// floor (40 to 78 dB on the tuning half). The 32 kHz rate's Nyquist
// frequency is also where an MP3 encoder short of bits drops its top
// scalefactor band (from 16.0 kHz at 44.1 and 48 kHz), and the layer-3
// filterbank's aliasing leaves the band above that edge only some 30 dB
// down (29 and 33 dB measured): a shallower wall there names no rate.
constexpr double stopbanddb = 38.0;
constexpr std::array<int32_t, 5> standardrates = {16000, 22050, 32000, 44100, 48000};

} // namespace

namespace originsteps {

namespace {

// A softer resampler's filter (FFmpeg's default) falls from 97 % of the
// lower rate's Nyquist frequency to some 2 kHz past it, and its images
// leave the long-term spectrum sloping above it. The quietest blocks
// still tell: below that frequency they hold the source's own rounding
// noise (dithered, 16 bits at 44.1 kHz lies some 9 dB over the new file's
// per bin at 96 kHz, undithered 5 dB), above its filter only the new
// file's, white; a treble that fades out in the music leaves no such
// step of a rounding noise's size at a standard rate.
bool softfilterstep(const TOriginSums& s, double nyquist, double top) {
  const double ref = fullscalepower(s.n);
  const double hzperband = static_cast<double>(s.rate) / s.n * floorbandbins;
  const auto floorof = [&](std::size_t b) { return 10.0 * std::log10(std::max(s.bandmin[b] / ref, 1e-30)); };
  const auto meanfloor = [&](double from, double to) {
    double sum = 0;
    int32_t count = 0;
    for (std::size_t b = 0; b < s.bandmin.size(); ++b)
      if ((b + 0.5) * hzperband >= from && (b + 0.5) * hzperband < to)
        sum += floorof(b), ++count;
    return count > 0 ? sum / count : 0.0;
  };
  const double source = meanfloor(nyquist - 3000.0, nyquist - 1000.0);
  const double fresh = meanfloor(nyquist + 3000.0, top);
  bool white = true;
  for (std::size_t b = 0; b < s.bandmin.size(); ++b) {
    const double hz = (b + 0.5) * hzperband;
    if (hz >= nyquist + 2000.0 && hz < top)
      white = white && std::fabs(floorof(b) - fresh) <= softflatdb;
  }
  // The source's floor holds up to its Nyquist frequency: the step is
  // that rate's, not a higher one's whose stretch below it straddles it.
  const double step = source - fresh;
  return white && step >= softstepleastdb && step <= softstepmostdb &&
         meanfloor(nyquist - 1000.0, nyquist) - fresh >= softheldb &&
         meanfloor(nyquist + 1000.0, nyquist + 2000.0) - fresh <= softreacheddb;
}

} // namespace

std::optional<int32_t> upsampledfrom(const TOriginSums& s) {
  // The long-term spectrum of every block with sound steps down at the
  // Nyquist frequency of a lower standard rate, the floor with it (the
  // source's rounding noise ends there), and above it only the new
  // rounding noise is left, white. No wall is needed: a quiet treble still
  // leaves the source's floor below the step.
  if (s.rate <= 48000 || s.soundblocks == 0)
    return std::nullopt;
  const int32_t bins = s.n / 2 + 1;
  const double hzperbin = static_cast<double>(s.rate) / s.n;
  const auto binof = [&](double hz) { return std::clamp(static_cast<int32_t>(std::lround(hz / hzperbin)), 0, bins - 1); };
  const double ref = fullscalepower(s.n);
  std::vector<double> all(bins);
  for (int32_t k = 0; k < bins; ++k)
    all[k] = 10.0 * std::log10(std::max(s.anysum[k] / static_cast<double>(s.soundblocks) / ref, 1e-30));
  const auto allmean = [&](double fromhz, double tohz) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t k = binof(fromhz); k <= binof(tohz); ++k, ++count)
      sum += all[k];
    return count > 0 ? sum / count : 0.0;
  };
  for (int32_t source : {44100, 48000, 88200}) {
    const double nyquist = source / 2.0;
    const double top = std::min(nyquist + 14000.0, s.rate / 2.0 - 1000.0);
    if (nyquist + 6000.0 > top)
      continue;
    const double floor = allmean(nyquist + 4000.0, top);
    double wobble = 0;
    for (double hz = nyquist + 4000.0; hz + 1000.0 <= top; hz += 1000.0)
      wobble = std::max(wobble, std::fabs(allmean(hz, hz + 1000.0) - floor));
    const double below = allmean(nyquist - 2000.0, nyquist - 1000.0);
    const double above = allmean(nyquist + 200.0, nyquist + 700.0);
    // Right above the old Nyquist frequency: the new floor alone, or a
    // step far steeper than the fall before it (a gentle filter's images).
    const double slope = allmean(nyquist - 3000.0, nyquist - 2000.0) - below;
    const bool floorabove = above - floor <= upsampleflatdb;
    const bool steep = below - above >= upsamplewalldb && below - above >= 2 * slope + upsamplestepdb;
    if (below - floor >= upsamplestepdb && wobble <= upsampleflatdb && (floorabove || steep))
      return source;
    // A softer filter (FFmpeg's default) under a loud treble: its fall has
    // begun at the lower rate's Nyquist frequency (from 97 % of it), is
    // steep, and reaches the new floor within 4.5 kHz above it; a higher
    // rate's filter has not begun there yet (1.5 dB down at 22.05 kHz on a
    // 48 kHz source, FFmpeg's from 44.1 kHz 5.4 dB).
    const double at = allmean(nyquist - 250.0, nyquist + 250.0);
    const double stop = allmean(nyquist + 4000.0, nyquist + 4500.0);
    const bool softwall = allmean(nyquist - 3000.0, nyquist - 2000.0) - at >= softbegundb &&
                          at - stop >= softfalldb && stop - floor <= softreacheddb && wobble <= upsampleflatdb;
    if (softwall || softfilterstep(s, nyquist, top))
      return source;
  }
  return std::nullopt;
}

bool resamplerdepth(const TWall& w) { return w.wall && w.drop >= stopbanddb; }

std::optional<int32_t> lowerratewall(double edgehz, bool wall, int32_t rate) {
  if (!wall)
    return std::nullopt;
  for (int32_t r : standardrates) {
    const double nyquist = r / 2.0;
    if (r < rate && edgehz >= lowerratepass * nyquist && edgehz <= nyquist + lowerrateslackhz)
      return r;
  }
  return std::nullopt;
}


} // namespace originsteps
