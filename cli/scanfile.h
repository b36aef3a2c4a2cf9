#pragma once
// One file through the same check, counting, level search and statistics as
// the window, kept as plain figures for the writers.
#include "analysis/histstatistics.h"
#include "progress/progress.h"

#include <cstdint>
#include <string>

// How a file is analysed. Empty for now; choices such as a spectrum or the
// clipping-area search belong here.
struct TScanOptions {};

struct TScanResult {
  std::string file;   // the name as given
  bool ok = false;    // analysed; otherwise `error` says why not
  std::string error;  // "No cd wav format", or why the file could not be read
  int32_t samplerate = 0;
  int64_t frames = 0;         // whole frames in the data chunk
  int64_t countedframes = 0;  // frames counted after the leading silence
  THistogramStatistics statistics;
  int32_t clippingmin = noclippinglevel;  // slots, as the window keeps them
  int32_t clippingmax = noclippinglevel;
  int64_t clippedsamples = 0;  // both channels, at or beyond a found level

  bool hasclipping() const {
    return ok && (clippingmin != noclippinglevel || clippingmax != noclippinglevel);
  }
  TStatisticsFigures figures() const;
};

// Never throws for a bad file: the reason lands in `error`.
TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress);

// 2 when some file could not be analysed, else 1 when some file has a
// clipping level, else 0.
int scanexitstatus(bool anyfailed, bool anyclipping);
