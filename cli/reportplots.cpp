#include "reportplots.h"
#include "scantext.h"

#include "analysis/timetext.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// ---- Numbers as text ----------------------------------------------------------

std::string itext(long long v) { return std::to_string(v); }

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

namespace {

// Plot coordinates are whole pixels: smaller pages, and no difference seen.
long long px(double v) { return std::llrint(v); }

// Seconds as "m:ss" for an axis; "h:mm:ss" from an hour on.
std::string clocktext(long long seconds) {
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// ---- SVG pieces -----------------------------------------------------------------

// A line through integer points as a path: relative steps, repeated points
// dropped and straight horizontal or vertical runs joined, so that a plot
// of a few hundred points stays a few kilobytes.
class TPathBuilder {
public:
  void add(long long x, long long y) {
    if (!points_.empty() && points_.back().first == x && points_.back().second == y)
      return;
    // The middle of three points on one horizontal or vertical line says nothing.
    if (points_.size() >= 2) {
      const auto& a = points_[points_.size() - 2];
      const auto& b = points_.back();
      if ((a.second == b.second && b.second == y) || (a.first == b.first && b.first == x))
        points_.pop_back();
    }
    points_.emplace_back(x, y);
  }
  bool empty() const { return points_.empty(); }
  std::string text(bool close = false) const {
    if (points_.empty())
      return std::string();
    std::string d = "M" + itext(points_[0].first) + "," + itext(points_[0].second);
    if (points_.size() > 1)
      d += "l";
    for (std::size_t i = 1; i < points_.size(); ++i) {
      const long long dx = points_[i].first - points_[i - 1].first;
      const long long dy = points_[i].second - points_[i - 1].second;
      if (i > 1 && dx >= 0)
        d += ' ';
      d += itext(dx);
      if (dy >= 0)
        d += ',';
      d += itext(dy);
    }
    return close ? d + "z" : d;
  }

private:
  std::vector<std::pair<long long, long long>> points_;
};

std::string textat(double x, double y, const std::string& text, const char* anchor = nullptr,
                   const char* cls = nullptr) {
  std::string t = "<text x=\"" + itext(px(x)) + "\" y=\"" + itext(px(y)) + "\"";
  if (anchor)
    t += std::string(" text-anchor=\"") + anchor + "\"";
  if (cls)
    t += std::string(" class=\"") + cls + "\"";
  return t + ">" + htmlescape(text) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls) {
  return "<path class=\"" + std::string(cls) + "\" d=\"M" + itext(px(x1)) + "," + itext(px(y1)) + "L" +
         itext(px(x2)) + "," + itext(px(y2)) + "\"/>";
}

std::string svgopen(int width, int height, const std::string& label) {
  return "<svg width=\"" + itext(width) + "\" height=\"" + itext(height) +
         "\" viewBox=\"0 0 " + itext(width) + " " + itext(height) + "\" role=\"img\" aria-label=\"" +
         htmlescape(label) + "\">";
}

// A vertical axis title, turned.
std::string ytitle(double x, double y, const std::string& text) {
  return "<text transform=\"translate(" + itext(px(x)) + "," + itext(px(y)) + ") rotate(-90)\" text-anchor=\"middle\">" +
         htmlescape(text) + "</text>";
}

const char* const superscripts[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                    "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
std::string poweroften(int k) {
  if (k == 0)
    return "1";
  if (k == 1)
    return "10";
  std::string digits = std::to_string(k), out = "10";
  for (char c : digits)
    out += superscripts[c - '0'];
  return out;
}

// The sample value of a level as the table writes it, with a true minus.
std::string leveltext(int32_t slot) {
  const int32_t v = slotvalue(slot);
  return v < 0 ? "\u2212" + std::to_string(-v) : std::to_string(v);
}

// The same plot width for every plot, so that they line up in a column.
constexpr int plotwidth = 620;
constexpr int leftmargin = 50;
constexpr int rightedge = plotwidth - 14;
// The tails' count axis: zero at the bottom, the most a full height above.
constexpr int tailsbottom = 130, tailsheight = 110;
// The time strip's lane of overs under the strip: a mark's height.
constexpr int overmarkheight = 6;

// Marks on a strip by pixel column, as runs [first, end) of columns: a
// column at most `join` empty columns after a run joins it, so that a
// thousand marks stay a short path. `columns` ascending.
std::vector<std::pair<long long, long long>> columnruns(const std::vector<long long>& columns, long long join) {
  std::vector<std::pair<long long, long long>> runs;
  for (long long column : columns) {
    if (!runs.empty() && column <= runs.back().second + join)
      runs.back().second = std::max(runs.back().second, column + 1);
    else
      runs.emplace_back(column, column + 1);
  }
  return runs;
}

// The runs as one path of closed shapes, each `shape(width)` drawn from the
// run's first column at height y. After "z" the pen is back at the shape's
// start, so the next one needs only a move along the strip.
template <class Shape>
std::string runspath(const std::vector<std::pair<long long, long long>>& runs, long long y, Shape shape) {
  std::string d;
  long long last = 0;
  for (const auto& [first, end] : runs) {
    d += (d.empty() ? "M" + itext(first) + "," + itext(y) : "m" + itext(first - last) + ",0") + shape(end - first);
    last = first;
  }
  return d;
}

} // namespace

// ---- Escaping -------------------------------------------------------------------

std::string htmlescape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    switch (c) {
    case '&': out += "&amp;"; ++i; continue;
    case '<': out += "&lt;"; ++i; continue;
    case '>': out += "&gt;"; ++i; continue;
    case '"': out += "&quot;"; ++i; continue;
    case '\'': out += "&#39;"; ++i; continue;
    default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      // U+2400 + c, U+2421 for DEL: a name with a line end stays one line.
      const unsigned picture = c == 0x7F ? 0x2421 : 0x2400 + c;
      out += static_cast<char>(0xE0 | (picture >> 12));
      out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (picture & 0x3F));
      ++i;
    } else if (const std::size_t len = utf8length(p + i, n - i)) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// ---- The plots --------------------------------------------------------------------

TTailsGeometry tailsgeometry(const TScanResult& r) {
  TTailsGeometry g;
  const TScanTails& t = r.tails;
  if (!r.ok || t.low.size() != static_cast<std::size_t>(TScanTails::bins) || t.high.size() != t.low.size())
    return g;
  uint32_t most = 1;
  for (const auto* side : {&t.low, &t.high})
    for (uint32_t c : *side)
      most = std::max(most, c);
  g.decades = std::max(1, static_cast<int>(std::ceil(std::log10(static_cast<double>(most)) - 1e-9)));
  auto height = [&](uint32_t count) {
    const double l = count == 0 ? 0.0 : std::log10(static_cast<double>(count));
    return static_cast<int>(tailsbottom - px(tailsbottom - l / g.decades * tailsheight));
  };
  for (int i = 0; i < TScanTails::bins; ++i) {
    g.low.push_back(height(t.low[i]));
    g.high.push_back(height(t.high[i]));
  }
  return g;
}

std::string tailsplot(const TScanResult& r) {
  const TTailsGeometry g = tailsgeometry(r);
  if (g.low.empty())
    return std::string();
  constexpr int bins = TScanTails::bins;
  constexpr int top = tailsbottom - tailsheight, height = tailsheight, bottom = tailsbottom;
  constexpr int gap = 44;
  constexpr double binwidth = 1.0;  // pixels
  const double left0 = leftmargin, left1 = leftmargin + bins * binwidth + gap;
  const int svgheight = bottom + 36;
  const int decades = g.decades;

  std::string s = svgopen(plotwidth, svgheight, "histogram tails of " + r.file);
  // Decade lines and labels on the left.
  const int step = decades <= 6 ? 1 : 2;
  for (int k = 0; k <= decades; k += step) {
    const double y = bottom - static_cast<double>(k) / decades * height;
    s += line(left0, y, left1 + bins * binwidth, y, "grid");
    s += textat(left0 - 4, y + 4, poweroften(k), "end");
  }
  s += ytitle(12, top + height / 2.0, "count");
  // Each side: the counts as a filled line, the axis below, the level.
  struct TSide {
    const std::vector<int>& heights;
    double x0;
    int32_t firstslot;
    const char* names[3];
  };
  const TSide sides[2] = {{g.low, left0, 0, {"\u221232768", "\u221224576", "\u221216384"}},
                          {g.high, left1, TScanTails::highfirstslot, {"16384", "24576", "32767"}}};
  for (const TSide& side : sides) {
    TPathBuilder path;
    path.add(px(side.x0), bottom);
    // A bin a pixel wide: one point each is as good as a step.
    for (int i = 0; i < bins; ++i)
      path.add(px(side.x0 + i * binwidth), bottom - side.heights[i]);
    path.add(px(side.x0 + bins * binwidth), bottom - side.heights[bins - 1]);
    path.add(px(side.x0 + bins * binwidth), bottom);
    s += "<path class=\"hist\" d=\"" + path.text(true) + "\"/>";
    s += line(side.x0, bottom, side.x0 + bins * binwidth, bottom, "axis");
    for (int k = 0; k < 3; ++k) {
      const double x = side.x0 + k * bins * binwidth / 2;
      s += line(x, bottom, x, bottom + 4, "axis");
      s += textat(x, bottom + 15, side.names[k], k == 0 ? "start" : k == 2 ? "end" : "middle");
    }
  }
  s += textat((left0 + left1 + bins * binwidth) / 2, bottom + 31, "sample value (both channels, bins of 64 values)",
              "middle");
  // The levels: a dashed line and the value beside it.
  auto mark = [&](int32_t slot, bool low) {
    if (slot == TClippingLevels::none)
      return;
    const TSide& side = sides[low ? 0 : 1];
    double x = side.x0 + (slot - side.firstslot) / static_cast<double>(TScanTails::binslots) * binwidth;
    const bool inside = x >= side.x0 && x <= side.x0 + bins * binwidth;
    x = std::clamp(x, side.x0, side.x0 + bins * binwidth);
    s += line(x, top - 6, x, bottom, "level");
    const std::string label = std::string(low ? "clip min " : "clip max ") + leveltext(slot) + (inside ? "" : " (off scale)");
    // Outwards when there is room, so that two levels near the middle
    // keep their texts apart; inwards at the edges of full scale.
    const bool left = low ? x - side.x0 > 120 : side.x0 + bins * binwidth - x < 120;
    s += textat(left ? x - 4 : x + 4, top - 8, label, left ? "end" : "start", "lv");
  };
  mark(r.levels.min, true);
  mark(r.levels.max, false);
  return s + "</svg>";
}

TTimeGeometry timegeometry(const TScanResult& r) {
  TTimeGeometry g;
  if (!r.ok || r.samplerate <= 0)
    return g;
  g.drawn = true;
  const double x0 = leftmargin, width = rightedge - leftmargin;
  const double seconds = static_cast<double>(r.frames) / r.samplerate;
  auto xof = [&](double at) { return x0 + (seconds > 0 ? std::clamp(at / seconds, 0.0, 1.0) * width : 0.0); };
  // The pixel columns that hold an area, neighbours joined into one block.
  std::vector<long long> columns;
  for (int64_t frame : r.clippingareas)
    columns.push_back(px(xof(static_cast<double>(frame) / r.samplerate)));
  g.areas = columnruns(columns, 0);
  if (r.loudness) {
    // Overs closer than the triangles are wide share one.
    columns.clear();
    for (double at : r.loudness->truepeakoverstarts)
      columns.push_back(px(xof(at)));
    g.overs = columnruns(columns, overmarkheight);
    if (r.loudness->firsttruepeakover)
      g.firstover = px(xof(*r.loudness->firsttruepeakover));
  }
  return g;
}

std::string timeplot(const TScanResult& r) {
  const TTimeGeometry g = timegeometry(r);
  if (!g.drawn)
    return std::string();
  constexpr int top = 18, height = 30, bottom = top + height;
  // Under the strip, with the loudness: a lane for the marks of the overs,
  // which the axis' ticks cross.
  const int axis = bottom + (r.loudness ? overmarkheight + 1 : 0);
  const int svgheight = axis + 34;
  const double x0 = leftmargin, width = rightedge - leftmargin;
  const double seconds = static_cast<double>(r.frames) / r.samplerate;
  std::string s = svgopen(plotwidth, svgheight, "time strip of " + r.file);
  s += "<rect class=\"strip\" x=\"" + itext(px(x0)) + "\" y=\"" + itext(top) + "\" width=\"" + itext(px(width)) +
       "\" height=\"" + itext(height) + "\"/>";
  auto xof = [&](double at) { return x0 + (seconds > 0 ? std::clamp(at / seconds, 0.0, 1.0) * width : 0.0); };
  // Ticks at a round step that gives at most 8 intervals.
  static const int steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000};
  int step = steps[std::size(steps) - 1];
  for (int candidate : steps)
    if (seconds / candidate <= 8) {
      step = candidate;
      break;
    }
  for (long long at = 0; at <= seconds + 1e-9; at += step) {
    const double x = xof(static_cast<double>(at));
    s += line(x, bottom, x, axis + 4, "axis");
    s += textat(x, axis + 15, clocktext(at), "middle");
  }
  const std::string areas = runspath(g.areas, top, [&](long long w) {
    return "h" + itext(w) + "v" + itext(height) + "h" + itext(-w) + "z";
  });
  if (!areas.empty())
    s += "<path class=\"area\" d=\"" + areas + "\"/>";
  std::string legend = std::to_string(r.clippingareas.size()) + " clipping area" +
                       (r.clippingareas.size() == 1 ? "" : "s") +
                       (r.clippingareas.size() >= 1000 ? " (the first 1000 marked)" : "");
  if (r.loudness) {
    // Every over a small triangle pointing up at its moment from under the
    // strip, where no area covers it; one for overs closer than that, its
    // top spanning from the first of them to the last.
    const std::string overs = runspath(g.overs, bottom, [&](long long w) {
      return "h" + itext(w) + "l" + itext(overmarkheight / 2) + "," + itext(overmarkheight) + "h" +
             itext(-w - overmarkheight) + "z";
    });
    if (!overs.empty())
      s += "<path class=\"overs\" d=\"" + overs + "\"/>";
  }
  if (r.loudness && r.loudness->firsttruepeakover) {
    const TLoudness& l = *r.loudness;
    const long long x = *g.firstover;
    s += line(static_cast<double>(x), top - 6, static_cast<double>(x), bottom, "over");
    s += "<path class=\"overmark\" d=\"M" + itext(x - 4) + "," + itext(top - 12) + "h8l-4,6z\"/>";
    const bool cut = l.truepeakovers > static_cast<int64_t>(l.truepeakoverstarts.size());
    legend += "; first true-peak over at " + fixed(*l.firsttruepeakover, 3) + " s (" +
              std::to_string(l.truepeakovers) + " over" + (l.truepeakovers == 1 ? "" : "s") +
              (cut ? ", the first " + std::to_string(l.truepeakoverstarts.size()) + " marked" : "") + ")";
  }
  s += textat(x0, top - 5, legend, "start");
  s += textat(x0 + width / 2, axis + 31, "time (m:ss)", "middle");
  return s + "</svg>";
}

namespace {

// The spectrum's frame: where a frequency and a level lie.
struct TSpectrumFrame {
  static constexpr int top = 22, height = 130, bottom = top + height;
  static constexpr double dbbottom = -120;
  double x0 = leftmargin, width = rightedge - leftmargin;
  double fmin = 1, fmax = 2, dbtop = 0;
  double xof(double f) const { return x0 + std::log(f / fmin) / std::log(fmax / fmin) * width; }
  double yof(double db) const {
    if (!std::isfinite(db))
      db = dbbottom;
    return top + (dbtop - std::clamp(db, dbbottom, dbtop)) / (dbtop - dbbottom) * height;
  }
};

bool hasspectrumplot(const TScanResult& r) {
  return r.ok && r.spectrum && r.samplerate > 0 && r.spectrum->meandb.size() >= 3 &&
         r.spectrum->maxdb.size() == r.spectrum->meandb.size();
}

TSpectrumFrame spectrumframe(const TScanResult& r) {
  const TScanSpectrum& sp = *r.spectrum;
  const int lastbin = static_cast<int>(sp.meandb.size()) - 1;  // Nyquist
  const int n = 2 * lastbin;                                     // transform length
  TSpectrumFrame f;
  f.fmin = static_cast<double>(r.samplerate) / n;
  f.fmax = static_cast<double>(r.samplerate) / 2;
  float loudest = -1e30f;
  for (int k = 1; k <= lastbin; ++k)
    if (std::isfinite(sp.maxdb[k]))
      loudest = std::max(loudest, sp.maxdb[k]);
  f.dbtop = std::max(0.0, std::ceil(loudest / 10.0) * 10.0);
  return f;
}

} // namespace

TSpectrumGeometry spectrumgeometry(const TScanResult& r) {
  TSpectrumGeometry g;
  if (!hasspectrumplot(r))
    return g;
  const TScanSpectrum& sp = *r.spectrum;
  const int lastbin = static_cast<int>(sp.meandb.size()) - 1;
  const int n = 2 * lastbin;
  const TSpectrumFrame frame = spectrumframe(r);
  g.dbtop = static_cast<int>(frame.dbtop);
  // Each bin's pixel column depends on the rate and the transform's length
  // alone; worked out once per thread, not twice a file (on a scan of short
  // files the logarithms were most of what the report cost).
  struct TColumns {
    int32_t rate = 0;
    int lastbin = 0;
    std::vector<long long> of;  // by bin, from 1
  };
  thread_local TColumns columns;
  if (columns.rate != r.samplerate || columns.lastbin != lastbin) {
    columns.rate = r.samplerate;
    columns.lastbin = lastbin;
    columns.of.assign(static_cast<std::size_t>(lastbin) + 1, 0);
    for (int k = 1; k <= lastbin; ++k)
      columns.of[static_cast<std::size_t>(k)] = px(frame.xof(static_cast<double>(k) * r.samplerate / n));
  }
  // One point per pixel column: the loudest maximum and the mean of the
  // means of the bins that fall there (the high octaves hold hundreds).
  auto level = [](float db) {
    return std::isfinite(db) ? std::max<double>(db, TSpectrumFrame::dbbottom) : TSpectrumFrame::dbbottom;
  };
  g.maximum.reserve(static_cast<std::size_t>(plotwidth));
  g.mean.reserve(static_cast<std::size_t>(plotwidth));
  long long column = -1;
  double loudest = 0, sum = 0;
  int count = 0;
  auto flush = [&] {
    if (count > 0) {
      g.maximum.emplace_back(column, px(frame.yof(loudest)));
      g.mean.emplace_back(column, px(frame.yof(sum / count)));
    }
  };
  for (int k = 1; k <= lastbin; ++k) {
    const long long c = columns.of[static_cast<std::size_t>(k)];
    const double most = level(sp.maxdb[k]), mean = level(sp.meandb[k]);
    if (c != column) {
      flush();
      column = c;
      loudest = most;
      sum = 0;
      count = 0;
    }
    loudest = std::max(loudest, most);
    sum += mean;
    ++count;
  }
  flush();
  if (r.origin && r.origin->bandwidthhz) {
    const double hz = *r.origin->bandwidthhz;
    if (hz >= frame.fmin && hz <= frame.fmax)
      g.bandwidth = px(frame.xof(hz));
  }
  return g;
}

std::string spectrumplot(const TScanResult& r) {
  if (!hasspectrumplot(r))
    return std::string();
  const TSpectrumFrame frame = spectrumframe(r);
  const TSpectrumGeometry g = spectrumgeometry(r);
  constexpr int top = TSpectrumFrame::top, height = TSpectrumFrame::height, bottom = TSpectrumFrame::bottom;
  const int svgheight = bottom + 36;
  const double x0 = frame.x0, width = frame.width;
  const double dbtop = frame.dbtop, dbbottom = TSpectrumFrame::dbbottom;

  std::string s = svgopen(plotwidth, svgheight, "spectrum of " + r.file);
  for (double db = dbbottom; db <= dbtop + 1e-9; db += 20) {
    const double y = frame.yof(db);
    s += line(x0, y, x0 + width, y, "grid");
    s += textat(x0 - 4, y + 4, db < 0 ? "\u2212" + itext(px(-db)) : itext(px(db)), "end");
  }
  s += ytitle(12, top + height / 2.0, "dB");
  static const double ticks[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
  for (double f : ticks) {
    if (f < frame.fmin * 0.999 || f > frame.fmax * 1.001)
      continue;
    const double x = frame.xof(f);
    s += line(x, top, x, bottom, "grid");
    s += textat(x, bottom + 15, f >= 1000 ? itext(px(f / 1000)) + "k" : itext(px(f)), "middle");
  }
  s += line(x0, bottom, x0 + width, bottom, "axis");
  s += textat(x0 + width / 2, bottom + 31, "frequency (Hz)", "middle");
  auto path = [](const std::vector<std::pair<long long, long long>>& points) {
    TPathBuilder p;
    for (const auto& [x, y] : points)
      p.add(x, y);
    return p.text();
  };
  s += "<path class=\"smax\" d=\"" + path(g.maximum) + "\"/>";
  s += "<path class=\"smean\" d=\"" + path(g.mean) + "\"/>";
  if (g.bandwidth) {
    // Where the content ends, labelled beside its foot on the side with room.
    const long long x = *g.bandwidth;
    const bool left = x - x0 > 160;
    s += line(static_cast<double>(x), top, static_cast<double>(x), bottom, "band");
    s += textat(static_cast<double>(left ? x - 4 : x + 4), bottom - 6,
                "bandwidth " + itext(*r.origin->bandwidthhz) + " Hz", left ? "end" : "start", "bw");
  }
  // The legend, top right.
  const double lx = x0 + width - 150;
  s += line(lx, top - 9, lx + 22, top - 9, "smean") + textat(lx + 26, top - 5, "mean", "start");
  s += line(lx + 70, top - 9, lx + 92, top - 9, "smax") + textat(lx + 96, top - 5, "maximum", "start");
  return s + "</svg>";
}
