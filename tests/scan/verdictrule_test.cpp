// The verdict's rules on counts and histograms made in the test: the three
// figures of the row, a repeated hit, a channel's extreme that is a ceiling.
#include "analysis/counting/histogram.h"
#include "analysis/counting/histstatistics.h"
#include "analysis/counting/scanverdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

TEST(Verdict, Rule) {
  struct Case {
    bool level;
    int64_t run;
    std::size_t areas;
    TVerdict verdict;
  };
  const std::vector<Case> cases = {
      {false, 0, 0, TVerdict::clean},     {true, 0, 0, TVerdict::clean},
      {true, 4, 0, TVerdict::clean},      {true, 4, 1, TVerdict::suspect},
      {true, 5, 0, TVerdict::clipped},    {true, 400, 12, TVerdict::clipped},
      {true, 1, 1000, TVerdict::suspect},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scanverdict(c.level, c.run, c.areas), c.verdict) << c.level << " " << c.run << " " << c.areas;
  // Areas at a level that is no ceiling: clean, unless flat tops prove it.
  EXPECT_EQ(scanverdict(true, 1, 50, false), TVerdict::clean);
  EXPECT_EQ(scanverdict(true, 5, 50, false), TVerdict::clipped);
  // A channel's extreme that is a ceiling clips, with or without a level.
  EXPECT_EQ(scanverdict(false, 0, 0, false, true), TVerdict::clipped);
  EXPECT_EQ(scanverdict(true, 1, 0, false, true), TVerdict::clipped);
  EXPECT_STREQ(verdicttext(TVerdict::clean), "clean");
  EXPECT_STREQ(verdicttext(TVerdict::suspect), "suspect");
  EXPECT_STREQ(verdicttext(TVerdict::clipped), "clipped");
}

// The counts beyond a level: a ceiling's fill every slot side by side, a hit
// played again and again piles the same few exact values with gaps between.
TEST(Verdict, ARepeatedHitIsNoCeiling) {
  auto left = std::make_unique<THistogram>(), right = std::make_unique<THistogram>();
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> counts;  // value, count (left channel)
    bool ceiling;
  };
  std::vector<std::pair<int32_t, int32_t>> hits, smoothed, spread, crest;
  for (int32_t v = 20000; v < 22000; v += 37)
    hits.push_back({v, 24});  // one hit's loudest values, 24 bars
  for (int32_t v = 20000; v < 20400; ++v)
    smoothed.push_back({v, 40 + (v % 7)});  // a codec's smoothing of a ceiling
  for (int32_t v = 20000; v < 22000; v += 2)
    spread.push_back({v, 1});  // a sparse spread of different waveforms
  for (int32_t v = 29136; v <= 29205; ++v)  // a steady tone's crest, 1/sqrt of the distance from its peak
    crest.push_back({v, static_cast<int32_t>(std::lround(400 * (std::sqrt(29206.0 - v) - std::sqrt(29205.0 - v))))});
  const std::vector<Case> cases = {
      {"repeated hits", hits, false},
      {"smoothed ceiling", smoothed, true},
      {"the limit itself", {{20000, 3}, {20003, 900}}, true},
      {"two exact values apart", {{20000, 500}, {20003, 400}}, false},
      {"a few peaks", {{20000, 3}, {20003, 20}}, false},
      {"sparse tail", spread, true},
      {"a steady tone's crest", crest, false},
  };
  for (const Case& c : cases) {
    left->fill(0);
    right->fill(0);
    for (const auto& [v, n] : c.counts)
      (*left)[static_cast<std::size_t>(v + 32768)] = n;
    TClippingLevels levels;
    levels.max = c.counts.front().first + 32768;
    EXPECT_EQ(ceilinglevel(*left, *right, levels), c.ceiling) << c.what;
  }
}

// The channel's own extreme, counted from waveforms: a ceiling holds every
// sample that would have gone beyond it, a natural crest (or copies of one)
// holds at most a few times what the values just inside it hold.
TEST(Verdict, AnExtremeThatIsACeiling) {
  constexpr double pi = 3.14159265358979323846;
  // Three partials, so that the crests differ; `gain` scales, `cut` clips.
  auto music = [&](double gain, double cut, int frames) {
    std::vector<int32_t> v(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      const double t = i / 44100.0;
      double x = gain * (0.5 * std::sin(2 * pi * 97 * t) + 0.3 * std::sin(2 * pi * 331 * t + 1) +
                         0.2 * std::sin(2 * pi * 1013 * t + 2));
      x = std::clamp(x, -cut, cut);
      v[static_cast<std::size_t>(i)] = static_cast<int32_t>(std::nearbyint(x));
    }
    return v;
  };
  std::vector<int32_t> hits;  // one decaying hit, played 24 times exactly
  for (int copy = 0; copy < 24; ++copy)
    for (int i = 0; i < 4000; ++i)
      hits.push_back(static_cast<int32_t>(std::nearbyint(12000 * std::exp(-i / 600.0) * std::sin(2 * pi * 60 * i / 44100.0))));
  std::vector<int32_t> lonepeak = music(12000, 1e9, 44100);
  lonepeak[20000] = 16000;  // one transient over the rest, cut for 12 samples at 15000
  for (int i = 20001; i < 20012; ++i)
    lonepeak[static_cast<std::size_t>(i)] = 15000;
  lonepeak[20000] = 15000;
  std::vector<int32_t> shortcut = music(12000, 1e9, 44100);
  for (int i = 20000; i < 20006; ++i)
    shortcut[static_cast<std::size_t>(i)] = 15000;  // cut for 6 samples only
  // Turned down and dithered (triangular, one step either way, as SoX does):
  // the ceiling spreads over the values around it.
  uint32_t seed = 1;
  auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  auto downdithered = [&](double gain, double cut, double down) {
    std::vector<int32_t> v = music(gain, cut, 44100);
    for (int32_t& x : v)
      x = static_cast<int32_t>(std::nearbyint(x * down + uniform() - uniform()));
    return v;
  };
  auto tone = [&](double amplitude, bool dither) {
    std::vector<int32_t> v(44100);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<int32_t>(
          std::nearbyint(amplitude * std::sin(2 * pi * 1000 * static_cast<double>(i) / 44100) +
                         (dither ? uniform() - uniform() : 0)));
    return v;
  };
  const struct Case {
    const char* what;
    std::vector<int32_t> samples;
    bool ceiling;
  } cases[] = {
      {"clipped at -15 dBFS", music(8000, 5800, 44100), true},
      {"the same unclipped", music(8000, 1e9, 44100), false},
      {"a lone transient cut for 12 samples", lonepeak, true},
      {"a lone transient cut for 6 samples", shortcut, true},
      {"clipped, turned down 5 dB and dithered", downdithered(8000, 5800, 0.5623), true},
      {"unclipped, turned down and dithered", downdithered(8000, 1e9, 0.5623), false},
      {"a steady tone at -1 dBFS", tone(29204, false), false},
      {"the same dithered", tone(29204, true), false},
      {"a hit copied 24 times", hits, false},
      {"clipped at full scale: the levels' case", music(40000, 32767, 44100), false},
      {"a constant offset", std::vector<int32_t>(1000, 3000), false},
      {"clipped under the floor", music(400, 200, 44100), false},
  };
  auto left = std::make_unique<THistogram>(), right = std::make_unique<THistogram>();
  for (const Case& c : cases) {
    left->fill(0);
    right->fill(0);
    for (int32_t v : c.samples)
      ++(*left)[static_cast<std::size_t>(v + 32768)];
    (*right)[32768] = 1;  // the other channel silent
    EXPECT_EQ(extremeceiling(*left, *right), c.ceiling) << c.what;
    EXPECT_EQ(extremeceiling(*right, *left), c.ceiling) << c.what << ", the other channel";
  }
}

// A ceiling smeared by a codec: the samples cut at it come back spread a
// little around it, denser there than anywhere below; untouched material
// thins out towards its peak, and a steady tone is left to its own crest.
TEST(Verdict, APileUnderThePeak) {
  constexpr double pi = 3.14159265358979323846;
  uint32_t seed = 7;
  auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  // Decaying hits of random loudness, as a drum track's peaks come: a high
  // crest factor. `cut` clips them, `smear` then moves every sample by up to
  // that share of the ceiling, as a codec's error would.
  auto hits = [&](double cut, double smear) {
    std::vector<int32_t> v;
    for (int hit = 0; hit < 80; ++hit) {
      const double loud = 30000 * (0.2 + 0.8 * uniform());
      for (int i = 0; i < 6000; ++i) {
        double x = loud * std::exp(-i / 900.0) * std::sin(2 * pi * 180 * i / 44100.0);
        x = std::clamp(x, -cut, cut);
        x += smear * cut * (uniform() - uniform());
        v.push_back(static_cast<int32_t>(std::nearbyint(x)));
      }
    }
    return v;
  };
  // One low drum that holds its level for a few cycles before it decays
  // (as an 808 kick does), played 40 times exactly, with rests between.
  std::vector<int32_t> copies;
  for (int copy = 0; copy < 40; ++copy)
    for (int i = 0; i < 12000; ++i)
      copies.push_back(static_cast<int32_t>(std::nearbyint(
          (i < 4000 ? 28000 : 28000 * std::exp(-(i - 4000) / 1500.0)) * std::sin(2 * pi * 55 * i / 44100.0) *
          (i < 9000))));
  std::vector<int32_t> tone(200000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int32_t>(std::nearbyint(29000 * std::sin(2 * pi * 1000 * static_cast<double>(i) / 44100)));
  const struct Case {
    const char* what;
    std::vector<int32_t> samples;
    bool pile;
  } cases[] = {
      {"untouched hits", hits(1e9, 0), false},
      {"the same through a noisy path", hits(1e9, 0.01), false},
      {"cut 8 dB under the loudest and smeared", hits(12000, 0.01), true},
      {"a steady tone", tone, false},
      {"a low drum copied 40 times", copies, false},
  };
  auto left = std::make_unique<THistogram>(), right = std::make_unique<THistogram>();
  for (const Case& c : cases) {
    left->fill(0);
    right->fill(0);
    for (int32_t v : c.samples) {
      ++(*left)[static_cast<std::size_t>(std::clamp(v, -32768, 32767) + 32768)];
      ++(*right)[static_cast<std::size_t>(std::clamp(v, -32768, 32767) + 32768)];
    }
    EXPECT_EQ(pileunderpeak(*left, *right, calcstatistics(*left, *right).rmsvalue), c.pile) << c.what;
  }
  // Only where the rest found nothing: the pile makes a clean file suspect.
  EXPECT_EQ(scanverdict(false, 0, 0, false, false, true), TVerdict::suspect);
  EXPECT_EQ(scanverdict(true, 6, 0, false, false, true), TVerdict::clipped);
}
