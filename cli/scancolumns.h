#pragma once
// The scanner's figures as its output forms show them: one entry a figure,
// read by every writer (JSON Lines, CSV, the table, the HTML report), the
// album rows and --help. The entries are the families' (cli/figures/); the
// writers, headings, widths and comma counts follow from them.
#include "scanfile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A result with the figures every column reads, worked out once a row.
struct TRowFigures {
  explicit TRowFigures(const TScanResult& result);
  const TScanResult& r;
  TStatisticsFigures figures;
  TStatisticsTexts texts;
  // The spectrum's loudest bin, found by the first cell that needs it.
  mutable std::optional<int32_t> loudestbin;
};

struct TAlbum;

// A column is registered by its family (cli/figures/): the family's
// option brings it, and its place among the family's columns is its place
// in every form.
struct TScanColumn {
  // The option that brings the column (nullptr: every scan shows it): its
  // family's, set when the families are read.
  bool TScanOptions::*option = nullptr;
  // JSON: the key, and the value appended as JSON text ("null" where the
  // figure does not exist). An empty key: not in JSON.
  std::string_view json;
  void (*jsonvalue)(std::string& out, const TRowFigures& row) = nullptr;
  // CSV: the header, and the field ("" where the figure does not exist),
  // quoted where it has to be. An empty header: not in CSV.
  std::string_view csv;
  std::string (*csvvalue)(const TRowFigures& row) = nullptr;
  // The meaning of the JSON key and the CSV column, one line of --help.
  std::string_view help;
  // The table and the report: the heading, the width the cells are
  // right-aligned to (0: left as it is, after the aligned ones), the cell
  // ("-" where the figure does not exist) and its meaning in --help. An
  // empty heading: not in the table.
  std::string_view heading;
  int width = 0;
  std::string (*cell)(const TRowFigures& row) = nullptr;
  std::string_view tablehelp;
  // The figure's name, by which the report finds the verdict and the
  // figures its summary plots: the CSV header, else the JSON key, else
  // (a column only in the table) `key`.
  std::string_view key;
  std::string_view name() const { return !csv.empty() ? csv : !json.empty() ? json : key; }
  // Ends its form's list, after the columns of every family: the table's
  // verdict ends a row, JSON's long spectrum ends a line.
  bool tablelast = false;
  bool jsonlast = false;
  // An album's figure in this column of an album's CSV row (null: empty).
  std::string (*album)(const TAlbum& album) = nullptr;

  bool shown(const TScanOptions& options) const { return option == nullptr || options.*option; }
};

// Every figure column of every family, in the order of JSON and CSV.
const std::vector<TScanColumn>& scancolumns();

// The columns of one form for a scan with `options`, in that form's order.
std::vector<const TScanColumn*> jsoncolumns(const TScanOptions& options);
std::vector<const TScanColumn*> csvcolumns(const TScanOptions& options);
std::vector<const TScanColumn*> tablecolumns(const TScanOptions& options);

// "m:ss.cc", minutes as many as it takes ("74:00.00"); "-" without a rate.
std::string durationtext(int64_t frames, int32_t samplerate);
// "24-bit mono" for what is not 16-bit stereo; empty for 16-bit stereo.
std::string formatnote(const TScanResult& result);
