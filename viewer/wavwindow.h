#pragma once
// The stretch of a WAV file that one oscilloscope view shows, without
// widgets: the position rules, positions as seconds and back, the samples of
// a view, and the mapping of sample values to pixel rows.
#include "analysis/counting/clipsearch.h"
#include "analysis/timetext.h"
#include "audio/wavfile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


// seconds × samplerate in extended precision, rounded half to even and kept
// in the signed 32-bit range (saturating); NaN gives 0.
int64_t positionfromseconds(long double seconds, int32_t samplerate);

// Frames [position, position + count) of the data chunk, left and right
// interleaved. Frames the data chunk does not hold are 0, whether the file
// ends first or another chunk follows the data. Throws EFileError.
std::vector<int16_t> readviewsamples(TWavFile& file, int64_t position, int32_t count);

struct TMinMax {
  int32_t min = 40000;
  int32_t max = -40000;
};
// The columns of a view `columns` frames wide that carry a clipping mark in
// `channel` (0 left, 1 right) of the interleaved `values`: those whose value
// clips at `levels`. A column past the values is drawn as 0, and marked as 0.
std::vector<bool> clippingmarks(const std::vector<int16_t>& values, int channel, int32_t columns,
                                const TClippingLevels& levels);

// Smallest and largest of n values (min starts at 40000, max at -40000).
TMinMax findminmax(const int16_t* values, std::size_t n);
// The vertical range of a view: a flat run is widened to min - 1 and max + 1,
// so that the scale stays finite and silence lies in the middle.
TMinMax viewrange(const int16_t* values, std::size_t n);

// Rows per sample step for an image `height` pixels high: max maps to row 0,
// min to row height - 1. Divided in double, kept as single.
float tracescale(int32_t height, const TMinMax& mm);
// The row of a value: (value - max) × scale in single precision, rounded half
// to even.
int32_t tracerow(int32_t value, const TMinMax& mm, float scale);
