#pragma once
// The scanner's three ways of writing a result: JSON Lines and CSV for
// programs and spreadsheets, an aligned table for people. Each row is
// complete when written, so output can be followed while a long list of
// files is scanned.
#include "scanfile.h"

#include <cstddef>
#include <string>
#include <vector>

// ---- JSON Lines -------------------------------------------------------------

// One JSON object, no line end. An analysed file has exactly the keys file,
// ok, format, bits, channels, samplerate, frames, counted_frames, maximum,
// minimum, medium, mean, rms, rms_db, clipping_min, clipping_max,
// clipped_samples, clipping_areas, longest_run, verdict; with loudness
// integrated_lufs, loudness_range_lu, sample_peak_dbfs, true_peak_dbtp,
// true_peak_overs and first_true_peak_over (null where a figure does not
// exist); and spectrum when it was computed. A failed one has file, ok and
// error.
std::string jsonline(const TScanResult& result);

// A JSON string literal. Bytes that are not UTF-8 become U+FFFD, since JSON
// text must be UTF-8.
std::string jsonstring(const std::string& text);

// {"mean_db": [...], "max_db": [...], "blockcount": n}
std::string jsonspectrum(const TScanSpectrum& spectrum);

// The shortest decimal text that reads back as the same single value.
std::string jsonfloat(float value);

// ---- CSV --------------------------------------------------------------------

// A header line, then one line per file, each ended by CR LF. The columns
// are those of JSON with duration (seconds) after frames, and the clipping
// areas as their number and the first in seconds; a figure that does not
// exist is an empty field, a failed file has only file, ok and error.
// With `spectrum` two more columns follow: peak_hz and peak_db, the
// frequency and level of the loudest maximum bin, as in the table; with
// `loudness` the six loudness keys of JSON.
std::string csvheader(bool spectrum = false, bool loudness = false);
std::string csvrow(const TScanResult& result, bool spectrum = false, bool loudness = false);
// A field quoted when it holds a comma, a double quote, CR or LF, a quote
// doubled inside; the bytes of a name are kept as they are.
std::string csvfield(const std::string& text);

// ---- Table ------------------------------------------------------------------

// Columns: File, Duration, Maximum, Minimum, RMS dB, Clip min, Clip max,
// Clipped, Run, Areas (how many), First area (seconds), with a spectrum
// Peak Hz and Peak dB (its loudest maximum bin), with loudness LUFS, LRA
// and TP dBTP (one decimal), Verdict, and after it the sample format when
// it is not 16-bit stereo ("(24-bit mono)"). The file column is as wide as
// the widest name of the scan, so it is fixed before the first row.
struct TTableLayout {
  std::size_t filewidth = 4;  // characters; at least the header's "File"
  bool spectrum = false;
  bool loudness = false;
};
TTableLayout tablelayout(const std::vector<std::string>& names, bool spectrum = false, bool loudness = false);
std::string tableheader(const TTableLayout& layout);
std::string tablerow(const TScanResult& result, const TTableLayout& layout);
// The headings after "File", and an analysed file's cells under them: the
// texts the table aligns, for other forms of the same table.
std::vector<std::string> tableheadings(const TTableLayout& layout);
std::vector<std::string> tablecells(const TScanResult& result, const TTableLayout& layout);
// "24-bit mono" for what is not 16-bit stereo; empty for 16-bit stereo.
std::string formatnote(const TScanResult& result);

// "m:ss.cc", minutes as many as it takes ("74:00.00"); "-" without a rate.
std::string durationtext(int64_t frames, int32_t samplerate);
// Characters a terminal shows for the name: UTF-8 sequences count once,
// control characters are shown as "?".
std::string printable(const std::string& text);
std::size_t displaywidth(const std::string& text);
// Length of the valid UTF-8 sequence at p (at most n bytes), 0 if invalid:
// overlong forms, surrogates and values past U+10FFFF are not UTF-8.
std::size_t utf8length(const unsigned char* p, std::size_t n);
// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool isutf8(const std::string& text);
// RFC 4648 base64, with padding.
std::string base64(const std::string& bytes);
