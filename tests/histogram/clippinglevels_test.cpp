// The clipping-level search on count tables built directly, and the count of
// samples at or beyond the levels.
#include "analysis/counting/histogram.h"
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int32_t slot(int value) { return value + 32768; }

struct Tables {
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
  void add(int value, int32_t count, bool both = true) {
    (*left)[slot(value)] += count;
    if (both)
      (*right)[slot(value)] += count;
  }
};

// A sine of the given amplitude, optionally hard-limited, in both channels.
Tables sine(double amplitude, int limit = 32767) {
  Tables t;
  const double pi = static_cast<double>(clipscope::pi);
  for (int k = 0; k < 200000; ++k) {
    int v = static_cast<int>(std::lround(amplitude * std::sin(2 * pi * k / 997.0)));
    v = std::max(-limit, std::min(limit, v));
    t.add(v, 1);
  }
  return t;
}

// Counts falling steadily outwards from the centre down to a pile-up at
// -pile and +pile.
Tables fallingtopile(int pile) {
  Tables t;
  for (int v = 0; v < pile; ++v) {
    const int32_t count = 10 + (pile - v);
    t.add(v, count);
    t.add(-v, count);
  }
  t.add(pile, 100000);
  t.add(-pile, 100000);
  return t;
}

// Coarse bins 802 to 1059 (and their mirrors 3036 to 3293) hold 1000 each,
// bin 801 is empty, and bins 800, 799, ... outwards hold `outward`; one slot
// per bin, on the left channel.
Tables risingbins(std::vector<int32_t> outward) {
  Tables t;
  auto put = [&](int bin, int32_t count) {
    (*t.left)[16 * bin + 5] += count;
    (*t.left)[16 * (4095 - bin) + 5] += count;
  };
  for (int bin = 802; bin <= 1059; ++bin)
    put(bin, 1000);
  for (std::size_t i = 0; i < outward.size(); ++i)
    put(800 - static_cast<int>(i), outward[i]);
  return t;
}

// The tail of scaled music: from below half scale outwards, counts falling and
// every `period`-th value unused (`gap` is one of them), with a pile at
// +32767. The first slot of the pile's bin (32752) is used and stands above
// the empty one inside it by chance; it is not the pile.
Tables combtopile(int period, int gap) {
  Tables t;
  for (int v = 12000; v < 32767; ++v)
    if ((v - gap) % period != 0)
      t.add(v, 10 + (32767 - v));
  t.add(32767, 100000);
  return t;
}

struct LevelCase {
  const char* name;
  std::function<Tables()> tables;
  int32_t clippingmin;
  int32_t clippingmax;
};

std::vector<LevelCase> levelcases() {
  return {
      {"nothing counted", [] { return Tables{}; }, -1, -1},
      {"sine of amplitude 10000", [] { return sine(10000); }, -1, -1},
      {"sine limited at +-8000", [] { return sine(20000, 8000); }, -1, -1},
      // The negative level is the first slot of the bin inside the pile's
      // bin; the positive one the first slot of the pile's own bin.
      {"square wave +-25000",
       [] {
         Tables t;
         t.add(-25000, 5000);
         t.add(25000, 5000);
         return t;
       },
       slot(-25000) + 8, slot(25000) - 8},
      {"counts falling towards a pile-up at +-25000", [] { return fallingtopile(25000); }, slot(-24999),
       slot(24999)},
      {"lone bin of 11 at -30000, over both channels",
       [] {
         Tables t;
         t.add(-30000, 6, false);
         (*t.right)[slot(-30000)] += 5;
         return t;
       },
       2784, -1},
      {"lone bin of 10 at -30000",
       [] {
         Tables t;
         t.add(-30000, 5);
         return t;
       },
       -1, -1},
      // +26000 is the first slot of its bin: the level stays on the pile
      // instead of stepping one slot beyond every clipped sample.
      {"pile on the first slot of its bin",
       [] {
         Tables t = sine(10000);
         t.add(26000, 3000);
         t.add(-27000, 3000);
         return t;
       },
       slot(-27000) + 8, slot(26000)},
      // The walk from the first slot of bin 4095 (value 32752) runs on to
      // where the comb's counts stop falling.
      {"comb tail, every second value unused, pile at +32767", [] { return combtopile(2, 32751); }, -1,
       slot(32753)},
      {"comb tail, every third value unused, pile at +32767", [] { return combtopile(3, 32751); }, -1,
       slot(32754)},
      // A pile on the first slot of its bin, with overshoot above it that
      // stays smaller: still the pile.
      {"pile on the first slot of its bin, smaller counts above",
       [] {
         Tables t = sine(10000);
         t.add(26000, 3000);
         t.add(26001, 40);
         t.add(26003, 20);
         return t;
       },
       -1, slot(26000)},
      {"full-scale square", [] {
         Tables t;
         t.add(-32768, 1000);
         t.add(32767, 1000);
         return t;
       },
       16, 65520},
      // Two or three outward bins rising step by step above inner bins of
      // 1000, none far enough on its own; the comparisons are strict.
      {"two rising bins (1.11, 1.21)", [] { return risingbins({1110, 1210}); }, 16 * 801, 16 * 3295},
      {"two rising bins (1.11, 1.20)", [] { return risingbins({1110, 1200}); }, -1, -1},
      {"three rising bins (1.06, 1.15, 1.25)", [] { return risingbins({1060, 1150, 1250}); }, 16 * 801,
       16 * 3295},
      {"three rising bins (1.06, 1.15, 1.19)", [] { return risingbins({1060, 1150, 1190}); }, -1, -1},
  };
}

TEST(ClippingLevels, Cases) {
  for (const LevelCase& c : levelcases()) {
    SCOPED_TRACE(c.name);
    const Tables t = c.tables();
    int32_t lo = 7, hi = 7;
    findclippinglevels(*t.left, *t.right, lo, hi);
    EXPECT_EQ(lo, c.clippingmin);
    EXPECT_EQ(hi, c.clippingmax);
  }
}

TEST(ClippedSamples, AtOrBeyondTheLevels) {
  Tables t;
  t.add(-30000, 3);   // beyond the negative level
  t.add(-29000, 2);   // at it
  t.add(-28999, 50);  // inside
  t.add(28999, 50);
  t.add(29000, 1, false);
  t.add(32767, 4);
  EXPECT_EQ(clippedsamples(*t.left, *t.right, slot(-29000), slot(29000)), 6 + 4 + 1 + 8);
  EXPECT_EQ(clippedsamples(*t.left, *t.right, -1, slot(29000)), 1 + 8);
  EXPECT_EQ(clippedsamples(*t.left, *t.right, slot(-29000), -1), 6 + 4);
  EXPECT_EQ(clippedsamples(*t.left, *t.right, -1, -1), 0);
  EXPECT_EQ(clippedsamples(*t.left, *t.right, 0, 65535), 8);
}

} // namespace
