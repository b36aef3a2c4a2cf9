// The spectrogram: where a tone, a low-pass and a change in time land among
// its columns and rows and in the picture drawn from them.
#include "analysis/spectrogram/spectrogram.h"
#include "analysis/spectrogram/spectrogramdraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

// `frames` frames of the same 16-bit sample in both channels, fed in
// chunks of awkward sizes as a decoder hands them out, the meter told the
// length `announced` (-1: not known, as from a decoder).
TSpectrogram measure(int32_t rate, int64_t frames, const std::function<double(int64_t)>& sample,
                     int64_t announced = -1) {
  TSpectrogramMeter meter(rate, announced);
  std::vector<unsigned char> chunk;
  int64_t at = 0;
  for (int64_t size = 777; at < frames; size = size * 7 % 5003 + 1) {
    const int64_t n = std::min(size, frames - at);
    chunk.resize(static_cast<std::size_t>(4 * n));
    for (int64_t i = 0; i < n; ++i) {
      const auto v = static_cast<int16_t>(std::lround(std::clamp(sample(at + i), -32768.0, 32767.0)));
      const auto u = static_cast<uint16_t>(v);
      for (int c = 0; c < 2; ++c) {
        chunk[4 * i + 2 * c] = static_cast<unsigned char>(u & 0xFF);
        chunk[4 * i + 2 * c + 1] = static_cast<unsigned char>(u >> 8);
      }
    }
    meter.add(chunk.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return meter.finish();
}

int32_t loudestrow(const TSpectrogram& s, int32_t column) {
  int32_t best = 0;
  for (int32_t r = 1; r < TSpectrogram::rows; ++r)
    if (s.at(column, r) > s.at(column, best))
      best = r;
  return best;
}

double lightness(TRgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The picture's brightest pixel row of a plot column.
int32_t brightesty(const TPicture& p, const TSpectrogramLayout& l, int32_t x) {
  int32_t best = l.top;
  for (int32_t y = l.top; y < l.top + l.plotheight; ++y)
    if (lightness(p.at(x, y)) > lightness(p.at(x, best)))
      best = y;
  return best;
}

TEST(Spectrogram, AToneLandsOnItsRowInTheTableAndInThePicture) {
  struct Case {
    int32_t rate;
    double hz;
    double seconds;
  };
  for (const Case c : {Case{44100, 1000, 5}, Case{44100, 5512.5, 30}, Case{44100, 12345, 200},
                       Case{44100, 20000, 3}, Case{48000, 7000, 1}, Case{96000, 30000, 4}}) {
    for (const bool announced : {false, true}) {
      SCOPED_TRACE(std::to_string(c.hz) + (announced ? " Hz, length announced" : " Hz"));
      const auto frames = static_cast<int64_t>(c.seconds * c.rate);
      const TSpectrogram s = measure(
          c.rate, frames,
          [&](int64_t i) { return 16000.0 * std::sin(2 * M_PI * c.hz * static_cast<double>(i) / c.rate); },
          announced ? frames : -1);
      ASSERT_GT(s.columns, 0);
      EXPECT_LE(s.columns, TSpectrogramMeter::maxcolumns);
      EXPECT_LE(s.frames, frames);
      EXPECT_GE(static_cast<int64_t>(s.columns) * s.framespercolumn, s.frames);
      // Half of full scale, spread over a row's bins: about -6 dB.
      const int32_t row = s.rowof(c.hz);
      for (int32_t col : {0, s.columns / 2, s.columns - 1}) {
        EXPECT_EQ(loudestrow(s, col), row) << "column " << col;
        EXPECT_NEAR(s.at(col, row), -6.0, 1.5);
      }
      const TPicture p = drawspectrogram(s, TSpectrogramMarks{});
      const TSpectrogramLayout l = TSpectrogramLayout::forcaption(0);
      for (int32_t x : {l.left, l.left + l.plotwidth / 3, l.left + l.plotwidth - 1})
        EXPECT_EQ(brightesty(p, l, x), l.yof(s, c.hz)) << "x " << x;
    }
  }
}

// Sound below 16 kHz (many tones, dithered to 16 bits), nothing but the
// rounding's noise above: dark above the row of 16 kHz, bright below it.
TEST(Spectrogram, ALowPassShowsDarkAboveItsRow) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI), dither(-0.5, 0.5);
  std::vector<double> phases;
  for (int k = 1; k * 150.0 < 15800; ++k)
    phases.push_back(phase(random));
  const TSpectrogram s = measure(
      44100, 44100 * 20,
      [&](int64_t i) {
        double v = 0;
        for (std::size_t k = 0; k < phases.size(); ++k)
          v += 150.0 * std::sin(2 * M_PI * 150.0 * (k + 1) * static_cast<double>(i) / 44100 + phases[k]);
        return v + dither(random) + dither(random);
      },
      44100 * 20);
  const TPicture p = drawspectrogram(s, TSpectrogramMarks{});
  const TSpectrogramLayout l = TSpectrogramLayout::forcaption(0);
  const double dark = lightness(spectrogramcolour(-100)), bright = lightness(spectrogramcolour(-60));
  for (int32_t x = l.left; x < l.left + l.plotwidth; x += 37) {
    for (double hz : {16500.0, 18000.0, 21500.0})
      EXPECT_LT(lightness(p.at(x, l.yof(s, hz))), dark) << x << " " << hz;
    for (double hz : {300.0, 8000.0, 15500.0})
      EXPECT_GT(lightness(p.at(x, l.yof(s, hz))), bright) << x << " " << hz;
  }
}

// A file of unknown length grows by merging columns; one of announced
// length starts with its final columns, and goes on merging where the
// header promised less than the data hold. Either way a tone that moves at
// a known frame is seen to move at that frame's column, however long the
// file, and the table never holds more than its columns.
TEST(Spectrogram, ColumnsKeepTheirTimeWhateverTheLengthAnnounced) {
  for (const double seconds : {2.0, 47.0, 600.0})
    for (const double announced : {-1.0, 1.0, 0.3, 2.5}) {  // of the true length; -1 not known
      SCOPED_TRACE(std::to_string(seconds) + " s, announced " + std::to_string(announced));
      const auto frames = static_cast<int64_t>(seconds * 44100);
      const int64_t change = frames * 3 / 5;
      const TSpectrogram s = measure(
          44100, frames,
          [&](int64_t i) {
            return 12000.0 * std::sin(2 * M_PI * (i < change ? 2000.0 : 9000.0) * static_cast<double>(i) / 44100);
          },
          announced < 0 ? -1 : static_cast<int64_t>(announced * static_cast<double>(frames)));
      EXPECT_LE(s.columns, TSpectrogramMeter::maxcolumns);
      EXPECT_EQ(s.frames, frames / 1024 * 1024);
      EXPECT_GE(static_cast<int64_t>(s.columns) * s.framespercolumn, s.frames);
      if (seconds > 100 && announced <= 1.0) {
        EXPECT_GE(s.columns, TSpectrogramMeter::maxcolumns / 2);
      }
      const int32_t at = s.columnof(change);
      EXPECT_EQ(loudestrow(s, 0), s.rowof(2000));
      EXPECT_EQ(loudestrow(s, at - 1), s.rowof(2000));
      EXPECT_EQ(loudestrow(s, at + 1), s.rowof(9000));
      EXPECT_EQ(loudestrow(s, s.columns - 1), s.rowof(9000));
      // Every column measured, none left at the floor or stale from before a
      // merge (the one of the change holds both tones).
      for (int32_t c = 0; c < s.columns; ++c) {
        if (c != at) {
          ASSERT_GT(s.at(c, s.rowof(c < at ? 2000 : 9000)), -20.0f) << "column " << c << " of " << s.columns;
        }
      }
    }
}

// The levels' logarithm against the library's, across the range a picture
// shows and beyond it, mantissas near the switch at the square root of 2
// included; below its floor and at zero, the floor.
TEST(Spectrogram, FastDbFollowsTheLogarithm) {
  for (const float p : {1.0f, 0.5f, 2.0f, 1.41421f, 1.41422f, 0.70710f, 0.70711f, 3.7e-7f, 1e-12f, 2.2e-19f, 1.1e-20f,
                        1e6f, 123.456f, 0.999999f})
    EXPECT_NEAR(fastdb(p), 10.0 * std::log10(static_cast<double>(p)), 1e-3) << p;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> exponent(-20, 3);
  for (int i = 0; i < 2000; ++i) {
    const auto p = static_cast<float>(std::pow(10.0, exponent(random)));
    ASSERT_NEAR(fastdb(p), 10.0 * std::log10(static_cast<double>(p)), 1e-3) << p;
  }
  for (const float p : {0.0f, 9e-21f, 1e-30f, -1.0f, std::nanf("")})
    EXPECT_EQ(fastdb(p), TSpectrogram::lowestdb) << p;
}

TEST(Spectrogram, ClippingAreasAreMarkedAtTheirTime) {
  const TSpectrogram s = measure(44100, 44100 * 10, [](int64_t i) { return 8000.0 * std::sin(0.1 * i); });
  TSpectrogramMarks marks;
  marks.clippingareas = {44100 * 6, 44100 * 6 + 64};
  const TPicture p = drawspectrogram(s, marks);
  const TSpectrogramLayout l = TSpectrogramLayout::forcaption(0);
  const int32_t y = l.top + l.plotheight + l.clipgap + l.clipstrip / 2;
  const TRgb red = p.at(l.xof(s, 44100 * 6), y);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 80);
  for (double t : {0.5, 3.0, 5.9, 6.1, 9.5})
    EXPECT_LT(p.at(l.xof(s, static_cast<int64_t>(t * 44100)), y).r, 100) << t;
}

// A picture keeps its colours as indices into a palette of its own: a
// picture pasted from another palette keeps its colours, and a colour
// beyond the 256th is drawn as the nearest one there is.
TEST(Spectrogram, APictureKeepsItsColoursThroughItsPalette) {
  TPicture small(3, 2, TRgb{1, 2, 3});
  small.set(1, 0, TRgb{200, 0, 0});
  small.set(2, 1, TRgb{0, 0, 200});
  TPicture big(8, 8, TRgb{0, 0, 200});  // the other's third colour first
  big.set(0, 0, TRgb{9, 9, 9});
  big.paste(small, 4, 5);
  big.paste(small, 6, 7);  // clipped at the edges
  EXPECT_EQ(big.at(0, 0), (TRgb{9, 9, 9}));
  EXPECT_EQ(big.at(4, 5), (TRgb{1, 2, 3}));
  EXPECT_EQ(big.at(5, 5), (TRgb{200, 0, 0}));
  EXPECT_EQ(big.at(6, 6), (TRgb{0, 0, 200}));
  EXPECT_EQ(big.at(7, 7), (TRgb{200, 0, 0}));
  EXPECT_EQ(big.at(3, 5), (TRgb{0, 0, 200}));
  EXPECT_EQ(big.palette().size(), 4u);

  TPicture many(300, 1, TRgb{0, 0, 0});
  for (int32_t x = 0; x < 300; ++x)
    many.set(x, 0, TRgb{static_cast<uint8_t>(x / 2), static_cast<uint8_t>(x % 2 * 100), 0});
  EXPECT_EQ(many.palette().size(), 256u);
  // The first 256 are red 0 to 127 with green 0 or 100; the rest are
  // redder than any, nearest to red 127 with their green.
  for (int32_t x = 0; x < 300; ++x)
    EXPECT_EQ(many.at(x, 0), (TRgb{static_cast<uint8_t>(std::min(x / 2, 127)), static_cast<uint8_t>(x % 2 * 100), 0}))
        << x;
}

// Nothing to show still gives a picture, dark: silence, a file shorter
// than a block, no columns at all.
TEST(Spectrogram, SilenceAndShortFilesGiveADarkPicture) {
  for (const int64_t frames : {int64_t{0}, int64_t{100}, int64_t{44100}}) {
    const TSpectrogram s = measure(44100, frames, [](int64_t) { return 0.0; });
    const TPicture p = drawspectrogram(s, TSpectrogramMarks{});
    const TSpectrogramLayout l = TSpectrogramLayout::forcaption(0);
    EXPECT_EQ(p.width(), l.width());
    EXPECT_EQ(p.at(l.left + 10, l.top + 10), magma(0)) << frames;
  }
}

} // namespace
