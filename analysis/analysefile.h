#pragma once
// The one analysis of a file: the window and the scanner both run it, so
// "the same figures" holds by construction. Stages, in order:
//   counts    the two histograms after the leading silence, the clipping
//             levels, the statistics and the samples at or beyond the levels
//   runs      the longest flat top at or beyond a level (from the counting
//             for a WAV file, else a second pass made only when a level
//             was found)
//   areas     the places "Search Clipping" visits (reads around them)
//   spectrum  the whole-file mean and maximum spectrum (its own pass)
//   verdict   from the levels, the runs and the areas
// The window asks for the counts when a file opens and for the spectrum when
// its page shows; the scanner asks for everything at once.
#include "analysis/dynamics/drmeter.h"
#include "analysis/counting/histogram.h"
#include "analysis/counting/histstatistics.h"
#include "analysis/dynamics/limiting.h"
#include "analysis/loudness/loudness.h"
#include "analysis/origin/origin.h"
#include "analysis/counting/scanverdict.h"
#include "analysis/spectrogram/spectrogram.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/wavfile.h"
#include "progress/progress.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TAnalysisStages {
  bool counts = true;
  bool runs = false;      // needs counts
  bool areas = false;     // needs counts
  bool spectrum = false;
  bool loudness = false;  // needs counts: measured in the same pass
  bool dynamics = false;  // needs counts: the DR value in the same pass, and the limiting shape
  bool origin = false;    // needs counts: bits used, bandwidth and the lossy check in the same pass
  bool spectrogram = false;  // needs counts: the picture of the levels over time, in the same pass
  // "Clipping area size": an area of 64 frames with more clipping values
  // than this is where "Search Clipping" stops.
  int32_t clippingareasize = 5;
};

// The whole-file spectrum of a spectrumfftsize-point transform, as the window
// draws it.
struct TWholeSpectrum {
  std::vector<float> meandb;  // spectrumbins bins, bin k at k * samplerate / spectrumfftsize Hz
  std::vector<float> maxdb;
  int32_t blockcount = 0;     // block spectra averaged
  bool cancelled = false;
  // The loudest of the drawn bins of the maximum spectrum above 20 Hz (the
  // DC bin and those below 20 Hz left out) up to spectrumbins - 2 (the
  // window's top of scale); the first of equals.
  int32_t loudestbin(int32_t samplerate) const;
};

struct TAnalysis {
  THistogramInfo info;
  // On the heap: 512 KiB is too much for a worker thread's stack.
  std::unique_ptr<THistogram> histleft = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> histright = std::make_unique<THistogram>();
  TClippingLevels levels;
  THistogramStatistics statistics;
  int64_t clippedsamples = 0;  // both channels, at or beyond a found level
  int64_t longestrun = 0;      // equal samples of one channel at or beyond a level
  // The frames successive presses of "Search Clipping" visit from the first
  // view on (at most the first 1000).
  std::vector<int64_t> clippingareas;
  bool hasspectrum = false;
  TWholeSpectrum spectrum;
  std::optional<TLoudness> loudness;  // when asked for
  std::optional<TDynamicRange> dynamicrange;  // when asked for
  std::optional<TLimiting> limiting;          // when asked for
  std::optional<TOrigin> origin;              // when asked for
  std::optional<TSpectrogram> spectrogram;    // when asked for
  TVerdict verdict = TVerdict::clean;
};

// Runs the stages asked for on the opened file, reporting through
// `progress`; the spectrum's report is finished before returning. Throws
// (EFileError, or the decoder's error) when reading fails: a result is never
// a part of a file.
//
// Passes over the data: the counting (with the loudness, a listener on it);
// when a level was found, one more for the runs and the areas together; the
// spectrum's own block pass. A source with a frame view (a WAV file) takes
// its runs from the counting (TFlatTops) and serves the areas from where the
// search looks, reading only the stretches the counting's notes
// (TFrameNotes) show to reach a level; any other source is read once more
// from the start, the search looking through a window that slides along,
// so memory stays flat in the file's length.
TAnalysis analysefile(TFrameSource& source, const TAnalysisStages& stages, TProgress& progress);
