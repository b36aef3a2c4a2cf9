// The origin check's decisions one step at a time, on spectra and counts
// made here: which walls a lower sample rate explains, which top band
// switches like an encoder's and which fades like a bell, which floor is a
// shaped dither's, where a codec's cutoff shows under a steady noise, and
// when the answer may say lossless.
#include "analysis/origin/origin.h"
#include "analysis/origin/originsteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

TEST(OriginSteps, AWallAtALowerRatesNyquistFrequencyIsThatRate) {
  const struct {
    double edgehz;
    bool wall;
    int32_t rate;
    std::optional<int32_t> from;
  } cases[] = {
      {10800, true, 44100, 22050},    // SoX from 22.05 kHz
      {15500, true, 44100, 32000},    // a 32 kHz broadcast stage
      {7800, true, 44100, 16000},
      {16000, true, 44100, 32000},    // where LAME's low-pass may sit too: no codec's mark alone
      {21700, true, 48000, 44100},    // CD audio made 48 kHz
      {20000, true, 48000, std::nullopt},  // Opus's 20 kHz at 48 kHz is no resampler's
      {17000, true, 44100, std::nullopt},  // a codec's low-pass
      {19500, true, 44100, std::nullopt},
      {10800, false, 44100, std::nullopt},  // a roll-off: no wall, no rate
      {21700, true, 44100, std::nullopt},   // the file's own rate is no lower one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.edgehz) + " Hz at " + std::to_string(c.rate));
    EXPECT_EQ(originsteps::lowerratewall(c.edgehz, c.wall, c.rate), c.from);
  }
  EXPECT_TRUE(originsteps::atcodeccutoff(17000));
  EXPECT_FALSE(originsteps::atcodeccutoff(16000));  // a 32 kHz rate's wall sits there
  EXPECT_FALSE(originsteps::atcodeccutoff(11000));
}

TEST(OriginSteps, TheBitrateClassOnlyWhereTheLowPassTellsIt) {
  const struct {
    TCodec codec;
    double cutoffhz;
    std::optional<TBitrateClass> c;
  } cases[] = {
      {TCodec::mp3, 16800, TBitrateClass::low},    // LAME at 128 kbit/s or V6
      {TCodec::mp3, 17450, std::nullopt},          // V4 or 160 kbit/s: either side of 160
      {TCodec::mp3, 18800, TBitrateClass::mid},    // 192 kbit/s or V2
      {TCodec::mp3, 19400, std::nullopt},          // 224, 256 or V0: either side of 256
      {TCodec::mp3, 20100, TBitrateClass::high},   // 320 kbit/s
      {TCodec::aac, 17200, TBitrateClass::low},
      {TCodec::aac, 19800, TBitrateClass::mid},
      {TCodec::vorbis, 17300, std::nullopt},       // no table to read it from
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(codectext(c.codec)) + " at " + std::to_string(c.cutoffhz));
    EXPECT_EQ(originsteps::bitrateclassof(c.codec, c.cutoffhz), c.c);
  }
}

TEST(OriginSteps, TheTopBandSwitchesOnlyWhereItDropsAtOnce) {
  const struct {
    const char* what;
    int64_t on, off, abrupt, pairs;
    bool switching;
  } cases[] = {
      {"an encoder's band, gone from one block to the next", 60, 40, 12, 80, true},
      {"a bell's partials fading between strikes", 85, 15, 0, 80, false},
      {"a gently low-passed song, off in some blocks", 90, 10, 1, 90, false},
      {"always on", 100, 0, 0, 90, false},
      {"too few blocks judged", 4, 3, 3, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOriginSums s;
    s.topon = c.on, s.topoff = c.off, s.abrupt = c.abrupt, s.pairs = c.pairs;
    EXPECT_EQ(originsteps::topbandswitching(s, 22050).switching, c.switching);
  }
}

// Sums as the pass would leave them for `blocks` loud blocks of one level
// per bin below `edgehz` and of `abovedb` above it, every block alike
// unless `floorbelowdb` lowers the quietest block under the edge.
TOriginSums sums(double edgehz, double belowdb, double abovedb, double floorbelowdb, int64_t blocks) {
  TOriginSums s;
  const int32_t bins = s.n / 2 + 1;
  const double ref = std::pow(32767.0 * s.n / 4.0, 2);
  s.loudsum.assign(bins, 0), s.anysum.assign(bins, 0), s.cutoffs.assign(bins, 0);
  const std::size_t bands = (bins + floorbandbins - 1) / floorbandbins;
  s.bandmin.assign(bands, 0), s.bandloud.assign(bands, 0);
  const double hzperbin = 44100.0 / s.n;
  for (int32_t k = 0; k < bins; ++k) {
    const double p = ref * std::pow(10.0, (k * hzperbin < edgehz ? belowdb : abovedb) / 10.0);
    s.loudsum[k] = s.anysum[k] = p * blocks;
  }
  for (std::size_t b = 0; b < bands; ++b) {
    const bool below = (b + 0.5) * floorbandbins * hzperbin < edgehz;
    const double level = below ? belowdb : abovedb;
    s.bandloud[b] = ref * std::pow(10.0, level / 10.0) * blocks;
    s.bandmin[b] = ref * std::pow(10.0, (below ? floorbelowdb : level) / 10.0);
  }
  const int32_t top = static_cast<int32_t>(abovedb > origincontentdb ? bins - 1 : edgehz / hzperbin);
  s.cutoffs[top] = blocks;
  s.loudblocks = s.soundblocks = blocks;
  s.topon = blocks;
  // The band from 16 to 20 kHz is full in every block where it sounds.
  s.topjudgedblocks = blocks;
  s.topfull = (edgehz > 20000 ? belowdb : abovedb) > origincontentdb ? blocks : 0;
  s.excerpts = 6;
  s.gridsearched = true;
  return s;
}

// The loud blocks of each band split in two levels `spreaddb` apart
// around its mean level: music's bands spread widely, a steady noise's
// hardly.
void spreadbands(TOriginSums& s, double fromhz, double tohz, double spreaddb) {
  const double ref = std::pow(32767.0 * s.n / 4.0, 2);
  const double hzperband = 44100.0 / s.n * floorbandbins;
  s.bandlevels.resize(s.bandloud.size() * levelsteps);
  s.levelbase = levelkey(ref * std::pow(10.0, lowestleveldb / 10.0));
  for (std::size_t b = 0; b < s.bandloud.size(); ++b) {
    if ((b + 0.5) * hzperband < fromhz || (b + 0.5) * hzperband >= tohz)
      continue;
    uint32_t* h = s.bandlevels.data() + b * levelsteps;
    std::fill(h, h + levelsteps, 0);
    const double db = 10.0 * std::log10(s.bandloud[b] / static_cast<double>(s.loudblocks) / ref);
    const auto step = [&](double at) {
      return static_cast<std::size_t>(levelkey(ref * std::pow(10.0, at / 10.0)) - s.levelbase);
    };
    h[step(db - spreaddb / 2)] += static_cast<uint32_t>(s.loudblocks / 2);
    h[step(db + spreaddb / 2)] += static_cast<uint32_t>(s.loudblocks - s.loudblocks / 2);
  }
}

TOriginSums spread(TOriginSums s, double steadyfromhz) {
  spreadbands(s, 0, steadyfromhz, 20);
  spreadbands(s, steadyfromhz, 1e9, 2);
  return s;
}

// Music to `edgehz` at -70 dB, falling `stepdb` into the band above and
// then lying at `abovedb`, steady.
TOriginSums stepped(double edgehz, double stepdb, double abovedb) {
  TOriginSums s = spread(sums(edgehz, -70, abovedb, -105, 200), edgehz);
  const double ref = std::pow(32767.0 * s.n / 4.0, 2);
  const std::size_t b = static_cast<std::size_t>(edgehz / (44100.0 / s.n * floorbandbins));
  s.bandloud[b] = ref * std::pow(10.0, (abovedb + stepdb) / 10.0) * 200;
  spreadbands(s, 0, edgehz, 20);
  return s;
}

TEST(OriginSteps, ACodecsCutoffShowsUnderASteadyNoise) {
  const struct {
    const char* what;
    TOriginSums s;
    bool found;
  } cases[] = {
      {"music stepping 25 dB into shaped dither", stepped(17000, 25, -100), true},
      {"a sampled instrument's own band limit, 11 dB", stepped(17000, 11, -100), false},
      {"the same step into nothing: the wall rules' to tell", stepped(17000, 25, -125), false},
      {"music that varies to the top", spread(sums(30000, -70, -70, -105, 200), 30000), false},
      {"a steady noise throughout", spread(sums(30000, -70, -70, -105, 200), 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TSteadyWall w = originsteps::steadywall(c.s);
    EXPECT_EQ(w.found, c.found) << w.hz << " Hz, " << w.drop << " dB, spread " << w.spread;
    if (c.found) {
      EXPECT_NEAR(w.hz, 17000, 600);
    }
  }
}

// The quietest block of every band 6 dB under its mean, as a steady
// noise's chance leaves it: the floor measure does not see it.
TOriginSums unsettled(TOriginSums s) {
  for (std::size_t b = 0; b < s.bandmin.size(); ++b)
    s.bandmin[b] = s.bandloud[b] / static_cast<double>(s.loudblocks) / 4;
  return s;
}

TOriginSums thinned(TOriginSums s, int64_t full) {
  s.topfull = full;
  return s;
}

TEST(OriginSteps, LosslessOnlyWhereACodecsSignCouldHaveShown) {
  const struct {
    const char* what;
    TOriginSums s;
    TOriginAnswer answer;
    std::string evidence;
  } cases[] = {
      {"content to the top, varying, 200 loud blocks", sums(30000, -70, -70, -105, 200), TOriginAnswer::lossless,
       "without a codec's cutoff"},
      {"content to the top, a steady noise over the band above 16 kHz (hiss, shaped dither)",
       spread(sums(30000, -70, -70, -105, 200), 16000), TOriginAnswer::undecided, "a steady noise"},
      {"a codec's cutoff under shaped dither", unsettled(stepped(17000, 25, -100)), TOriginAnswer::lossy,
       "under a steady noise"},
      {"content to the top, the top band full in a quarter of the blocks (thinned, as at V0 or 320 kbit/s)",
       thinned(sums(30000, -70, -70, -105, 200), 50), TOriginAnswer::undecided, "a codec's thinning could not show"},
      {"content to the top, a top band that never rests (a loud noise)", sums(30000, -70, -70, -80, 200),
       TOriginAnswer::undecided, "never fell quieter than -80 dB"},
      {"a codec's wall at 17 kHz over every block", sums(17000, -70, -135, -90, 200), TOriginAnswer::lossy,
       "brick-wall"},
      {"the same wall under a shaped floor", sums(17000, -70, -100, -90, 200), TOriginAnswer::lossy,
       "into a stationary floor"},
      {"a wall at 10.8 kHz: made at 22.05 kHz", sums(10800, -70, -135, -90, 200), TOriginAnswer::undecided,
       "22050 Hz"},
      {"content to the top, but only 20 loud blocks", sums(30000, -70, -70, -90, 20), TOriginAnswer::undecided,
       "too little to say lossless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOrigin o;
    originsteps::decide(c.s, originsteps::contentedge(c.s), std::nullopt, o);
    EXPECT_EQ(origintext(o.origin), std::string(origintext(c.answer))) << o.evidence;
    EXPECT_NE(o.evidence.find(c.evidence), std::string::npos) << o.evidence;
    EXPECT_FALSE(o.codec);
  }
}

// A wall at a lower rate's Nyquist frequency names that rate only as deep
// as a resampler's stop band: at 16 kHz an MP3 encoder's dropped top
// scalefactor band makes a shallower one, and either way the answer is
// no codec's.
TEST(OriginSteps, ALowerRateOnlyFromAWallAsDeepAsAResamplersStopBand) {
  const struct {
    const char* what;
    TOriginSums s;
    std::optional<int32_t> from;
    std::string evidence;
  } cases[] = {
      {"a resampler's wall from 32 kHz, 55 dB", sums(15800, -80, -135, -105, 200), 32000, "made at that rate"},
      {"MP3's dropped band at 16 kHz, 30 dB", sums(15800, -100, -130, -105, 200), std::nullopt,
       "shallower than a resampler's stop band"},
      {"a resampler's wall from 22.05 kHz, 55 dB", sums(10800, -80, -135, -105, 200), 22050, "made at that rate"},
      {"a shallow wall at 10.8 kHz, 30 dB", sums(10800, -100, -130, -105, 200), std::nullopt,
       "shallower than a resampler's stop band"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOrigin o;
    originsteps::decide(c.s, originsteps::contentedge(c.s), std::nullopt, o);
    EXPECT_EQ(o.origin, TOriginAnswer::undecided) << o.evidence;
    EXPECT_EQ(o.upsampledfromhz, c.from) << o.evidence;
    EXPECT_NE(o.evidence.find(c.evidence), std::string::npos) << o.evidence;
  }
}

// A 1024-line grid whose window did not tell AAC from Vorbis is a codec's
// sign, but names no codec, nor the bitrate class read from that codec's
// low-pass.
TEST(OriginSteps, AGridNamesItsCodecOnlyWhereItsWindowToldIt) {
  const TOriginSums s = sums(17200, -70, -135, -90, 200);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    TGridEvidence g;
    g.codec = TCodec::aac, g.offset = 0, g.contrast = 8, g.excerpts = 6, g.named = named;
    TOrigin o;
    originsteps::decide(s, originsteps::contentedge(s), g, o);
    EXPECT_EQ(o.origin, TOriginAnswer::lossy) << o.evidence;
    EXPECT_EQ(o.codec.has_value(), named) << o.evidence;
    EXPECT_EQ(o.bitrateclass.has_value(), named) << o.evidence;
    EXPECT_EQ(o.evidence.find("AAC's or Vorbis's") != std::string::npos, !named) << o.evidence;
  }
}

} // namespace
