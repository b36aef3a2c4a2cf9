#include "analysis/origin/originsteps.h"

#include "analysis/origin/origin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// A wall: this many dB from half a kilohertz below the edge to the floor
// just above it.
constexpr double walldb = 35.0;
// Or at least this many dB from a shoulder that falls by no more than this
// share of the drop over the kilohertz below it.
constexpr double shallowwalldb = 20.0;
constexpr double shoulderfraction = 0.25;
constexpr double flooredwalldb = 15.0;
// The step the quietest block leaves at 16 kHz where an encoder dropped the
// band above in some blocks; a recording's floor falls a few dB there.
constexpr double floorstepdb = 20.0;
// A band of the floor is stationary when its mean over the loud blocks
// stays this close to the least any block had: a band mean of 24 bins
// varies by under a decibel block to block for a steady noise, and the
// least of many blocks lies some 2.5 dB below their mean; music varies far
// more.
constexpr double stationarydb = 3.5;
// ... and the spread of a band's level over the loud blocks (from the
// tenth to the ninetieth hundredth) stays under this for a steady noise:
// a band of 24 bins of a noise, windowed, varies by about 0.8 dB block to
// block, which spreads 2 to 4 dB in the corpus's dither floors; music's
// treble spreads 6 dB and more, a loud steady noise's some 8 to 12 dB
// after any tremolo.
constexpr double steadyspreaddb = 5.0;
// A codec's cutoff under such a noise: the band below it spreads like
// music, this far at least, and its level stands this far above the band
// above, half a kilohertz away. Sampled instruments end in band limits of
// their own, steep too, that step 8 to 11 dB between those bands (the
// samples' filters move with the notes' pitch, which smears the step); a
// codec's wall is the same in every block and steps as far as the music
// stands above the noise.
constexpr double steadymusicspreaddb = 8.0;
constexpr double steadywalldb = 15.0;
constexpr double noisenearcontentdb = 6.0;
// A bin stands above a stationary floor by this much.
constexpr double abovefloordb = 6.0;
// The floor measure looks from here up: below it dither is never shaped
// to rise above the content level.
constexpr double raisedfloorfromhz = 12000.0;
// The low-passes of MP3, AAC and Vorbis encoders at their common bitrates,
// and Opus's full band (measured 20.6 kHz on its decoded output). Those at
// 11, 15 and 16 kHz are left out: a lower rate's wall sits there too.
constexpr std::array<int32_t, 6> codeccutoffs = {17000, 18000, 19000, 19500, 20000, 20500};
constexpr int32_t codectolerancehz = 500;
// The band a layer-3 encoder (and others) switches on and off block by
// block, the band below it, and the least shares of the judged blocks with
// it on and with it off.
constexpr double topbandlowhz = 16200.0;
constexpr double switchonshare = 0.10, switchoffshare = 0.05;
constexpr int64_t leastjudged = 8;
// Decaying sounds lose their top partials too, but over several blocks,
// and the band below fades with them: the switching counts only where the
// band drops from on to nothing between neighbouring blocks while the band
// below holds its level, in at least this many pairs and this share of
// the pairs judged.
constexpr int64_t leastabrupt = 3;
constexpr double abruptshare = 0.02;
// Fewer loud blocks than this (about 1.5 s) are too little to say lossless
// on; fewer than the second, too little to say anything without a grid.
constexpr int64_t enoughloudblocks = 32;
constexpr int64_t minloudblocks = 8;
// A lossless answer needs the grid searched on this many excerpts, and no
// offset of any grid standing out on the first look by this much: short of
// evidence, but the hint of a grid (a full-band MP3 of LAME's measures 1.5,
// recordings of the corpus 1.0 to 1.4).
constexpr std::size_t enoughexcerpts = 3;
constexpr double hintcontrast = 1.5;
// Content reaching this high is past every codec's low-pass; a wall from
// the second up may be a resampler's from 48 kHz or a full-band codec's
// (FFmpeg's AC-3 keeps to 21 kHz): no answer either way.
constexpr double pasteverycodechz = 21000.0;
// Every codec at these rates thins out the band from 16 to 20 kHz: it
// quantises many of its lines to zero, in most blocks, to spend its bits
// where the ear is keener (LAME's V0 and 320 kbit/s, Vorbis q10, AAC 320
// and Musepack keep the band, but not full: in up to about half of the
// loud blocks of the corpus's tuning half, LAME's V0 51 %). A lossless
// answer needs that band full (nearly every bin above the content level)
// in three blocks of five, beyond what those leave, and in as many blocks
// as the loud blocks needed: only then could the thinning have shown. Content to 22 kHz in the long-term
// spectrum says nothing of this: a few loud blocks make it.
constexpr double fulltopshare = 0.6;
constexpr double topbandtophz = 20000.0;
// And the band must rest somewhere: fall within this many dB of the
// content level in some block. A codec's sign at a high rate is what it
// does where the treble thins or stops (the band dropped at once, lines
// left at zero in a decay); a band that never rests, as in a loud noise,
// is kept whole at V0 or 320 kbit/s and leaves the file as the source was.
constexpr double toprestdb = 15.0;
constexpr double highestcodeccutoff = 20700.0;

std::string khz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kHz", hz / 1000.0);
  return text;
}

std::string percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", 100.0 * fraction);
  return text;
}

std::string decibels(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f dB", db);
  return text;
}

std::string gridtext(const TGridEvidence& g) {
  char text[160];
  if (!g.named)
    std::snprintf(text, sizeof text, "1024-line transform grid at offset %d of 1024 (contrast %.1f, on %d excerpts), "
                  "AAC's or Vorbis's: their windows leave it alike", g.offset, g.contrast, g.excerpts);
  else if (g.codec == TCodec::vorbis && g.excerpts == 0)
    std::snprintf(text, sizeof text, "Vorbis transform grid at phase %d of 64 (contrast %.1f)", g.offset, g.contrast);
  else if (g.codec == TCodec::vorbis)
    std::snprintf(text, sizeof text, "Vorbis transform grid at phase %d of 64 (contrast %.1f, on %d excerpts)",
                  g.offset, g.contrast, g.excerpts);
  else if (g.codec == TCodec::aac)
    std::snprintf(text, sizeof text, "AAC transform grid at offset %d of 1024 (contrast %.1f, on %d excerpts)", g.offset,
                  g.contrast, g.excerpts);
  else
    std::snprintf(text, sizeof text, "MP3 granule grid at offset %d of 576 (contrast %.1f, on %d excerpts)", g.offset,
                  g.contrast, g.excerpts);
  return g.belowshaped ? std::string(text) + " on the lower lines, under the steady noise" : std::string(text);
}

} // namespace

namespace originsteps {

double bandspread(const TOriginSums& s, std::size_t band) {
  if (s.bandlevels.size() < (band + 1) * levelsteps)
    return HUGE_VAL;
  const uint32_t* h = s.bandlevels.data() + band * levelsteps;
  int64_t total = 0;
  for (int32_t i = 0; i < levelsteps; ++i)
    total += h[i];
  if (total == 0)
    return HUGE_VAL;
  // The steps holding the tenth and the ninetieth hundredth of the blocks.
  int64_t below = 0;
  int32_t low = -1, high = levelsteps - 1;
  for (int32_t i = 0; i < levelsteps; ++i) {
    below += h[i];
    if (low < 0 && 10 * below >= total)
      low = i;
    if (10 * below >= 9 * total) {
      high = i;
      break;
    }
  }
  // The steps' lower edges as powers, their keys shifted back.
  const auto power = [&](int32_t step) {
    const uint64_t bits = static_cast<uint64_t>(s.levelbase + step) << levelshift;
    double p;
    std::memcpy(&p, &bits, sizeof p);
    return p;
  };
  return 10.0 * std::log10(power(high) / power(low));
}

TSpectrumEdge contentedge(const TOriginSums& s) {
  TSpectrumEdge e;
  const int32_t bins = s.n / 2 + 1;
  e.hzperbin = static_cast<double>(s.rate) / s.n;
  const bool loud = s.loudblocks > 0;
  const std::vector<double>& sum = loud ? s.loudsum : s.anysum;
  const double blocks = static_cast<double>(loud ? s.loudblocks : s.soundblocks);
  const double ref = fullscalepower(s.n);
  e.db.resize(bins);
  for (int32_t k = 0; k < bins; ++k)
    e.db[k] = 10.0 * std::log10(std::max(sum[k] / blocks / ref, 1e-30));
  for (int32_t k = 1; k < bins; ++k)
    if (e.db[k] > origincontentdb)
      e.edge = k;
  e.edgehz = e.edge < 0 ? 0.0 : (e.edge == bins - 1 ? s.rate / 2.0 : e.edge * e.hzperbin);
  if (e.edge < 0 || !loud || s.bandmin.empty())
    return e;
  // A floor that stays put while the music changes: shaped dither or hiss,
  // which lifts the treble above the content level in every block.
  const std::size_t bands = s.bandmin.size();
  std::vector<double> floordb(bands), louddb(bands);
  for (std::size_t b = 0; b < bands; ++b) {
    floordb[b] = 10.0 * std::log10(std::max(s.bandmin[b] / ref, 1e-30));
    louddb[b] = 10.0 * std::log10(std::max(s.bandloud[b] / blocks / ref, 1e-30));
  }
  // Only where the music below varies: a steady noise is stationary in
  // every band and hides nothing.
  bool varies = false;
  for (std::size_t b = 0; b < bands; ++b) {
    const double hz = (b + 0.5) * floorbandbins * e.hzperbin;
    // The quietest the band a codec thins out ever was, in any block.
    if (hz > topbandlowhz && hz < topbandtophz)
      e.toprest = std::min(e.toprest, floordb[b]);
    if (hz < raisedfloorfromhz && louddb[b] - floordb[b] > 2 * stationarydb)
      varies = true;
    if (hz > topbandlowhz && louddb[b] > origincontentdb &&
        bandspread(s, b) <= steadyspreaddb)
      e.steadytop = true;
  }
  for (std::size_t b = 0; b < bands && varies; ++b) {
    const double hz = (b + 0.5) * floorbandbins * e.hzperbin;
    if (hz >= raisedfloorfromhz && louddb[b] > origincontentdb && louddb[b] - floordb[b] <= stationarydb)
      e.raisedfloor = true;
  }
  // The quietest the band above 16 kHz ever was, against the band below:
  // an encoder that drops that band in some blocks leaves a step there
  // that no recording's treble makes (it fades smoothly with frequency).
  const auto bandat = [&](double hz) {
    return std::min(static_cast<std::size_t>(hz / e.hzperbin / floorbandbins), bands - 1);
  };
  if (s.rate / 2.0 > topbandlowhz + 1000.0)
    e.floorstep = floordb[bandat(15400.0)] - floordb[bandat(16600.0)];
  if (!e.raisedfloor)
    return e;
  // The floor at each bin, between the centres of its bands (shaped
  // dither rises steeply within a band); the edge where three bins in a
  // row stand above it, so that one bin's chance does not make it.
  const auto floorat = [&](int32_t k) {
    const double at = (k + 0.5) / floorbandbins - 0.5;
    const std::size_t b = static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(bands - 1)));
    const std::size_t c = std::min(b + 1, bands - 1);
    const double t = std::clamp(at - static_cast<double>(b), 0.0, 1.0);
    return floordb[b] + t * (floordb[c] - floordb[b]);
  };
  for (int32_t k = 3; k < bins; ++k) {
    bool above = true;
    for (int32_t j = k - 2; j <= k; ++j)
      above = above && e.db[j] > origincontentdb && e.db[j] > floorat(j) + abovefloordb;
    if (above)
      e.flooredge = k;
  }
  return e;
}

TSteadyWall steadywall(const TOriginSums& s) {
  TSteadyWall w;
  const std::size_t bands = s.bandloud.size();
  if (s.loudblocks < minloudblocks || bands < 4)
    return w;
  const double ref = fullscalepower(s.n);
  const double hzperband = static_cast<double>(s.rate) / s.n * floorbandbins;
  const auto level = [&](std::size_t b) {
    return 10.0 * std::log10(std::max(s.bandloud[b] / static_cast<double>(s.loudblocks) / ref, 1e-30));
  };
  // No music above: each band either below the content level or steady.
  const auto quiet = [&](std::size_t b) { return level(b) <= origincontentdb || bandspread(s, b) <= steadyspreaddb; };
  // From the top down: the bands above the edge hold no music.
  std::size_t b = bands - 1;
  while (b > 0 && quiet(b))
    --b;
  // The last band spans past Nyquist; a kilohertz of quiet bands at least.
  if (b + 3 > bands - 1 || !(static_cast<double>(b + 1) * hzperband < s.rate / 2.0))
    return w;
  w.hz = static_cast<double>(b + 1) * hzperband;
  w.drop = level(b) - level(b + 1);
  w.spread = bandspread(s, b);
  // The music's band varies far more than the noise above it, and the
  // level steps down at once: a recording's treble sinks into a floor
  // over kilohertzes, not between neighbouring half-kilohertz bands.
  // And the noise is there right above the edge, near the content level
  // at least (madplay's dither lies at it): without it, a sampled
  // instrument's own band limit makes the same step into nothing, and
  // only the wall rules can tell.
  const double above = bandspread(s, b + 1);
  w.found = w.spread >= steadymusicspreaddb && w.spread >= above + steadyspreaddb && w.drop >= steadywalldb &&
            level(b + 1) > origincontentdb - noisenearcontentdb && above <= steadyspreaddb;
  return w;
}

TWall measurewall(const std::vector<double>& db, int32_t edge, double hzperbin, bool floored) {
  const int32_t bins = static_cast<int32_t>(db.size());
  const auto binof = [&](double hz) { return std::clamp(static_cast<int32_t>(std::lround(hz / hzperbin)), 0, bins - 1); };
  const auto meandb = [&](int32_t from, int32_t to) {
    double s = 0;
    int32_t count = 0;
    for (int32_t k = std::max(from, 1); k <= std::min(to, bins - 1); ++k, ++count)
      s += db[k];
    return count > 0 ? s / count : origincontentdb;
  };
  TWall w;
  w.measurable = edge >= 0 && edge + 3 < bins - 1;
  if (!w.measurable)
    return w;
  const double below = meandb(edge - binof(600.0), edge - binof(400.0));
  w.drop = below - meandb(edge + 1, edge + binof(500.0));
  // A deep drop, or a shallower one into the floor from a shoulder that
  // stays level above it (quiet treble cannot drop further than the floor),
  // where a roll-off keeps falling all the way.
  w.shoulder = meandb(edge - binof(1600.0), edge - binof(1000.0)) - below;
  // Into a stationary floor the drop can be no deeper than the floor lets
  // it: the level shoulder alone tells the wall from a roll-off there.
  const double shallow = floored ? flooredwalldb : shallowwalldb;
  w.wall = w.drop >= walldb || (w.drop >= shallow && w.shoulder <= shoulderfraction * w.drop);
  return w;
}

bool fulltop(const TOriginSums& s) {
  return s.topfull >= enoughloudblocks &&
         static_cast<double>(s.topfull) >= fulltopshare * static_cast<double>(s.topjudgedblocks);
}

bool atcodeccutoff(double edgehz) {
  return std::any_of(codeccutoffs.begin(), codeccutoffs.end(),
                     [&](int32_t c) { return std::abs(edgehz - c) <= codectolerancehz; });
}

double heldshare(const TOriginSums& s, int32_t edge, double hzperbin) {
  if (s.loudblocks == 0)
    return 0.0;
  const int32_t last = std::min(edge + static_cast<int32_t>(std::lround(300.0 / hzperbin)),
                                static_cast<int32_t>(s.cutoffs.size()) - 1);
  int64_t held = 0;
  for (int32_t k = 0; k <= last; ++k)
    held += s.cutoffs[k];
  return static_cast<double>(held) / static_cast<double>(s.loudblocks);
}

std::optional<TBitrateClass> bitrateclassof(TCodec codec, double cutoffhz) {
  // The encoders set their low-pass by the bitrate, and the wall holds in
  // every block. Measured on the tuning half: LAME at 128 kbit/s and V6
  // 16.6 to 16.9 kHz, at V4 and 160 kbit/s 17.4 to 17.5 (either side of
  // 160: no class), at 192 kbit/s and V2 18.6 to 18.9, at 224 and 256
  // kbit/s and V0 19.2 to 19.5 (either side of 256: no class), at 320
  // kbit/s 20.1; FFmpeg's AAC at 128 kbit/s 17.1 to 17.3, at 192 kbit/s
  // 19.7 to 19.9. Vorbis and Opus: too few walls to say.
  struct TRange {
    TCodec codec;
    double fromhz, tohz;
    TBitrateClass c;
  };
  static constexpr TRange ranges[] = {
      {TCodec::mp3, 16300, 17150, TBitrateClass::low},  {TCodec::mp3, 18400, 19050, TBitrateClass::mid},
      {TCodec::mp3, 19900, 20600, TBitrateClass::high}, {TCodec::aac, 16800, 17600, TBitrateClass::low},
      {TCodec::aac, 19500, 20100, TBitrateClass::mid},
  };
  for (const TRange& r : ranges)
    if (r.codec == codec && cutoffhz >= r.fromhz && cutoffhz <= r.tohz)
      return r.c;
  return std::nullopt;
}

TSwitching topbandswitching(const TOriginSums& s, double edgehz) {
  TSwitching t;
  t.judged = s.topon + s.topoff;
  const double judged = static_cast<double>(t.judged);
  t.switching = t.judged >= leastjudged && edgehz > topbandlowhz + 300.0 &&
                static_cast<double>(s.topon) >= switchonshare * judged &&
                static_cast<double>(s.topoff) >= switchoffshare * judged && s.abrupt >= leastabrupt &&
                static_cast<double>(s.abrupt) >= abruptshare * static_cast<double>(s.pairs);
  return t;
}

} // namespace originsteps

namespace {

std::string walltext(const TWall& w, double edgehz, bool floored) {
  return "cutoff " + khz(edgehz) + ", brick-wall (" + decibels(w.drop) + " within 0.5 kHz" +
         (floored ? " into a stationary floor" : "") + ")";
}

std::string steadytext(const TSteadyWall& st) {
  return "cutoff " + khz(st.hz) + " under a steady noise (shaped dither or hiss): the band below spreads " +
         decibels(st.spread) + " over loud blocks, the band above holds the noise alone, " + decibels(st.drop) +
         " lower";
}

// Why the file reads undecided, when nothing says lossy.
std::string undecidedtext(const TOriginSums& s, const TSpectrumEdge& e, const TWall& w, double edgehz, double held,
                          std::optional<int32_t> lower, bool floored) {
  const std::string atedge = walltext(w, edgehz, floored);
  if (lower && originsteps::resamplerdepth(w))
    return atedge + " at the Nyquist frequency of " + std::to_string(*lower) + " Hz: made at that rate, no codec's sign";
  if (lower)
    return atedge + " at the Nyquist frequency of " + std::to_string(*lower) +
           " Hz, but shallower than a resampler's stop band: that rate's or a codec's top band dropped, no answer";
  if (w.wall && originsteps::atcodeccutoff(edgehz) && edgehz <= highestcodeccutoff)
    return atedge + ", but held in only " + percent(held) + " of loud blocks";
  if (w.wall && edgehz > highestcodeccutoff)
    return atedge + " near the top: a resampler's or a full-band codec's";
  if (w.wall)
    return atedge + " at no codec's usual frequency";
  if (floored && edgehz >= pasteverycodechz)
    return "content to " + khz(e.edgehz) + " above a stationary floor (shaped dither or hiss) over the treble, which "
           "could hide a codec's transform grid";
  if (floored)
    return "content to " + khz(edgehz) + " under a stationary floor (shaped dither or hiss) from there up, falling " +
           decibels(w.drop) + " within 0.5 kHz into it: no wall, but the floor could hide a codec's cutoff";
  if (edgehz < pasteverycodechz)
    return "cutoff " + khz(edgehz) + ", rolling off gently (" + decibels(w.drop) + " within 0.5 kHz): no codec's wall";
  if (e.steadytop)
    return "content to " + khz(e.edgehz) + ", but a steady noise (shaped dither or hiss) over the band above 16 kHz "
           "could cover a codec's cutoff: too little to say lossless";
  if (e.floorstep >= floorstepdb)
    return "content to " + khz(e.edgehz) + ", but the band above 16 kHz vanished in some blocks while the band below "
           "sounded (" + decibels(e.floorstep) + " step in the floor)";
  if (s.firstlook >= hintcontrast) {
    char look[160];
    std::snprintf(look, sizeof look, "content to %.1f kHz, but a grid's offset stands out on the first look "
                  "(contrast %.1f): too close to a codec's to say lossless", e.edgehz / 1000.0, s.firstlook);
    return look;
  }
  if (e.toprest > origincontentdb + toprestdb)
    return "content to " + khz(e.edgehz) + ", but the band from 16 to 20 kHz never fell quieter than " +
           decibels(e.toprest) + ": a codec could have kept it whole, too little to say lossless";
  if (!originsteps::fulltop(s))
    return "content to " + khz(e.edgehz) + ", but the band from 16 to 20 kHz full in only " +
           std::to_string(s.topfull) + " of " + std::to_string(s.topjudgedblocks) +
           " loud blocks: too little to say lossless, a codec's thinning could not show";
  if (s.loudblocks >= enoughloudblocks && s.topon + s.topoff < enoughloudblocks)
    return "content to " + khz(e.edgehz) + ", but only " + std::to_string(s.topon + s.topoff) +
           " loud blocks with treble a codec would cut: too little to say lossless";
  if (s.loudblocks < enoughloudblocks)
    return "content to " + khz(e.edgehz) + ", but only " + std::to_string(s.loudblocks) + " loud blocks: too little to say lossless";
  if (!s.gridsearched)
    return "content to " + khz(e.edgehz) + " without a codec's cutoff, but no grid search at this rate";
  return "content to " + khz(e.edgehz) + ", but only " + std::to_string(s.excerpts) + " loud excerpts to search for a grid";
}

} // namespace

namespace originsteps {

void decide(const TOriginSums& s, const TSpectrumEdge& e, const std::optional<TGridEvidence>& grid, TOrigin& o) {
  if (s.loudblocks < minloudblocks && !grid) {
    o.evidence = "too quiet or too short to judge: " + std::to_string(s.loudblocks) + " loud blocks; content to " +
                 khz(e.edgehz);
    return;
  }
  // Under a stationary floor the music ends where it sinks into it.
  const bool floored = e.flooredge >= 0;
  const int32_t edge = floored ? e.flooredge : e.edge;
  const int32_t bins = static_cast<int32_t>(e.db.size());
  const double edgehz = edge == bins - 1 ? s.rate / 2.0 : edge * e.hzperbin;
  const TWall w = measurewall(e.db, edge, e.hzperbin, floored);
  // At a lower rate's Nyquist frequency the wall is no codec's; it names
  // the rate only as deep as a resampler's stop band.
  const std::optional<int32_t> atlower = lowerratewall(edgehz, w.wall, s.rate);
  const std::optional<int32_t> lower = resamplerdepth(w) ? atlower : std::nullopt;
  // Under the floor every block holds the floor alone above the edge (the
  // mean stays within the floor's stationarity there).
  const double held = floored ? 1.0 : heldshare(s, edge, e.hzperbin);
  const bool codecwall = w.wall && !atlower && atcodeccutoff(edgehz) && edgehz <= highestcodeccutoff && held >= 0.9;
  const TSwitching sw = topbandswitching(s, e.edgehz);
  // Where shaped dither or hiss covers the wall, the music's edge is where
  // the varying bands end.
  const TSteadyWall st = steadywall(s);
  const bool steadycodec = !codecwall && st.found && atcodeccutoff(st.hz) && st.hz <= highestcodeccutoff &&
                           !lowerratewall(st.hz, true, s.rate);
  if (codecwall || steadycodec || sw.switching || grid) {
    o.origin = TOriginAnswer::lossy;
    if (grid && grid->named)
      o.codec = grid->codec;
    std::string text = codecwall ? walltext(w, edgehz, floored) + ", stable over " + percent(held) + " of loud blocks"
                       : steadycodec ? steadytext(st)
                                     : "content to " + khz(e.edgehz);
    if (sw.switching)
      text += "; band above 16 kHz on in " + percent(static_cast<double>(s.topon) / sw.judged) +
              " of loud blocks, off in " + percent(static_cast<double>(s.topoff) / sw.judged) + ", dropping at once in " +
              std::to_string(s.abrupt) + " of " + std::to_string(s.pairs) + " neighbouring pairs";
    if (grid)
      text += "; " + gridtext(*grid);
    if (grid && grid->named && codecwall)
      o.bitrateclass = bitrateclassof(grid->codec, edgehz);
    if (o.bitrateclass)
      text += std::string("; bitrate ") + bitrateclasstext(*o.bitrateclass) + ", from the encoder's low-pass";
    o.evidence = text;
    return;
  }
  o.upsampledfromhz = s.rate > 48000 ? upsampledfrom(s) : lower;
  const std::string nogrid = s.gridsearched && s.excerpts > 0 ? "; no codec's transform grid" : "";
  if (s.rate > 48000 && o.upsampledfromhz) {
    o.evidence = "content to " + khz(e.edgehz) + ", spectrum and floor step down at the Nyquist frequency of " +
                 std::to_string(*o.upsampledfromhz) + " Hz: upsampled, no codec's cutoff, no grid search at this rate";
    return;
  }
  // Lossless only where a codec's sign could have shown and did not.
  // ... which needs treble to cut: loud blocks where the band under 16 kHz
  // sounds, as many as the loud blocks needed; the band above 16 kHz full
  // in most of them, and falling quiet in some block.
  const bool couldshow = s.loudblocks >= enoughloudblocks && s.gridsearched && s.excerpts >= enoughexcerpts &&
                         s.topon + s.topoff >= enoughloudblocks &&
                         e.floorstep < floorstepdb && !e.raisedfloor && !e.steadytop && s.firstlook < hintcontrast &&
                         fulltop(s) && e.toprest <= origincontentdb + toprestdb;
  if (couldshow && !w.wall && edgehz >= pasteverycodechz) {
    o.origin = TOriginAnswer::lossless;
    char look[64];
    std::snprintf(look, sizeof look, " (best first look %.1f)", s.firstlook);
    o.evidence = "content to " + khz(e.edgehz) + " without a codec's cutoff; no codec's transform grid on " +
                 std::to_string(s.excerpts) + " loud excerpts" + look;
    return;
  }
  o.evidence = undecidedtext(s, e, w, edgehz, held, atlower, floored) + nogrid;
}

} // namespace originsteps
