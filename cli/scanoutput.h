#pragma once
// The scanner's three ways of writing a result: JSON Lines and CSV for
// programs and spreadsheets, an aligned table for people. Each row is
// complete when written, so output can be followed while a long list of
// files is scanned. The figures and their texts are the columns of
// scancolumns.h; what is here is the frame of a row.
#include "scancolumns.h"
#include "scanfile.h"
#include "scantext.h"

#include <cstddef>
#include <string>
#include <vector>

// Without options: the columns of a plain scan.

// ---- JSON Lines -------------------------------------------------------------

// One JSON object, no line end: file (with file_bytes, the name's bytes in
// base64, when the name is not UTF-8), ok, then the JSON columns the
// options bring. A failed file has file, ok and error.
std::string jsonline(const TScanResult& result, const TScanOptions& options = TScanOptions{});

// ---- CSV --------------------------------------------------------------------

// A header line, then one line per file, each ended by CR LF: file, ok,
// error and the CSV columns the options bring; a figure that does not exist
// is an empty field, a failed file has only file, ok and error. With
// `albums` the album columns follow (scanalbums.h), empty in a file's row.
std::string csvheader(const TScanOptions& options = TScanOptions{}, bool albums = false);
std::string csvrow(const TScanResult& result, const TScanOptions& options = TScanOptions{}, bool albums = false);

// ---- Table ------------------------------------------------------------------

// File, the table columns the options bring, and after the verdict the
// sample format when it is not 16-bit stereo ("(24-bit mono)"). The file
// column is as wide as the widest name of the scan, so it is fixed before
// the first row.
//
// On a terminal (`maxwidth`, its columns) the lines are cut to its width: a
// name too long for the room the figures leave is shortened in its middle
// ("Music/Rips/…/03 Broken.wav"), the verdict comes right after it when the
// whole row would not fit, and what still does not fit is cut off.
struct TTableLayout {
  std::size_t filewidth = 4;  // columns; at least the header's "File"
  std::size_t maxwidth = 0;   // the terminal's columns; 0 for no limit
  bool verdictfirst = false;  // on a terminal too narrow for the row: the verdict before the figures
  TScanOptions options;
};
TTableLayout tablelayout(const std::vector<std::string>& names, const TScanOptions& options = TScanOptions{},
                         std::size_t maxwidth = 0);
std::string tableheader(const TTableLayout& layout);
std::string tablerow(const TScanResult& result, const TTableLayout& layout);
// The headings after "File", and an analysed file's cells under them: the
// texts the table aligns, for other forms of the same table.
std::vector<std::string> tableheadings(const TTableLayout& layout);
std::vector<std::string> tablecells(const TScanResult& result, const TTableLayout& layout);
