#pragma once
// A spectrogram as a picture: time across the whole file, frequency up to
// the Nyquist frequency, the level in the magma colour map (even steps of
// lightness for even steps of dB) with its scale, axes in seconds and kHz,
// and what the scan found marked on it. Also the small version a folder's
// contact sheet shows per track, and the sheet itself.
#include "analysis/spectrogram/picture.h"
#include "analysis/spectrogram/spectrogram.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TSpectrogramMarks {
  std::vector<std::string> caption;          // lines above the picture: the name, the verdict, the origin
  std::optional<double> bandwidthhz;         // a line across, "wall" when it is one
  bool wall = false;
  std::optional<double> upsampledfromhz;     // a line at that rate's Nyquist frequency
  std::vector<int64_t> clippingareas;        // frames, marked in a strip along the time axis
};

// The colour scale: 0 dB re a full-scale sine at the top, this at the bottom.
constexpr double spectrogramfloordb = -120.0;
// The colour of a level, and of a point of the scale from 0 (the bottom) to 1.
TRgb spectrogramcolour(double db);
TRgb magma(double t);
constexpr int32_t magmasteps = 239;  // magma(t) takes 240 colours

// Where the plot lies in the picture drawspectrogram makes.
struct TSpectrogramLayout {
  static constexpr int32_t plotwidth = 720;
  static constexpr int32_t plotheight = TSpectrogram::rows;
  static constexpr int32_t left = 48, right = 64, bottom = 40;
  static constexpr int32_t clipgap = 4, clipstrip = 8;  // the clipping strip below the plot
  int32_t top = 0;                         // below the caption
  int32_t width() const { return left + plotwidth + right; }
  int32_t height() const { return top + plotheight + bottom; }
  // The pixel row of a frequency and the pixel column of a frame.
  int32_t yof(const TSpectrogram& s, double hz) const;
  int32_t xof(const TSpectrogram& s, int64_t frame) const;
  static TSpectrogramLayout forcaption(std::size_t lines);
};

TPicture drawspectrogram(const TSpectrogram& s, const TSpectrogramMarks& marks);

// The levels at a resolution of `width` columns across the file and
// `height` rows up to the Nyquist frequency, [x * height + y] with y = 0 at
// the bottom: a column the mean dB of the columns under it, a row the
// loudest of the rows under it. What the pictures draw.
std::vector<float> levelgrid(const TSpectrogram& s, int32_t width, int32_t height);

// The levels alone, `width` by `height`, with the clipping areas as red
// ticks along the bottom: a track on a contact sheet.
TPicture drawsmallspectrogram(const TSpectrogram& s, const std::vector<int64_t>& clippingareas, int32_t width,
                              int32_t height);

struct TSheetTrack {
  std::string name;     // a line under the picture
  TPicture picture;     // drawsmallspectrogram's
};
// A folder's tracks, in order, three to a row, under the folder's name.
TPicture drawcontactsheet(const std::string& title, const std::vector<TSheetTrack>& tracks);
