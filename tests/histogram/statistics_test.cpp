// The summary figures and the texts of the Statistics box, and a cross-check
// of the figures against sox where it is installed.
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "base/numbers.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

using namespace testsupport;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr int32_t slot(int value) { return value + 32768; }

struct Tables {
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
};

Tables tables(std::initializer_list<std::pair<int, int32_t>> leftcounts,
              std::initializer_list<std::pair<int, int32_t>> rightcounts = {}) {
  Tables t;
  for (const auto& [v, n] : leftcounts)
    (*t.left)[slot(v)] += n;
  for (const auto& [v, n] : rightcounts)
    (*t.right)[slot(v)] += n;
  return t;
}

TStatisticsTexts textsof(const Tables& t, int32_t clippingmin = -1, int32_t clippingmax = -1) {
  const THistogramStatistics s = calcstatistics(*t.left, *t.right);
  return statisticstexts(
      statisticsfigures(s.lowestslot, s.highestslot, s.mediumvalue, s.rmsvalue, clippingmin, clippingmax));
}

struct TextCase {
  const char* name;
  Tables tables;
  int32_t clippingmin, clippingmax;
  std::vector<std::string> texts;  // Maximum, Minimum, Medium, RMS, Clipping min, Clipping max
};

TEST(StatisticsTexts, Cases) {
  std::vector<TextCase> cases;
  cases.push_back({"all 1000", tables({{1000, 7}}, {{1000, 7}}), -1, -1,
                   {"1000", "1000", "1000", "-30 dB", "none", "none"}});
  cases.push_back({"mean 2.5 rounds to 2", tables({{2, 1}, {3, 1}}), -1, -1,
                   {"3", "2", "2", "-82 dB", "none", "none"}});
  cases.push_back({"mean 3.5 rounds to 4", tables({{3, 1}}, {{4, 1}}), -1, -1,
                   {"4", "3", "4", "-79 dB", "none", "none"}});
  cases.push_back({"mean -2.5 rounds to -2", tables({{-2, 1}}, {{-3, 1}}), -1, -1,
                   {"-2", "-3", "-2", "-82 dB", "none", "none"}});
  cases.push_back({"full range, levels at slots 0 and 65535", tables({{-32768, 1}}, {{32767, 1}}), 0, 65535,
                   {"32767", "-32768", "0", "0 dB", "-32768", "32767"}});
  cases.push_back({"levels found", tables({{-30000, 9}, {29000, 9}}), slot(-29984), slot(28992),
                   {"29000", "-30000", "-500", "-1 dB", "-29984", "28992"}});
  // Nothing counted: no number for Maximum, Minimum, Medium and RMS.
  cases.push_back({"nothing counted", tables({}), -1, -1, {"", "", "", "", "none", "none"}});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TStatisticsTexts t = textsof(c.tables, c.clippingmin, c.clippingmax);
    EXPECT_EQ((std::vector<std::string>{t.maximum, t.minimum, t.medium, t.rms, t.clippingmin, t.clippingmax}),
              c.texts);
  }
}

// A window that has analysed nothing (every field zero) shows what the
// zeros give; only the RMS text, whose logarithm fails, is empty.
TEST(StatisticsTexts, AllFieldsZero) {
  const TStatisticsTexts t = statisticstexts(statisticsfigures(0, 0, 0.0f, 0.0f, 0, 0));
  EXPECT_EQ((std::vector<std::string>{t.maximum, t.minimum, t.medium, t.rms, t.clippingmin, t.clippingmax}),
            (std::vector<std::string>{"-32768", "-32768", "0", "", "-32768", "-32768"}));
}

TEST(Statistics, Figures) {
  // 3, -1, 5, 1, -2, 2: mean 8/6, mean square 44/6.
  const Tables t = tables({{3, 1}, {5, 1}, {-2, 1}}, {{-1, 1}, {1, 1}, {2, 1}});
  const THistogramStatistics s = calcstatistics(*t.left, *t.right);
  EXPECT_EQ(s.lowestslot, slot(-2));
  EXPECT_EQ(s.highestslot, slot(5));
  EXPECT_EQ(s.samples, 6);
  EXPECT_EQ(s.mediumvalue, 1.3333334f);
  EXPECT_EQ(s.rmsvalue, 2.7080128f);

  const THistogramStatistics empty = calcstatistics(*tables({}).left, *tables({}).right);
  EXPECT_EQ(empty.lowestslot, 65535);
  EXPECT_EQ(empty.highestslot, 0);
  EXPECT_EQ(empty.samples, 0);
  EXPECT_EQ(empty.mediumvalue, 0.0f);
  EXPECT_EQ(empty.rmsvalue, 0.0f);
}

// Both channels of a 4 GiB data chunk: 2^31 samples, past a 32-bit count.
TEST(Statistics, CountsPast32Bits) {
  const Tables t = tables({{-1000, 1 << 30}}, {{-1000, 1 << 30}});
  const THistogramStatistics s = calcstatistics(*t.left, *t.right);
  EXPECT_EQ(s.samples, int64_t{1} << 31);
  EXPECT_EQ(s.mediumvalue, -1000.0f);
  EXPECT_EQ(s.rmsvalue, 1000.0f);
}

TEST(RmsDecibels, Levels) {
  EXPECT_EQ(rmsdecibels(32768.0f), 0);
  EXPECT_EQ(rmsdecibels(1000.0f), -30);
  EXPECT_EQ(rmsdecibels(1.0f), -90);
  EXPECT_EQ(rmsdecibels(0.0f), std::nullopt);
  EXPECT_EQ(rmsdecibels(1e-30f), std::nullopt);  // squares to 0 in single precision
}

// ---- sox as an independent reader of the same file ----

std::string run(const std::string& command) { return runcommand(command).out; }

// The "Overall" column of a line of `sox FILE -n stats`.
double soxfigure(const std::string& stats, const std::string& label) {
  std::istringstream in(stats);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(label, 0) == 0) {
      std::istringstream fields(line.substr(label.size()));
      double v;
      if (fields >> v)
        return v;
    }
  ADD_FAILURE() << "no \"" << label << "\" in:\n" << stats;
  return 0;
}

TEST(Statistics, AgreesWithSox) {
  if (run("command -v sox").empty())
    GTEST_SKIP() << "sox is not installed";
  // Two seconds of tones and noise, clipped at -31000 and +30500, starting
  // with a non-zero left sample so that both programs see the same samples.
  std::vector<std::pair<int16_t, int16_t>> frames(88200);
  uint32_t state = 7;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 3000;
    const double t = static_cast<double>(i) / 44100;
    const double l = 40000 * std::sin(2 * pi * 220 * t) + noise;
    const double r = 12000 * std::sin(2 * pi * 331 * t) - noise;
    auto clip = [](double v) { return static_cast<int16_t>(std::lround(std::max(-31000.0, std::min(30500.0, v)))); };
    frames[i] = {clip(l), clip(r)};
  }
  frames[0].first = 17;
  TempDir dir;
  const std::string name = dir.file("tones.wav");
  writeFile(name, cdWavFrames(frames));

  THistogram left, right;
  int32_t lo, hi;
  TNoProgress none;
  calchistogram(name, left, right, lo, hi, none);
  const THistogramStatistics s = calcstatistics(left, right);

  const std::string ints = run("sox '" + name + "' -n stats -b 16 2>&1");
  EXPECT_EQ(s.highestslot - 32768, soxfigure(ints, "Max level"));
  EXPECT_EQ(s.lowestslot - 32768, soxfigure(ints, "Min level"));
  const std::string plain = run("sox '" + name + "' -n stats 2>&1");
  EXPECT_NEAR(20 * std::log10(s.rmsvalue / 32768.0), soxfigure(plain, "RMS lev dB"), 0.006);
  // Both levels found, each within one coarse bin inside its pile-up.
  EXPECT_TRUE(lo > slot(-31000) && lo <= slot(-31000) + 16) << lo;
  EXPECT_TRUE(hi < slot(30500) && hi >= slot(30500) - 16) << hi;
}

} // namespace
