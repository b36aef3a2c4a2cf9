#include "app/histogramview.h"

#include <QPainter>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

struct TStretch {
  int64_t firstslot;  // slot of column 0
  int64_t slotspercolumn;
  int64_t slotcount;  // slots read, from firstslot on
  int64_t lastlabel;  // value written at the right end
};

TStretch stretchof(int stretch, int32_t lowestslot, int32_t highestslot) {
  switch (stretch) {
  case stretchlowest:
    return {lowestslot, 16, 8192, static_cast<int64_t>(lowestslot) + 8191 - 32768};
  case stretchhighest:
    return {static_cast<int64_t>(highestslot) - 8191, 16, 8192, static_cast<int64_t>(highestslot) - 32768};
  case stretchall:
    return {0, 128, histogramslots, 32767};
  default:  // "Near center": the values 15 to 526, one a column; the label
            // reads one above the last value drawn
    return {32768 + 15, 1, 512, 527};
  }
}

int64_t countof(const THistogram& histleft, const THistogram& histright, int channel, int64_t slot) {
  if (slot < 0 || slot >= histogramslots)
    return 0;
  switch (channel) {
  case channelright:
    return histright[slot];
  case channelboth:
    return static_cast<int64_t>(histleft[slot]) + histright[slot];
  default:
    return histleft[slot];
  }
}

} // namespace

THistogramColumns histogramcolumns(const THistogram& histleft, const THistogram& histright, int channel,
                                   int stretch, int32_t lowestslot, int32_t highestslot) {
  const TStretch s = stretchof(stretch, lowestslot, highestslot);
  THistogramColumns columns;
  for (int64_t k = 0; k < s.slotcount; ++k)
    columns.totals[k / s.slotspercolumn] += countof(histleft, histright, channel, s.firstslot + k);
  columns.firstvalue = static_cast<int32_t>(s.firstslot - 32768);
  columns.lastvalue = static_cast<int32_t>(s.lastlabel);
  return columns;
}

float histogramfullscale(const THistogramColumns& columns) {
  const int64_t largest = *std::max_element(columns.totals.begin(), columns.totals.end());
  const float fullscale = static_cast<float>(largest);
  return fullscale <= 1.0f ? 1.0f : fullscale;
}

int histogramlinetop(int64_t total, float fullscale, int height) {
  const float scale = static_cast<float>(height) / (0.0f - fullscale);
  const float y = (static_cast<float>(total) - fullscale) * scale;
  return static_cast<int>(std::nearbyint(y));
}

float drawhistogram(QPainter& painter, const THistogramColumns& columns, int width, int height) {
  const float fullscale = histogramfullscale(columns);
  painter.fillRect(0, 0, width, height, Qt::white);
  painter.setPen(QPen(Qt::black, 1));
  for (int x = 0; x < histogramcolumncount; ++x)
    painter.drawLine(x, height, x, histogramlinetop(columns.totals[x], fullscale, height));
  return fullscale;
}

QString fullscaletext(float fullscale) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(fullscale),
                               std::chars_format::general, 15);
  return QString::fromLatin1(text, static_cast<int>(r.ptr - text));
}
