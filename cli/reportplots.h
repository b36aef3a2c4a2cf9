#pragma once
// The report's pictures of one file, drawn from its result alone, and the
// text helpers the page shares with them.
#include "scanfile.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Text as HTML character data or attribute value: & < > " ' escaped, bytes
// that are not UTF-8 as U+FFFD, control characters as their pictures
// (U+2400 ...), so that any file name shows as the text it is.
std::string htmlescape(const std::string& text);

// The plots of one analysed file, each an inline <svg> element: the two
// histogram tails (log count against sample value, the levels marked and
// written), the time strip (clipping areas, the true-peak overs and the
// first one), and the mean and maximum spectrum on a logarithmic frequency
// axis. Empty for what the result does not hold (a failed file, no
// spectrum asked for).
std::string tailsplot(const TScanResult& result);
std::string timeplot(const TScanResult& result);
std::string spectrumplot(const TScanResult& result);

// What the plots are drawn from, at their resolution (whole pixels): the
// page carries these and draws a file's plots when they are opened, exactly
// as the functions above draw them.
struct TTailsGeometry {
  int decades = 0;  // of the count axis
  // Per bin, the filled height in pixels above the axis (0 to 110); empty
  // when there is no plot.
  std::vector<int> low, high;
};
TTailsGeometry tailsgeometry(const TScanResult& result);

using TColumnRuns = std::vector<std::pair<long long, long long>>;  // [first, end) pixel columns
struct TTimeGeometry {
  bool drawn = false;
  TColumnRuns areas;  // the clipping areas' blocks
  TColumnRuns overs;  // the true-peak overs' marks (with the loudness)
  std::optional<long long> firstover;  // the first over's column
};
TTimeGeometry timegeometry(const TScanResult& result);

struct TSpectrumGeometry {
  int dbtop = 0;  // dB at the top of the frame, a multiple of 10
  // (column, y) one point per pixel column, left to right; empty when
  // there is no plot.
  std::vector<std::pair<long long, long long>> maximum, mean;
  // With the origin: the column of the file's bandwidth, where the plot
  // marks it; none when it has none or it lies off the axis.
  std::optional<long long> bandwidth;
};
TSpectrumGeometry spectrumgeometry(const TScanResult& result);

// A whole number; a figure with `decimals` decimals, "." whatever the locale.
std::string itext(long long v);
std::string fixed(double v, int decimals);
