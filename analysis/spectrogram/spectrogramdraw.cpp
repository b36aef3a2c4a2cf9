#include "analysis/spectrogram/spectrogramdraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr TRgb background{24, 24, 28};
constexpr TRgb ink{230, 230, 230};
constexpr TRgb dimink{150, 150, 160};
constexpr TRgb clipred{255, 48, 48};
constexpr TRgb bandwidthcolour{255, 255, 255};
constexpr TRgb wallcolour{64, 224, 255};
constexpr TRgb upsampledcolour{96, 255, 128};

// Magma at eleven even points; between them the colour runs straight.
constexpr std::array<TRgb, 11> magmapoints = {{{0x00, 0x00, 0x04},
                                               {0x14, 0x0e, 0x36},
                                               {0x3b, 0x0f, 0x70},
                                               {0x64, 0x1a, 0x80},
                                               {0x8c, 0x29, 0x81},
                                               {0xb7, 0x37, 0x79},
                                               {0xde, 0x49, 0x68},
                                               {0xf7, 0x70, 0x5c},
                                               {0xfe, 0x9f, 0x6d},
                                               {0xfe, 0xcf, 0x92},
                                               {0xfc, 0xfd, 0xbf}}};

uint8_t between(uint8_t a, uint8_t b, double f) {
  return static_cast<uint8_t>(std::lround(a + (static_cast<double>(b) - a) * f));
}

std::string number(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The first step of 1, 2, 5 times a power of ten that puts labels at
// least `least` units apart.
double nicestep(double least) {
  double power = 1;
  while (power * 10 <= least)
    power *= 10;
  while (power > least)
    power /= 10;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= least)
      return m * power;
  return 10 * power;
}

// The 240 colours once: a picture asks for a quarter of a million.
const std::array<TRgb, magmasteps + 1>& scalecolours() {
  static const std::array<TRgb, magmasteps + 1> colours = [] {
    std::array<TRgb, magmasteps + 1> c;
    for (int32_t i = 0; i <= magmasteps; ++i)
      c[i] = magma(static_cast<double>(i) / magmasteps);
    return c;
  }();
  return colours;
}

// The step of a level on the scale, rounded to even as lrint does in the
// one rounding mode the program runs in: adding and taking away 1.5 * 2^23
// leaves the nearest integer, without a call or a branch (a call a pixel
// cost more than the rest of it). Single precision is ample for 240 steps;
// a level off the scale is held to it first.
int32_t scalestep(float db) {
  constexpr float perdb = magmasteps / static_cast<float>(-spectrogramfloordb);
  const float v =
      std::min(std::max((db - static_cast<float>(spectrogramfloordb)) * perdb, 0.0f), static_cast<float>(magmasteps));
  constexpr float round = 12582912.0f;
  return static_cast<int32_t>((v + round) - round);
}

// The steps of a column of levels, in a loop the compiler can run on
// vectors.
void scalesteps(const float* levels, int32_t n, int32_t* steps) {
  for (int32_t i = 0; i < n; ++i)
    steps[i] = scalestep(levels[i]);
}

// The levels at a resolution of `width` columns by `height` rows, a column
// at a time, bottom row first, to `put(x, levels)`; none when there is
// nothing measured. What levelgrid() keeps and the pictures draw without
// keeping it.
template <class Put>
void eachlevelcolumn(const TSpectrogram& s, int32_t width, int32_t height, Put put) {
  if (s.columns <= 0 || s.frames <= 0 || width <= 0 || height <= 0)
    return;
  // Grid row y covers rows[y] to rows[y + 1]; the loudest shows.
  std::vector<int32_t> rows(static_cast<std::size_t>(height) + 1);
  for (int32_t y = 0; y <= height; ++y)
    rows[y] = y * TSpectrogram::rows / height;
  for (int32_t y = 0; y < height; ++y)
    rows[y + 1] = std::max(rows[y + 1], rows[y] + 1);
  std::vector<float> column(TSpectrogram::rows), levels(static_cast<std::size_t>(height));
  for (int32_t x = 0; x < width; ++x) {
    // The columns under grid column x: their mean in dB, which for a
    // picture is as good as the mean of their power and costs no logarithm.
    const int64_t f0 = s.frames * x / width, f1 = std::max(f0 + 1, s.frames * (x + 1) / width);
    const int32_t c0 = s.columnof(f0), c1 = std::max(c0, s.columnof(f1 - 1));
    const float* first = s.db.data() + static_cast<std::size_t>(c0) * TSpectrogram::rows;
    std::copy(first, first + TSpectrogram::rows, column.begin());
    for (int32_t c = c0 + 1; c <= c1; ++c)
      for (int32_t r = 0; r < TSpectrogram::rows; ++r)
        column[r] += s.at(c, r);
    if (c1 > c0)
      for (float& v : column)
        v /= static_cast<float>(c1 - c0 + 1);
    // A row of the table a grid row (the picture's plot) needs no search.
    if (height == TSpectrogram::rows) {
      put(x, column.data());
      continue;
    }
    for (int32_t y = 0; y < height; ++y)
      levels[y] = *std::max_element(column.begin() + rows[y], column.begin() + rows[y + 1]);
    put(x, levels.data());
  }
}

// The levels into a w by h area of `p` at (x0, y0), as indices of the
// scale's colours taken once.
void drawlevels(TPicture& p, const TSpectrogram& s, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > p.width() || y0 + h > p.height())
    return;
  const std::array<TRgb, magmasteps + 1>& colours = scalecolours();
  std::array<uint8_t, magmasteps + 1> index;
  for (std::size_t i = 0; i < colours.size(); ++i)
    index[i] = p.colourindex(colours[i]);
  if (s.columns <= 0 || s.frames <= 0) {
    const uint8_t floor = index[scalestep(TSpectrogram::lowestdb)];
    for (int32_t y = 0; y < h; ++y)
      std::fill(p.row(y0 + y, x0), p.row(y0 + y, x0 + w), floor);
    return;
  }
  // Column by column, as the levels come: the rows' lines of pixels stay
  // in the cache.
  uint8_t* const bottom = p.row(y0 + h - 1, x0);
  std::vector<int32_t> steps(static_cast<std::size_t>(h));
  eachlevelcolumn(s, w, h, [&](int32_t x, const float* levels) {
    scalesteps(levels, h, steps.data());
    uint8_t* pixel = bottom + x;
    for (int32_t y = 0; y < h; ++y, pixel -= p.width())
      *pixel = index[steps[y]];
  });
}

void drawtimeaxis(TPicture& p, const TSpectrogram& s, const TSpectrogramLayout& l) {
  const double seconds = s.samplerate > 0 ? static_cast<double>(s.frames) / s.samplerate : 0;
  const int32_t y = l.top + l.plotheight + l.clipgap + l.clipstrip + 2;
  p.hline(l.left, l.left + l.plotwidth - 1, y, dimink);
  if (seconds <= 0)
    return;
  // Labels at least 64 pixels apart.
  const double step = nicestep(seconds * 64 / l.plotwidth);
  const int decimals = step < 1 ? (step < 0.1 ? 2 : 1) : 0;
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const int32_t x = l.left + static_cast<int32_t>(std::lround(t / seconds * l.plotwidth));
    if (x > l.left + l.plotwidth - 1)
      break;
    p.vline(x, y, y + 3, dimink);
    const std::string label = number(t, decimals);
    p.text(std::max(0, x - TPicture::textwidth(label) / 2), y + 6, label, ink);
  }
  p.text(l.left + l.plotwidth - TPicture::textwidth("seconds"), y + 18, "seconds", dimink);
}

void drawfrequencyaxis(TPicture& p, const TSpectrogram& s, const TSpectrogramLayout& l) {
  const double nyquistkhz = s.samplerate / 2000.0;
  if (nyquistkhz <= 0)
    return;
  const double step = nicestep(nyquistkhz * 20 / l.plotheight);
  for (double k = 0; k <= nyquistkhz + 1e-9; k += step) {
    const int32_t y = l.yof(s, k * 1000.0);
    p.hline(l.left - 4, l.left - 1, y, dimink);
    const std::string label = number(k, step < 1 ? 1 : 0);
    p.text(l.left - 6 - TPicture::textwidth(label), y - 3, label, ink);
  }
  p.text(4, l.top - 10, "kHz", dimink);
}

void drawscale(TPicture& p, const TSpectrogramLayout& l) {
  const int32_t x = l.left + l.plotwidth + 8;
  for (int32_t y = 0; y < l.plotheight; ++y)
    p.hline(x, x + 11, l.top + y, magma(1.0 - static_cast<double>(y) / (l.plotheight - 1)));
  for (double db = 0; db >= spectrogramfloordb - 1e-9; db -= 20) {
    const int32_t y = l.top + static_cast<int32_t>(std::lround(db / spectrogramfloordb * (l.plotheight - 1)));
    p.hline(x + 12, x + 14, y, dimink);
    p.text(x + 17, y - 3, number(db, 0), ink);
  }
  p.text(x, l.top - 10, "dB", dimink);
}

// A line across the plot with its label above it, at the left end or
// (for a second mark, which may lie close to the first) at the right.
void drawmark(TPicture& p, const TSpectrogram& s, const TSpectrogramLayout& l, double hz, TRgb c,
              const std::string& label, bool right) {
  const int32_t y = l.yof(s, hz);
  p.hline(l.left, l.left + l.plotwidth - 1, y, c, 4);
  const int32_t x = right ? l.left + l.plotwidth - 4 - TPicture::textwidth(label) : l.left + 4;
  p.outlinedtext(x, y - 10 > l.top ? y - 10 : y + 3, label, c);  // below a line at the top
}

std::string khz(double hz) { return number(hz / 1000.0, 1) + " kHz"; }

void drawclipping(TPicture& p, const TSpectrogram& s, const std::vector<int64_t>& areas, int32_t x0, int32_t y0,
                  int32_t w, int32_t h) {
  if (s.frames <= 0)
    return;
  for (const int64_t frame : areas) {
    const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(frame * w / s.frames, 0, w - 1));
    p.fill(x0 + x, y0, 1, h, clipred);
  }
}

} // namespace

TRgb magma(double t) {
  // In 240 steps, half a dB on the scale: the pictures then need no
  // more colours than a palette holds, which makes their files a third.
  t = std::nearbyint(std::clamp(t, 0.0, 1.0) * magmasteps) / magmasteps * (magmapoints.size() - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(t), magmapoints.size() - 2);
  const double f = t - static_cast<double>(i);
  const TRgb a = magmapoints[i], b = magmapoints[i + 1];
  return {between(a.r, b.r, f), between(a.g, b.g, f), between(a.b, b.b, f)};
}

std::vector<float> levelgrid(const TSpectrogram& s, int32_t width, int32_t height) {
  std::vector<float> grid(static_cast<std::size_t>(width) * height, TSpectrogram::lowestdb);
  eachlevelcolumn(s, width, height, [&](int32_t x, const float* levels) {
    std::copy(levels, levels + height, grid.begin() + static_cast<std::ptrdiff_t>(x) * height);
  });
  return grid;
}

TRgb spectrogramcolour(double db) { return scalecolours()[scalestep(static_cast<float>(db))]; }

int32_t TSpectrogramLayout::yof(const TSpectrogram& s, double hz) const {
  return top + plotheight - 1 - s.rowof(hz) * plotheight / TSpectrogram::rows;
}

int32_t TSpectrogramLayout::xof(const TSpectrogram& s, int64_t frame) const {
  if (s.frames <= 0)
    return left;
  return left + static_cast<int32_t>(std::clamp<int64_t>(frame * plotwidth / s.frames, 0, plotwidth - 1));
}

TSpectrogramLayout TSpectrogramLayout::forcaption(std::size_t lines) {
  TSpectrogramLayout l;
  l.top = 6 + static_cast<int32_t>(lines) * 11 + 14;
  return l;
}

TPicture drawspectrogram(const TSpectrogram& s, const TSpectrogramMarks& marks) {
  const TSpectrogramLayout l = TSpectrogramLayout::forcaption(marks.caption.size());
  TPicture p(l.width(), l.height(), background);
  for (std::size_t i = 0; i < marks.caption.size(); ++i)
    p.text(4, 6 + static_cast<int32_t>(i) * 11, marks.caption[i], i == 0 ? ink : dimink);
  drawlevels(p, s, l.left, l.top, l.plotwidth, l.plotheight);
  if (marks.bandwidthhz)
    drawmark(p, s, l, *marks.bandwidthhz, marks.wall ? wallcolour : bandwidthcolour,
             (marks.wall ? "wall " : "bandwidth ") + khz(*marks.bandwidthhz), false);
  if (marks.upsampledfromhz)
    drawmark(p, s, l, *marks.upsampledfromhz / 2, upsampledcolour,
             "upsampled from " + khz(*marks.upsampledfromhz) + ": its Nyquist", true);
  const int32_t stripy = l.top + l.plotheight + l.clipgap;
  p.fill(l.left, stripy, l.plotwidth, l.clipstrip, TRgb{40, 40, 46});
  drawclipping(p, s, marks.clippingareas, l.left, stripy, l.plotwidth, l.clipstrip);
  p.text(l.left - 6 - TPicture::textwidth("clip"), stripy, "clip", marks.clippingareas.empty() ? dimink : clipred);
  drawtimeaxis(p, s, l);
  drawfrequencyaxis(p, s, l);
  drawscale(p, l);
  return p;
}

TPicture drawsmallspectrogram(const TSpectrogram& s, const std::vector<int64_t>& clippingareas, int32_t width,
                              int32_t height) {
  constexpr int32_t strip = 3;
  TPicture p(width, height, background);
  drawlevels(p, s, 0, 0, width, height - strip);
  drawclipping(p, s, clippingareas, 0, height - strip, width, strip);
  return p;
}

TPicture drawcontactsheet(const std::string& title, const std::vector<TSheetTrack>& tracks) {
  constexpr int32_t perrow = 3, gap = 8, head = 22, caption = 12;
  int32_t w = 0, h = 0;
  for (const TSheetTrack& t : tracks)
    w = std::max(w, t.picture.width()), h = std::max(h, t.picture.height());
  const int32_t rows = static_cast<int32_t>((tracks.size() + perrow - 1) / perrow);
  const int32_t cellw = w + gap, cellh = h + caption + gap;
  TPicture p(gap + perrow * cellw, head + std::max(rows, 1) * cellh, background);
  p.text(gap, 7, title, ink);
  const std::size_t fits = static_cast<std::size_t>(std::max(1, w / TPicture::charwidth));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const int32_t x = gap + static_cast<int32_t>(i % perrow) * cellw;
    const int32_t y = head + static_cast<int32_t>(i / perrow) * cellh;
    p.paste(tracks[i].picture, x, y);
    std::string name = tracks[i].name;
    if (name.size() > fits)
      name = name.substr(0, fits - 1) + "~";
    p.text(x, y + h + 2, name, dimink);
  }
  return p;
}
