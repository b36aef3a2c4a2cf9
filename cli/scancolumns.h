#pragma once
// The scanner's figures as its output forms show them: one entry a figure,
// read by every writer (JSON Lines, CSV, the table, the HTML report). A new
// figure is its analysis type, its entry here and its place in the cache's
// stored form; the writers, headings, widths and comma counts follow.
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

struct TScanColumn {
  // The option that brings the column (nullptr: every scan shows it).
  bool TScanOptions::*option = nullptr;
  // JSON: the key, and the value appended as JSON text ("null" where the
  // figure does not exist). An empty key: not in JSON.
  std::string_view json;
  void (*jsonvalue)(std::string& out, const TRowFigures& row) = nullptr;
  // CSV: the header, and the field ("" where the figure does not exist),
  // quoted where it has to be. An empty header: not in CSV.
  std::string_view csv;
  std::string (*csvvalue)(const TRowFigures& row) = nullptr;
  // The table and the report: the heading, the width the cells are
  // right-aligned to (0: left as it is, after the aligned ones), the place
  // among the table's columns (they differ from the JSON and CSV order: the
  // verdict ends a row), and the cell ("-" where the figure does not
  // exist). An empty heading: not in the table.
  std::string_view heading;
  int width = 0;
  int tableplace = 0;
  std::string (*cell)(const TRowFigures& row) = nullptr;

  bool shown(const TScanOptions& options) const { return option == nullptr || options.*option; }
};

// Every figure column, in the order of JSON and CSV.
const std::vector<TScanColumn>& scancolumns();

// The columns of one form for a scan with `options`, in that form's order.
std::vector<const TScanColumn*> jsoncolumns(const TScanOptions& options);
std::vector<const TScanColumn*> csvcolumns(const TScanOptions& options);
std::vector<const TScanColumn*> tablecolumns(const TScanOptions& options);

// "m:ss.cc", minutes as many as it takes ("74:00.00"); "-" without a rate.
std::string durationtext(int64_t frames, int32_t samplerate);
// "24-bit mono" for what is not 16-bit stereo; empty for 16-bit stereo.
std::string formatnote(const TScanResult& result);
