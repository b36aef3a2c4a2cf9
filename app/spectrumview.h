#pragma once
// The Spectrum page's picture: dB values to pixel rows, the label texts, and
// the drawing of the 512 columns. Plain functions, tested on their own.
#include <QString>

class QPainter;

struct TSpectrumScale {
  float scaletop = 0;     // dB value drawn at y = 0: the largest maximum
  float scalebottom = 0;  // dB value drawn two pixels above the bottom edge
  float factor = 0;       // rows per dB, negative
  bool allequal = false;  // every drawn value was the same (digital silence)
};

// Bins 0 to 511 are drawn; bin 512 (Nyquist) is not.
constexpr int spectrumcolumns = 512;

// The fixed bottom of the scale, the floor level of a 1024-point spectrum
// computed from its constants: about -120.41174 dB.
float spectrumscalebottom();

// From the drawn bins of both spectra (dB) and the height of the box.
TSpectrumScale spectrumscale(const float* mean, const float* max, int height);

// The row a value's column reaches: Round((value - scaletop) * factor) in
// single precision, ties to even. Held to -1 .. height, so that a column
// never runs off the box; a value that is not a number reaches nothing.
int spectrumrow(float value, const TSpectrumScale& scale, int height);

// The texts of the top and bottom labels, "-8 dB" and "-120 dB". With all
// values equal the top of the scale has no integer form: both read the
// bottom's.
QString spectrumtoplabel(const TSpectrumScale& scale);
QString spectrumbottomlabel(const TSpectrumScale& scale);

// White box, then per column x a red line from the bottom edge up to the
// maximum's row and a black one up to the mean's row; both end rows are
// painted. Columns 512 on stay white.
void drawspectrum(QPainter& painter, int width, int height, const float* mean, const float* max,
                  const TSpectrumScale& scale);
