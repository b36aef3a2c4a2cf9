#pragma once
// Counting the histogram and finding the clipping levels; the whole-file
// spectrum. Both read the data chunk of a file that passed checkcdwav.
#include "analysis/histogram.h"
#include "progress/progress.h"

#include <cstdint>
#include <string>

// ---- Histogram ------------------------------------------------------------

// What the counting saw besides the counts, for the scanner's report.
struct THistogramInfo {
  int64_t frames = 0;         // whole frames in the data chunk
  int64_t silentframes = 0;   // leading frames skipped because their left sample is 0
  int64_t countedframes = 0;  // frames counted into the two tables
  bool cancelled = false;     // the progress report asked to stop before the end
};

// Counts every frame of the data chunk from the first one whose left sample
// is not 0: slot (sample + 32768) of histleft / histright. Reports progress
// once per 512-frame block and stops early when the report asks to; the
// clipping levels are then found on what was counted (a slot, or -1). The
// report is started ("Calculating Histogram"), reset before the loop and
// finished on every path. Throws EFileError when the file cannot be read or
// is no longer a CD-format WAV file.
THistogramInfo calchistogram(const std::string& filename, THistogram& histleft, THistogram& histright,
                             int32_t& clippingmin, int32_t& clippingmax, TProgress& progress);
