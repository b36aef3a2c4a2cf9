#include "reportspectrogram.h"

#include "htmlreportscript.h"
#include "reportplots.h"

#include "analysis/spectrogram/spectrogramdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The 90 characters the page's strings carry without escape: '#' to '~'
// but '<' and '\\', as the script's `CODE` reads them.
char symbol(int value) {
  int c = 35;
  for (int n = 0;; ++c)
    if (c != 60 && c != 92 && n++ == value)
      return static_cast<char>(c);
}

} // namespace

std::string htmlscriptwithspectrogram(const std::string& script) {
  std::string s = script;
  // The functions before plots(), the call at its end, and the self-test
  // counting the spectrogram among a file's pictures.
  const std::size_t plots = s.find("function plots(r){");
  const std::size_t end = plots == std::string::npos ? plots : s.find("\n  return f;\n}", plots);
  const std::string counted = "+(r[6]?1:0)";
  const std::size_t check = s.find(counted + ",\"plots of \"");
  if (end == std::string::npos || check == std::string::npos)
    return std::string();
  // In this order: each place lies after the next one's.
  s.insert(check + counted.size(), "+(r[7]?1:0)");
  s.insert(end, "\n  if(r[7])f+=spectrogramfigure(r);");
  s.insert(plots, htmlspectrogramscript);
  return s;
}

bool htmlspectrogramwanted(const TScanResult& r) {
  if (!r.ok)
    return false;
  if (r.verdict == TVerdict::clipped)
    return true;
  return r.origin && (r.origin->origin == TOriginAnswer::lossy || r.origin->origin == TOriginAnswer::undecided || r.origin->upsampledfromhz);
}

std::string htmlspectrogramdata(const TScanResult& r) {
  if (!r.spectrogram || !htmlspectrogramwanted(r))
    return std::string();
  const TSpectrogram& s = *r.spectrogram;
  const std::vector<float> grid = levelgrid(s, htmlspectrogramcolumns, htmlspectrogramrows);
  const int steps = static_cast<int>(std::lround(-spectrogramfloordb / htmlspectrogramstepdb));
  std::string levels;
  levels.reserve(grid.size());
  for (const float db : grid) {
    const double q = std::nearbyint((db - spectrogramfloordb) / htmlspectrogramstepdb);
    levels += symbol(static_cast<int>(std::clamp(q, 0.0, static_cast<double>(steps))));
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", s.samplerate > 0 ? static_cast<double>(s.frames) / s.samplerate : 0.0);
  std::string d = "[" + itext(htmlspectrogramcolumns) + "," + itext(htmlspectrogramrows) + ",\"" + levels + "\"," +
                  itext(s.samplerate / 2) + "," + seconds;
  const TOrigin* o = r.origin ? &*r.origin : nullptr;
  d += "," + itext(o && o->bandwidthhz ? *o->bandwidthhz : 0);
  d += std::string(",") + (o && o->evidence.find("brick-wall") != std::string::npos ? "1" : "0");
  d += "," + itext(o && o->upsampledfromhz ? *o->upsampledfromhz : 0);
  return d + "]";
}
