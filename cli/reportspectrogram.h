#pragma once
// The spectrogram on the report's page: for the files whose next step is a
// look at one (lossy, undecided, upsampled, clipped), its levels at a low
// resolution as one string of the page's alphabet, which the script turns
// into a picture when the file is opened. The page holds at most
// `htmlspectrogramlimit` of them, the first in path order, so that a page
// of fifty thousand files still opens at once.
#include "scanfile.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t htmlspectrogramlimit = 500;
// The resolution on the page: columns across the file, rows to Nyquist,
// and the level's step (dB) from 0 dB down to the picture's floor.
constexpr int32_t htmlspectrogramcolumns = 240, htmlspectrogramrows = 64;
constexpr double htmlspectrogramstepdb = 2.5;

// The page's script with the spectrogram's functions (cli/report/
// spectrogram.js) and their call among a file's plots put in; "" when the
// script has no longer the places they go.
std::string htmlscriptwithspectrogram(const std::string& script);

// Whether the page shows the file's spectrogram, had it one.
bool htmlspectrogramwanted(const TScanResult& r);
// The record's element: [columns, rows, "levels", Nyquist Hz, seconds,
// bandwidth Hz or 0, 1 for a wall, upsampled-from Hz or 0]; "" for a file
// without one or not wanted.
std::string htmlspectrogramdata(const TScanResult& r);
