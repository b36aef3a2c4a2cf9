#pragma once
// A family of figures as the scanner shows it, declared in one place: the
// option that asks for it, the columns its figures fill in every output
// form, what it takes from the analysis into a file's result, what it keeps
// in the cache, what it says about an album, and the kinds of problem file
// the report opens on. Each family registers itself in a file of this
// folder (counting.cpp, spectrum.cpp, loudness.cpp, dynamics.cpp,
// origin.cpp, spectrogram.cpp, tags.cpp); `figurefamilies()` (families.cpp)
// lists them. The parser, --help, the cache's key, the writers, the album rows and the report all
// read that list, so a figure shows up everywhere once it is registered.
#include "cli/scanalbums.h"
#include "cli/scancolumns.h"
#include "cli/scanoptions.h"
#include "cli/storedform.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A figure of an album row (--albums): the folder's tracks summed up.
struct TAlbumFigure {
  // JSON: the key in the album's object ("" none), the value as JSON text
  // ("" for null).
  std::string_view json;
  std::string (*value)(const TAlbum& album) = nullptr;
  // CSV: a column of its own after the track columns ("" none). It is in
  // the header whenever albums are; a row leaves it empty when the family
  // was not asked for. A figure that shares a track's column says so on
  // that column (TScanColumn::album).
  std::string_view csv;
  // The table's album line: the piece this figure adds (", DR 9"), or null.
  std::string (*table)(const TAlbum& album) = nullptr;
  // The report's table of albums: the heading ("" none) and the cell ("" for
  // none, shown as "-").
  std::string_view heading;
  std::string (*cell)(const TAlbum& album) = nullptr;
  // One line of meaning for --help and the manual.
  std::string_view help;
  std::string_view csvhelp;  // when the CSV column's meaning needs its own words
};

// A kind of file the report opens on. A file may be of several kinds (a
// clipped file of lossy origin); the first of them in the families' order,
// the worst first, gives its row's colour.
struct THtmlProblem {
  std::string_view name;     // the row's class and the filter's label
  std::string_view heading;  // its line in the summary
  std::string_view phrase;   // in the no-script table's heading: "files ... or unreadable"
  // The option that can find it: its family's (nullptr: every scan can).
  bool TScanOptions::*option = nullptr;
  bool (*is)(const TScanResult& result) = nullptr;
  bool shown(const TScanOptions& options) const { return option == nullptr || options.*option; }
};

struct TFigureFamily {
  std::string_view name;  // "loudness"
  // The stage its option turns on; nullptr: every scan computes it. The
  // family's columns, album figures and problems show when it is on.
  bool TScanOptions::*option = nullptr;
  // Its command-line options, as --help lists them. The one that turns it
  // on has `flag` = `option` and `keyname` set (the cache's key).
  std::vector<TScanOption> options;
  // Its columns, in the order of JSON and CSV (TScanColumn::jsonlast and
  // tablelast move one to the end of its form).
  std::vector<TScanColumn> columns;
  // Moves its figures from the analysis into the file's result.
  void (*take)(TAnalysis& analysis, TScanResult& result) = nullptr;
  // Writes and reads its members of the result in the cache's stored form
  // (storedform.h), in the families' order. `read` leaves the reader
  // failed on damage.
  void (*write)(TStoreWriter& out, const TScanResult& result) = nullptr;
  void (*read)(TStoreReader& in, TScanResult& result) = nullptr;
  // Its sums over an album's tracks (null: none), which its album figures
  // read through TAlbum::sums.
  std::unique_ptr<TAlbumSums> (*albumsums)() = nullptr;
  // Its figures in an album row, and where they stand among the album
  // figures of all families (a number: the album forms order them on
  // their own, DR before loudness).
  std::vector<TAlbumFigure> albumfigures;
  int albumplace = 0;
  // The kinds of problem file it finds, worst first (their option is the
  // family's).
  std::vector<THtmlProblem> problems;
  // Its piece of the report's line of what the scan computed ("origin"),
  // for a scan with the family on; null: none.
  std::string (*summary)(const TScanOptions& options) = nullptr;
  // What its section of --help says before its keys ("(null where ...)").
  std::string_view keysnote;

  bool shown(const TScanOptions& o) const { return option == nullptr || o.*option; }
};

// Every family, in the order of the columns, the options and the stored form.
const std::vector<const TFigureFamily*>& figurefamilies();

// The families' album figures in the album forms' order, with the option
// that shows each.
struct TPlacedAlbumFigure {
  const TAlbumFigure* figure;
  const TFigureFamily* family;
};
const std::vector<TPlacedAlbumFigure>& albumfigures();
