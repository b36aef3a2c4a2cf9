#pragma once
// Counting the histogram and finding the clipping levels; the whole-file
// spectrum. Both read the data chunk of a file that passed checkcdwav.
#include "analysis/framelistener.h"
#include "analysis/counting/histogram.h"
#include "audio/framesource.h"
#include "progress/progress.h"

#include <cstdint>
#include <string>
#include <vector>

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
THistogramInfo calchistogram(TFrameSource& source, THistogram& histleft, THistogram& histright,
                             int32_t& clippingmin, int32_t& clippingmax, TProgress& progress);
// The same for a file opened by name; "No cd wav format" when it is none.
THistogramInfo calchistogram(const std::string& filename, THistogram& histleft, THistogram& histright,
                             int32_t& clippingmin, int32_t& clippingmax, TProgress& progress);

// ---- Spectrum -------------------------------------------------------------

// The block size of the whole-file spectrum both programs show, and its bins.
constexpr int32_t spectrumfftsize = 1024;
constexpr int32_t spectrumbins = spectrumfftsize / 2 + 1;

struct TSpectrumResult {
  int32_t blockcount = 0;  // block spectra averaged: two per block (left, right)
  bool cancelled = false;  // stopped early; the spectra cover the blocks read
};

// The mean and the maximum power spectrum of the data chunk in dB, over blocks
// of n frames every n/2 frames (a half block of silence leads in), each channel
// weighted with a sin^2 window and transformed with TCooleyFFT. Fills entries
// 0 to n/2 of both arrays, which must hold at least n/2 + 1 floats; nothing
// below spectrumfloordb(n) is reported. Only a 2-channel 16-bit file is
// analysed; for any other the spectra stay at the floor with blockcount 0.
// Reports "Calculating spectrum", a fraction per block, and at the end
// "Calculating spectrum ready" or "Cancelled" through `progress`, which stays
// shown. Throws EFileError when the file cannot be read, ECooleyFFTError for
// an n that is no power of 2 of at least 4.
TSpectrumResult calcspectrum(TFrameSource& source, float* spectrummean, float* spectrummax, int32_t n,
                             TProgress& progress);
// The same pass, handing every block the spectrum sees to `more` as well,
// each after the spectrum has taken it. The listeners must outlive the call.
TSpectrumResult calcspectrum(TFrameSource& source, float* spectrummean, float* spectrummax, int32_t n,
                             TProgress& progress, const std::vector<TBlockListener*>& more);
TSpectrumResult calcspectrum(const std::string& filename, float* spectrummean, float* spectrummax,
                             int32_t n, TProgress& progress);

// The floor level in dB for block size n: about -120.41 for spectrumfftsize.
float spectrumfloordb(int32_t n);

// The two powers behind every dB value, in extended precision: the one that
// maps to 0 dB (a full-scale sine under the window, for N = spectrumfftsize,
// whatever the block size), and the floor for block size n. The calculation holds
// both in single precision; the Spectrum page's scale bottom does not.
long double spectrumreferencepower();
long double spectrumfloorpower(int32_t n);
