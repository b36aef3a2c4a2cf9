#pragma once
// Counting the histogram and finding the clipping levels; the whole-file
// spectrum. Both read the data chunk of a file that passed checkcdwav.
#include "progress/progress.h"

#include <cstdint>
#include <string>

// ------------------------------------------------------------ whole-file spectrum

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
TSpectrumResult calcspectrum(const std::string& filename, float* spectrummean, float* spectrummax,
                             int32_t n, TProgress& progress);

// The floor level in dB for block size n: about -120.41 for 1024.
float spectrumfloordb(int32_t n);
