#pragma once
// One file through the same check, counting, level search and statistics as
// the window, kept as plain figures for the writers.
#include "analysis/analysefile.h"
#include "progress/progress.h"

#include <cstdint>
#include <string>
#include <vector>

// How a file is analysed.
struct TScanOptions {
  // "Clipping area size": an area of 64 frames with more clipping values
  // than this is where "Search Clipping" stops.
  int32_t clippingareasize = 5;
  bool spectrum = false;  // also the whole-file mean and maximum spectrum
};

// The spectrum as the window computes it.
using TScanSpectrum = TWholeSpectrum;

struct TScanResult {
  std::string file;   // the name as given
  bool ok = false;    // analysed; otherwise `error` says why not
  std::string error;  // "No cd wav format", or why the file could not be read
  int32_t samplerate = 0;
  int64_t frames = 0;         // whole frames in the data chunk
  int64_t countedframes = 0;  // frames counted after the leading silence
  THistogramStatistics statistics;
  int32_t clippingmin = TClippingLevels::none;  // slots, as the window keeps them
  int32_t clippingmax = TClippingLevels::none;
  int64_t clippedsamples = 0;  // both channels, at or beyond a found level
  // The frames successive presses of "Search Clipping" in the oscilloscope
  // visit from the first view on (at most the first 1000).
  std::vector<int64_t> clippingareas;
  int64_t longestrun = 0;  // equal samples of one channel at or beyond a level
  TVerdict verdict = TVerdict::clean;
  bool hasspectrum = false;  // asked for and computed
  TScanSpectrum spectrum;

  bool hasclipping() const { return ok && TClippingLevels{clippingmin, clippingmax}.any(); }
  TStatisticsFigures figures() const;
};

// Never throws for a bad file: the reason lands in `error`.
TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress);

// 2 when some file could not be analysed, else 1 when some file is
// "clipped" or "suspect", else 0.
int scanexitstatus(bool anyfailed, bool anyflagged);
