#pragma once
// The Histogram page's picture: 512 columns condensed from a stretch of the
// count tables, drawn as black lines on white with a linear count scale.
// The value-to-column and count-to-pixel mappings are plain functions.
#include "analysis/counting/histogram.h"

#include <QString>
#include <array>
#include <cstdint>

class QPainter;

constexpr int histogramcolumncount = 512;

// RadioGroup1's items: which counts a slot contributes.
enum THistogramChannel : int { channelleft = 0, channelright = 1, channelboth = 2 };
// RadioGroup2's items: which stretch of slots the 512 columns show.
enum THistogramStretch : int { stretchnearcenter = 0, stretchlowest = 1, stretchhighest = 2, stretchall = 3 };

struct THistogramColumns {
  // 64-bit: "Both" over 128 slots can pass 2^31 in a long file.
  std::array<int64_t, histogramcolumncount> totals{};
  int32_t firstvalue = 0;  // sample value written at the left end (Label3)
  int32_t lastvalue = 0;   // sample value written at the right end (Label4)
};

// Column totals and end labels for a channel and a stretch (an unknown index
// counts as the first item). "lowest numbers" and "highest numbers" run 8192
// slots from lowestslot up or to highestslot; slots past either end of the
// table count as 0.
THistogramColumns histogramcolumns(const THistogram& histleft, const THistogram& histright, int channel,
                                   int stretch, int32_t lowestslot, int32_t highestslot);

// The count at the top edge: the largest total, at least 1.
float histogramfullscale(const THistogramColumns& columns);

// Row where the line of a column ends: height at a total of 0, 0 at
// fullscale; single precision, rounded half to even.
int histogramlinetop(int64_t total, float fullscale, int height);

// Fills the box white and draws column x from (x, height) up to its top row,
// both ends painted. Returns the fullscale it drew with.
float drawhistogram(QPainter& painter, const THistogramColumns& columns, int width, int height);

// The fullscale in general form: an integral value without a decimal point.
QString fullscaletext(float fullscale);
