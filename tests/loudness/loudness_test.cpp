// TLoudnessMeter on the reference signals of the loudness standards (sines,
// gating and range sequences, the inter-sample peak of a quarter-rate sine),
// against libebur128 on music-like material, and its kernels against each
// other bit for bit.
#include "analysis/loudness/loudness.h"
#include "analysis/loudness/loudnesskernels.h"
#include "base/numbers.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double pi = static_cast<double>(clipscope::pi);

using Frames = std::vector<unsigned char>;

void put(Frames& out, int32_t left, int32_t right) {
  for (int32_t v : {left, right}) {
    v = std::clamp(v, -32768, 32767);
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
  }
}

// Stretches of a 1 kHz sine in both channels, each at its level in dBFS
// (peak), the phase running on from one stretch to the next.
struct Stretch {
  double dbfs;
  double seconds;
};

Frames tones(int rate, const std::vector<Stretch>& stretches, double hz = 1000) {
  Frames out;
  int64_t i = 0;
  for (const Stretch& s : stretches) {
    const double a = 32768 * std::pow(10.0, s.dbfs / 20);
    const int64_t n = std::llrint(s.seconds * rate);
    for (int64_t k = 0; k < n; ++k, ++i) {
      const auto v = static_cast<int32_t>(std::lrint(a * std::sin(2 * pi * hz * static_cast<double>(i) / rate)));
      put(out, v, v);
    }
  }
  return out;
}

// Music-like sound: a chord of tones with overtones, a little noise, a
// tremolo, in stretches of 12 s at different levels, the loudest clipped
// hard. The tremolo's period divides 3 s, so within a stretch every 3 s
// block is as loud as the next and the range does not hang on how often
// such blocks are taken.
Frames music(int rate, uint32_t seed) {
  const double gains[] = {-16, -4, -12, 8, -20, -8};  // dB
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37};
  Frames out;
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0, 1);
  const int64_t stretch = 12LL * rate;
  double lowpass[2] = {0, 0};
  for (int64_t i = 0; i < 6 * stretch; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double gain = std::pow(10.0, gains[i / stretch] / 20);
    const double tremolo = 0.7 + 0.3 * std::sin(2 * pi * 4 * t);
    double v[2];
    for (int c = 0; c < 2; ++c) {
      double tone = 0;
      for (int n = 0; n < 5; ++n) {
        const double f = notes[n] * (c == 0 ? 1.0 : 1.5);
        tone += std::sin(2 * pi * f * t + n) / (n + 2) + 0.3 * std::sin(2 * pi * 3 * f * t) / (n + 2);
      }
      lowpass[c] += 0.3 * (hiss(rng) - lowpass[c]);
      v[c] = 32768 * gain * (0.5 * tremolo * tone + 0.03 * lowpass[c]);
    }
    put(out, static_cast<int32_t>(std::lrint(v[0])), static_cast<int32_t>(std::lrint(v[1])));
  }
  return out;
}

TLoudness measure(int rate, const Frames& f, std::size_t block = 4096) {
  TLoudnessMeter meter(rate);
  for (std::size_t done = 0; done < f.size() / 4; done += block)
    meter.add(f.data() + 4 * done, std::min(block, f.size() / 4 - done));
  return meter.finish();
}

struct Oracle {
  double integrated, range, samplepeak, truepeak;  // peaks linear, 1 = full scale
};

Oracle ebur128(int rate, const Frames& f) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate),
                                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  std::vector<short> samples(f.size() / 2);
  std::memcpy(samples.data(), f.data(), f.size());  // little-endian, as the machine
  ebur128_add_frames_short(st, samples.data(), samples.size() / 2);
  Oracle o{};
  ebur128_loudness_global(st, &o.integrated);
  ebur128_loudness_range(st, &o.range);
  for (unsigned c = 0; c < 2; ++c) {
    double sp = 0, tp = 0;
    ebur128_sample_peak(st, c, &sp);
    ebur128_true_peak(st, c, &tp);
    o.samplepeak = std::max(o.samplepeak, sp);
    o.truepeak = std::max(o.truepeak, tp);
  }
  ebur128_destroy(&st);
  return o;
}

// ---- The standard's signals ------------------------------------------------

struct LevelCase {
  const char* name;
  std::vector<Stretch> signal;
  double integrated;  // LUFS, +-0.1
};

TEST(LoudnessStandard, IntegratedLoudnessOfSinesAndGatingSequences) {
  const std::vector<LevelCase> cases = {
      {"sine -23 dBFS", {{-23, 20}}, -23.0},
      {"sine -33 dBFS", {{-33, 20}}, -33.0},
      {"gating -36/-23/-36", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"gating -72/-36/-23/-36/-72", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
  };
  for (int rate : {48000, 44100})
    for (const LevelCase& c : cases) {
      const TLoudness r = measure(rate, tones(rate, c.signal));
      ASSERT_TRUE(r.integratedlufs.has_value()) << c.name << " at " << rate;
      EXPECT_NEAR(c.integrated, *r.integratedlufs, 0.1) << c.name << " at " << rate;
    }
}

TEST(LoudnessStandard, LoudnessRangeOfStepSequences) {
  struct RangeCase {
    double first, second, range;
  };
  const RangeCase cases[] = {{-20, -30, 10}, {-20, -15, 5}, {-40, -20, 20}};
  for (int rate : {48000, 44100})
    for (const RangeCase& c : cases) {
      const TLoudness r = measure(rate, tones(rate, {{c.first, 20}, {c.second, 20}}));
      EXPECT_NEAR(c.range, r.loudnessrangelu, 1.0) << c.first << "/" << c.second << " at " << rate;
    }
}

TEST(LoudnessStandard, FiltersAreDerivedForEveryRate) {
  // At 48 kHz the derivation gives the published coefficients.
  const TLoudnessMeter::TBiquad shelf = TLoudnessMeter::shelf(48000);
  const TLoudnessMeter::TBiquad highpass = TLoudnessMeter::highpass(48000);
  EXPECT_NEAR(1.53512485958697, shelf.b0, 1e-10);
  EXPECT_NEAR(-2.69169618940638, shelf.b1, 1e-10);
  EXPECT_NEAR(1.19839281085285, shelf.b2, 1e-10);
  EXPECT_NEAR(-1.69065929318241, shelf.a1, 1e-10);
  EXPECT_NEAR(0.73248077421585, shelf.a2, 1e-10);
  EXPECT_NEAR(-1.99004745483398, highpass.a1, 1e-10);
  EXPECT_NEAR(0.99007225036621, highpass.a2, 1e-10);
  // At every other rate they weight a tone as at 48 kHz: 1 kHz, a low
  // tone the high-pass takes down and a high one the shelf lifts.
  for (double hz : {1000.0, 40.0, 3000.0}) {
    const TLoudness at48 = measure(48000, tones(48000, {{-23, 5}}, hz));
    ASSERT_TRUE(at48.integratedlufs.has_value());
    if (hz == 1000.0) {
      EXPECT_NEAR(-23.0, *at48.integratedlufs, 0.1);
    }
    for (int rate : {8000, 11025, 22050, 32000, 44100, 88200, 96000, 192000, 384000}) {
      const TLoudness r = measure(rate, tones(rate, {{-23, 5}}, hz));
      ASSERT_TRUE(r.integratedlufs.has_value()) << rate;
      // The bilinear transform bends the curves near a low rate's Nyquist
      // frequency, and the high-pass's gain moves a little with the rate.
      EXPECT_NEAR(*at48.integratedlufs, *r.integratedlufs, rate < 20000 ? 0.5 : 0.1) << hz << " Hz at " << rate;
    }
  }
}

TEST(LoudnessStandard, InterSamplePeakOfQuarterRateSine) {
  // A full-scale sine at a quarter of the rate with a 45 degree phase: the
  // samples sit at +-23171 (-3.01 dBFS), the wave between them at full scale.
  for (int rate : {48000, 44100}) {
    Frames f;
    for (int i = 0; i < rate; ++i) {
      const int32_t v = (i % 4 < 2) ? 23171 : -23171;
      put(f, v, v);
    }
    const TLoudness r = measure(rate, f);
    EXPECT_NEAR(-3.01, r.samplepeakdbfs, 0.01) << rate;
    EXPECT_LE(r.truepeakdbtp, 0.2) << rate;
    EXPECT_GE(r.truepeakdbtp, -0.4) << rate;
    EXPECT_GE(r.truepeakovers, 1) << rate;
    ASSERT_TRUE(r.firsttruepeakover.has_value()) << rate;
    EXPECT_LT(*r.firsttruepeakover, 0.001) << rate;
  }
}

// ---- Overs, edges and bad input ---------------------------------------------

TEST(LoudnessOvers, CountsStretchesAboveFullScaleAndWhereTheyStart) {
  const int rate = 44100;
  // Quiet sound, then 0.1 s of the quarter-rate wave at full scale from
  // 1.5 s on: it is over twice in every period of four samples, between
  // the two samples of the same sign.
  Frames f = tones(rate, {{-30, 1.5}});
  const int burst = rate / 10;
  for (int i = 0; i < burst; ++i) {
    const int32_t v = (i % 4 < 2) ? 23171 : -23171;
    put(f, v, -v);
  }
  Frames rest = tones(rate, {{-30, 1.0}});
  f.insert(f.end(), rest.begin(), rest.end());
  const TLoudness r = measure(rate, f, 1000);
  EXPECT_NEAR(burst / 2, r.truepeakovers, 16);
  ASSERT_TRUE(r.firsttruepeakover.has_value());
  EXPECT_NEAR(1.5, *r.firsttruepeakover, 0.001);
  // More stretches than are kept: the first ones, in order, within the burst.
  ASSERT_GT(r.truepeakovers, static_cast<int64_t>(TLoudness::maxtruepeakoverstarts));
  ASSERT_EQ(TLoudness::maxtruepeakoverstarts, r.truepeakoverstarts.size());
  EXPECT_EQ(*r.firsttruepeakover, r.truepeakoverstarts.front());
  EXPECT_TRUE(std::is_sorted(r.truepeakoverstarts.begin(), r.truepeakoverstarts.end()));
  EXPECT_EQ(std::adjacent_find(r.truepeakoverstarts.begin(), r.truepeakoverstarts.end()),
            r.truepeakoverstarts.end());
  EXPECT_LT(r.truepeakoverstarts.back(), 1.5 + 0.1);

  // Two samples at full scale side by side in a quiet tone: the wave
  // between them is over from the first point after the first of them on,
  // and nowhere else. Each such pair starts one stretch at a known time,
  // whatever block the meter is given it in.
  {
    Frames pairs = tones(rate, {{-30, 3.0}});
    const int64_t at[] = {22050, 55125, 55200, 88201, 130000};
    std::vector<double> starts;
    for (int64_t frame : at) {
      for (int64_t k : {frame, frame + 1}) {
        pairs[4 * k] = 0xFF;  // left 32767
        pairs[4 * k + 1] = 0x7F;
      }
      starts.push_back(static_cast<double>(4 * frame + 1) / (4.0 * rate));
    }
    for (std::size_t block : {std::size_t{4096}, std::size_t{55125}}) {
      const TLoudness p = measure(rate, pairs, block);
      EXPECT_EQ(static_cast<int64_t>(std::size(at)), p.truepeakovers) << block;
      EXPECT_EQ(starts, p.truepeakoverstarts) << block;
      EXPECT_EQ(starts.front(), p.firsttruepeakover) << block;
    }
  }

  // Loud but below full scale everywhere: no over.
  const TLoudness clean = measure(rate, tones(rate, {{-0.5, 3}}));
  EXPECT_EQ(0, clean.truepeakovers);
  EXPECT_FALSE(clean.firsttruepeakover.has_value());
  EXPECT_TRUE(clean.truepeakoverstarts.empty());
  EXPECT_LT(clean.truepeakdbtp, 0.0);
  EXPECT_GT(clean.truepeakdbtp, -0.6);

  // A sine clipped hard at full scale overshoots between its flat tops.
  const TLoudness clipped = measure(rate, tones(rate, {{+6, 3}}, 997));
  EXPECT_EQ(32768, clipped.samplepeak);
  EXPECT_GT(clipped.truepeakdbtp, 0.1);
  EXPECT_GT(clipped.truepeakovers, 100);
}

TEST(LoudnessEdges, SilenceShortStreamsAndBadRates) {
  {
    TLoudnessMeter meter(44100);
    const TLoudness r = meter.finish();  // nothing added
    EXPECT_FALSE(r.integratedlufs.has_value());
    EXPECT_EQ(0.0, r.loudnessrangelu);
    EXPECT_TRUE(std::isinf(r.samplepeakdbfs) && r.samplepeakdbfs < 0);
    EXPECT_TRUE(std::isinf(r.truepeakdbtp) && r.truepeakdbtp < 0);
    EXPECT_EQ(0, r.truepeakovers);
  }
  {
    const TLoudness r = measure(44100, Frames(4 * 44100 * 5, 0));
    EXPECT_FALSE(r.integratedlufs.has_value());
    EXPECT_EQ(0.0, r.loudnessrangelu);
    EXPECT_EQ(0, r.samplepeak);
    EXPECT_EQ(44100 * 5, r.frames);
  }
  {
    // Below the absolute gate throughout.
    const TLoudness r = measure(48000, tones(48000, {{-75, 5}}));
    EXPECT_FALSE(r.integratedlufs.has_value());
  }
  {
    // 0.39 s: not one whole 400 ms block; 0.41 s: one.
    EXPECT_FALSE(measure(48000, tones(48000, {{-23, 0.39}})).integratedlufs.has_value());
    const TLoudness one = measure(48000, tones(48000, {{-23, 0.41}}));
    ASSERT_TRUE(one.integratedlufs.has_value());
    EXPECT_NEAR(-23.0, *one.integratedlufs, 0.1);
    EXPECT_EQ(0.0, one.loudnessrangelu);
  }
  {
    // A few frames: peaks, and no oversampled point the stream alone defines.
    Frames f;
    put(f, 1000, -32768);
    put(f, 5, 7);
    const TLoudness r = measure(44100, f);
    EXPECT_EQ(32768, r.samplepeak);
    EXPECT_DOUBLE_EQ(0.0, r.samplepeakdbfs);
    EXPECT_EQ(0.0, r.truepeakdbtp);
    EXPECT_EQ(0, r.truepeakovers);
  }
  for (int rate : {-1, 0, 7999, 384001, 1 << 30})
    EXPECT_THROW(TLoudnessMeter{rate}, std::invalid_argument) << rate;
  EXPECT_NO_THROW(TLoudnessMeter{8000});
  EXPECT_NO_THROW(TLoudnessMeter{384000});
}

TEST(LoudnessEdges, BlockSizesAndRepeatedFinishChangeNothing) {
  const int rate = 44100;
  const Frames f = music(rate, 7);
  const Frames part(f.begin(), f.begin() + 4 * 20 * rate);
  const TLoudness whole = measure(rate, part, part.size());
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4410}, std::size_t{65537}}) {
    TLoudnessMeter meter(rate);
    for (std::size_t done = 0; done < part.size() / 4; done += block) {
      meter.add(part.data() + 4 * done, std::min(block, part.size() / 4 - done));
      if (done % (block * 1000) == 0)
        meter.finish();  // asking on the way leaves the meter as it was
    }
    const TLoudness r = meter.finish();
    EXPECT_EQ(whole.integratedlufs, r.integratedlufs) << block;
    EXPECT_EQ(whole.loudnessrangelu, r.loudnessrangelu) << block;
    EXPECT_EQ(whole.truepeak, r.truepeak) << block;
    EXPECT_EQ(whole.truepeakovers, r.truepeakovers) << block;
    EXPECT_EQ(whole.firsttruepeakover, r.firsttruepeakover) << block;
    EXPECT_EQ(whole.truepeakoverstarts, r.truepeakoverstarts) << block;
  }
}

// Past its first seconds the meter measures on threads of its own; measured
// on the caller's thread throughout, or switched over on the way, every
// figure and every stored bin is the same.
TEST(LoudnessEdges, ThreadsChangeNoFigure) {
  const int rate = 44100;
  const Frames f = music(rate, 3);
  const std::size_t frames = f.size() / 4, block = 44100;
  auto run = [&](int switchat) {  // -1: threads never allowed
    TLoudnessMeter meter(rate);
    meter.usethreads(switchat != -1 && switchat != 0);
    for (std::size_t done = 0, b = 0; done < frames; done += block, ++b) {
      if (static_cast<int>(b) == switchat)
        meter.usethreads(false);
      meter.add(f.data() + 4 * done, std::min(block, frames - done));
    }
    return meter.finish();
  };
  const TLoudness here = run(-1);
  ASSERT_GT(here.truepeakovers, 0);
  for (int switchat : {1000, 30}) {  // threads to the end; off after 30 s
    const TLoudness r = run(switchat);
    EXPECT_EQ(0, std::memcmp(&*here.integratedlufs, &*r.integratedlufs, sizeof(double))) << switchat;
    EXPECT_EQ(0, std::memcmp(&here.loudnessrangelu, &r.loudnessrangelu, sizeof(double))) << switchat;
    EXPECT_EQ(0, std::memcmp(&here.truepeak, &r.truepeak, sizeof(double))) << switchat;
    EXPECT_EQ(here.samplepeak, r.samplepeak) << switchat;
    EXPECT_EQ(here.truepeakovers, r.truepeakovers) << switchat;
    EXPECT_EQ(here.truepeakoverstarts, r.truepeakoverstarts) << switchat;
    EXPECT_EQ(here.frames, r.frames) << switchat;
    for (const auto& [a, b] : {std::pair{&here.momentaryblocks, &r.momentaryblocks},
                               std::pair{&here.shorttermblocks, &r.shorttermblocks}}) {
      EXPECT_EQ(a->bins, b->bins) << switchat;
      EXPECT_EQ(a->counts, b->counts) << switchat;
      ASSERT_EQ(a->meansquares.size(), b->meansquares.size()) << switchat;
      EXPECT_EQ(0, std::memcmp(a->meansquares.data(), b->meansquares.data(), a->meansquares.size() * sizeof(double)))
          << switchat;
    }
  }
}

// ---- Against libebur128 ----------------------------------------------------

TEST(LoudnessOracle, MusicLikeMaterialAgreesWithLibebur128) {
  for (int rate : {44100, 48000, 32000, 96000}) {
    const Frames f = music(rate, static_cast<uint32_t>(rate));
    const TLoudness ours = measure(rate, f);
    const Oracle theirs = ebur128(rate, f);
    const std::string where = "at " + std::to_string(rate);
    std::printf("%d Hz: integrated %.4f / %.4f LUFS, range %.4f / %.4f LU, true peak %.4f / %.4f dBTP"
                " (ours / libebur128), sample peak %.4f dBFS, %lld overs\n",
                rate, ours.integratedlufs.value_or(NAN), theirs.integrated, ours.loudnessrangelu, theirs.range,
                ours.truepeakdbtp, 20 * std::log10(theirs.truepeak), ours.samplepeakdbfs,
                static_cast<long long>(ours.truepeakovers));
    ASSERT_TRUE(ours.integratedlufs.has_value()) << where;
    EXPECT_NEAR(theirs.integrated, *ours.integratedlufs, 0.1) << where;
    EXPECT_NEAR(theirs.range, ours.loudnessrangelu, 0.1) << where;
    EXPECT_GT(ours.loudnessrangelu, 10.0) << where;  // the material does have a range
    EXPECT_DOUBLE_EQ(20 * std::log10(theirs.samplepeak), ours.samplepeakdbfs) << where;
    EXPECT_NEAR(20 * std::log10(theirs.truepeak), ours.truepeakdbtp, 0.3) << where;
    EXPECT_GE(ours.truepeakdbtp, ours.samplepeakdbfs) << where;
    EXPECT_GT(ours.truepeakovers, 0) << where;  // the loud stretch is clipped
  }
}

// ---- Kernels ---------------------------------------------------------------

TEST(LoudnessKernels, EveryKernelGivesTheSameBits) {
  using namespace loudnessfilter;
  const int rate = 44100;
  const Frames f = music(rate, 11);
  std::vector<TSimdLevel> kernels = supportedlevels();
  ASSERT_EQ(TSimdLevel::scalar, kernels.front());

  // Each kernel function on its own, with lengths that leave tails.
  const int32_t n = 1003;
  const unsigned char* frames = f.data() + 4 * (36 * rate + rate / 16);  // clipped, loudest
  TInterpolator interpolator{};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coef(-0.5f, 0.5f);
  for (int j = 0; j < pairs; ++j) {
    interpolator.sum[j] = coef(rng);
    interpolator.diff[j] = coef(rng);
    interpolator.half[j] = coef(rng);
  }
  const TLoudnessMeter::TBiquad sh = TLoudnessMeter::shelf(rate), hp = TLoudnessMeter::highpass(rate);
  const TKWeighting weighting{sh.b0, sh.b1, sh.b2, sh.a1, sh.a2, hp.a1, hp.a2};
  struct Output {
    std::vector<float> left, right, m1, m2, m3;
    float samplepeak = 0, peak = 0;
    TKState state{};
    double sum[2] = {0, 0};
  };
  auto run = [&](TSimdLevel k) {
    const TLoudnessKernels& kern = loudnesskernels(k);
    Output o;
    o.left.assign(taps - 1 + n, 0.0f);
    o.right.assign(taps - 1 + n, 0.0f);
    o.m1.assign(n, 0.0f);
    o.m2 = o.m3 = o.m1;
    kern.deinterleave(frames, n, o.left.data() + taps - 1, o.right.data() + taps - 1, o.samplepeak);
    kern.oversample(o.left.data() + taps - 1, o.right.data() + taps - 1, n, interpolator, o.m1.data(), o.m2.data(),
                    o.m3.data(), o.peak);
    kern.kweight(frames, n, weighting, o.state, o.sum);
    kern.kweight(frames + 4 * n, n - 2, weighting, o.state, o.sum);
    return o;
  };
  const Output want = run(TSimdLevel::scalar);
  EXPECT_GT(want.peak, 32768.0f);
  for (TSimdLevel k : kernels) {
    const Output got = run(k);
    const char* name = levelname(k);
    EXPECT_EQ(0, std::memcmp(want.left.data(), got.left.data(), want.left.size() * sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(want.right.data(), got.right.data(), want.right.size() * sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(want.m1.data(), got.m1.data(), n * sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(want.m2.data(), got.m2.data(), n * sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(want.m3.data(), got.m3.data(), n * sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(&want.samplepeak, &got.samplepeak, sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(&want.peak, &got.peak, sizeof(float))) << name;
    EXPECT_EQ(0, std::memcmp(&want.state, &got.state, sizeof(TKState))) << name;
    EXPECT_EQ(0, std::memcmp(want.sum, got.sum, sizeof want.sum)) << name;
  }

  // The whole meter.
  auto whole = [&](TSimdLevel k) {
    TLoudnessMeter meter(rate);
    meter.uselevel(k);
    EXPECT_EQ(k, meter.level());
    meter.add(f.data(), f.size() / 4);
    return meter.finish();
  };
  const TLoudness reference = whole(TSimdLevel::scalar);
  for (TSimdLevel k : kernels) {
    const TLoudness r = whole(k);
    const char* name = levelname(k);
    EXPECT_EQ(0, std::memcmp(&*reference.integratedlufs, &*r.integratedlufs, sizeof(double))) << name;
    EXPECT_EQ(0, std::memcmp(&reference.loudnessrangelu, &r.loudnessrangelu, sizeof(double))) << name;
    EXPECT_EQ(0, std::memcmp(&reference.truepeak, &r.truepeak, sizeof(double))) << name;
    EXPECT_EQ(reference.truepeakovers, r.truepeakovers) << name;
    EXPECT_EQ(reference.firsttruepeakover, r.firsttruepeakover) << name;
    EXPECT_EQ(reference.truepeakoverstarts, r.truepeakoverstarts) << name;
  }
  EXPECT_EQ(kernels.back(), TLoudnessMeter(rate).level());
}

// The meter's own error, not the transform's: the meter has no FFT.
TEST(LoudnessKernels, ALevelThisProcessorLacksIsRefused) {
  std::vector<TSimdLevel> lacking{static_cast<TSimdLevel>(7)};
  for (TSimdLevel l : {TSimdLevel::avx2, TSimdLevel::avx512})
    if (!supportslevel(l))
      lacking.push_back(l);
  TLoudnessMeter meter(44100);
  for (TSimdLevel l : lacking) {
    EXPECT_THROW(meter.uselevel(l), std::invalid_argument) << static_cast<int>(l);
    EXPECT_EQ(bestlevel(), meter.level());
  }
}

} // namespace
