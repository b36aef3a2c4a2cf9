#pragma once
// One HTML page that shows a scan: a summary, the table's rows (sortable by
// any column, filterable by verdict) and, for every analysed file, the
// evidence drawn from its own result: the histogram's tails with the
// clipping levels, a time strip with the clipping areas and the true-peak
// overs, and the spectrum. Everything is inline (CSS, SVG, a little
// JavaScript); nothing is fetched, so the page opens offline and can be
// mailed. Without JavaScript it shows everything in path order.
//
// The page is written as the rows come, into a temporary file beside the
// chosen name, and renamed over it only when the scan is complete: an
// interrupted scan never leaves half a report, and an existing file stays
// as it was until that moment. Memory stays flat in the number of files.
#include "reportplots.h"
#include "scanfile.h"
#include "scanoutput.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// What the page says about the scan as a whole.
struct THtmlReportSettings {
  TTableLayout layout;  // which columns (spectrum, loudness)
  int32_t clippingareasize = 5;
  std::string title = "clipscope-scan report";
};

// Counts for the summary.
struct THtmlSummary {
  std::size_t files = 0, clipped = 0, suspect = 0, clean = 0, errors = 0;
  long double seconds = 0;  // the analysed files' durations together
  void add(const TScanResult& result);
};

// The page's parts, in the order they are written. `head` opens the page
// and the table; `file` is one file's rows (a <tbody>), `index` its place
// in path order from 0; `tail` closes the
// table, gives the summary (shown above the table) and the script.
std::string htmlhead(const THtmlReportSettings& settings);
std::string htmlfile(const TScanResult& result, std::size_t index, const THtmlReportSettings& settings);
std::string htmltail(const THtmlSummary& summary, const THtmlReportSettings& settings);

class THtmlReportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The report as a file.
class THtmlReport {
public:
  // Creates the temporary file in the folder of `target` (a new name, never
  // an existing file) and writes the page's head. Throws THtmlReportError
  // with the reason when the report could not be written there: a missing
  // or read-only folder, a `target` that is a folder or a read-only file,
  // or a `target` among `inputs` (the files to be scanned).
  THtmlReport(const std::string& target, const THtmlReportSettings& settings,
              const std::vector<std::string>& inputs = {});
  // Removes the temporary file unless the report was committed.
  ~THtmlReport();
  THtmlReport(const THtmlReport&) = delete;
  THtmlReport& operator=(const THtmlReport&) = delete;

  // One file's result, in path order. False when writing failed (error()).
  bool add(const TScanResult& result);
  // Finishes the page, flushes it to the disk and renames it over the
  // target. False when that failed; the temporary file is then gone.
  bool commit();
  // Removes the temporary file (an interrupted scan). Safe to call again,
  // and from nowhere else than the thread that writes.
  void abandon();

  const std::string& temporaryname() const { return tempname_; }
  const std::string& error() const { return error_; }
  const THtmlSummary& summary() const { return summary_; }

private:
  bool write(const std::string& text);
  bool flush();

  std::string target_;
  std::string tempname_;
  THtmlReportSettings settings_;
  THtmlSummary summary_;
  int fd_ = -1;
  std::string buffer_;
  std::string error_;
  bool committed_ = false;
};
