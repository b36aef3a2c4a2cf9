#include "app/spectrumview.h"

#include "analysis/spectrum/spectrumcalc.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QString dbtext(float db) {
  // Through an integer: nearbyint(-0.4) is -0.0, which must read "0".
  return QString::number(static_cast<long long>(std::nearbyint(db))) + QStringLiteral(" dB");
}

} // namespace

// From the calculation's powers, but in extended precision to the end: one
// unit in the last place below spectrumfloordb(spectrumfftsize), as the page
// always drew.
float spectrumscalebottom() {
  const long double floor = std::log10(spectrumfloorpower(spectrumfftsize));
  return static_cast<float>(10.0L * (floor - std::log10(spectrumreferencepower())));
}

TSpectrumScale spectrumscale(const float* mean, const float* max, int height) {
  TSpectrumScale s;
  float lowest = 3.4e38f;
  float highest = -3.4e38f;
  for (int i = 0; i < spectrumcolumns; ++i) {
    lowest = std::fmin(lowest, mean[i]);
    highest = std::fmax(highest, max[i]);
  }
  s.scaletop = highest;
  if (lowest == highest) {
    // Every column then ends on the bottom row.
    s.allequal = true;
    s.scaletop = 3.4e38f;
  }
  s.scalebottom = spectrumscalebottom();
  s.factor = static_cast<float>(height - 2) / (s.scalebottom - s.scaletop);
  return s;
}

int spectrumrow(float value, const TSpectrumScale& scale, int height) {
  const float row = (value - scale.scaletop) * scale.factor;
  if (std::isnan(row))
    return height;
  if (row < -1.0f)
    return -1;
  if (row > static_cast<float>(height))
    return height;
  return static_cast<int>(std::nearbyint(row));
}

QString spectrumtoplabel(const TSpectrumScale& scale) {
  return dbtext(scale.allequal ? scale.scalebottom : scale.scaletop);
}

QString spectrumbottomlabel(const TSpectrumScale& scale) { return dbtext(scale.scalebottom); }

void drawspectrum(QPainter& painter, int width, int height, const float* mean, const float* max,
                  const TSpectrumScale& scale) {
  painter.fillRect(0, 0, width, height, Qt::white);
  // A column from its row down to the bottom edge, both ends included.
  auto column = [&](int x, float value, const QColor& colour) {
    const int top = std::max(spectrumrow(value, scale, height), 0);
    if (top < height)
      painter.fillRect(x, top, 1, height - top, colour);
  };
  for (int x = 0; x < spectrumcolumns; ++x)
    column(x, max[x], Qt::red);
  for (int x = 0; x < spectrumcolumns; ++x)
    column(x, mean[x], Qt::black);
}
