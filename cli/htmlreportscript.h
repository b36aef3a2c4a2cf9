#pragma once
// The report page's style sheet and script: the library's summary plots,
// the table of rows drawn a page at a time from the page's data, and a
// file's plots drawn from their geometry when the file is opened, exactly
// as reportplots.h draws them. They are cli/report/report.css and
// cli/report/report.js, whose bytes the build copies into a source file of
// its own (cli/report/embed.cmake), so that the page needs no file beside
// the program and the tools for script and style can read them.
//
// The data (clipscopereport, written before the script): kinds of problem
// [name, heading, bit] worst first, columns [heading, width, name], and per
// file in path order [name, kinds, note or 0, cells, tails, time, spectrum]
// with kinds the bits of the file's kinds of problem, 0 for none; a file
// not analysed is [name, the error's bit, error]. The plots' parts are 0
// when not drawn:
//   tails [decades, level min slot, level max slot (-1: none), heights]
//   time [frames, rate, areas, area runs, [overs, marked, over runs,
//         first over's column, its seconds]]
//   spectrum [dB at the top, Nyquist bin, maximum's ys, mean's ys,
//             with the origin the bandwidth's column and its Hz]
// runs as gap and width pairs, heights and ys packed (packnumbers).
// With "?selftest" in the address the page checks itself, times its sorts
// and filters, and writes the outcome into #selftest.
extern const char* const htmlreportstyle;
extern const char* const htmlreportscript;
// With --spectrogram: cli/report/spectrogram.css and spectrogram.js, which
// reportspectrogram.h puts into the page's style and script.
extern const char* const htmlspectrogramstyle;
extern const char* const htmlspectrogramscript;
