#pragma once
// One HTML page that shows a scan of a library: a summary with small plots
// (files per kind of problem, the spread of loudness, true peak and DR, the
// origins), then the files that need attention (clipped, suspect,
// unreadable, limited, of lossy origin), the others a click away, sortable
// by any column and searchable by name. A file's
// evidence (the histogram's tails with the clipping levels, a time strip
// with the clipping areas and the true-peak overs, the spectrum) is drawn
// when the file is opened.
//
// The page carries the rows as compact data in its one script: the cells
// as the table shows them and the plots' geometry at their pixel
// resolution, a few hundred bytes a file, so that fifty thousand files open
// in a browser in a couple of seconds. Only a page of rows is in the
// document at a time; sorting and filtering work on the data. Without
// script the summary and the problem files are still there as plain HTML.
// Nothing is fetched, so the page opens offline and can be mailed.
//
// The page is written as the rows come, into a temporary file beside the
// chosen name (the data into a second, nameless one, joined at the end),
// and renamed over it only when the scan is complete: an interrupted scan
// never leaves half a report, and an existing file stays as it was until
// that moment. Memory stays flat in the number of files.
#include "figures/figurefamily.h"
#include "reportplots.h"
#include "scanalbums.h"
#include "scanfile.h"
#include "scanoutput.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the page says about the scan as a whole.
struct THtmlReportSettings {
  TTableLayout layout;  // which columns (spectrum, loudness), and the options
  std::string title = "clipscope-scan report";
};

// The kinds of file the page opens on (THtmlProblem), the families'
// problems in the families' order, the worst first.
const std::vector<THtmlProblem>& htmlproblems();

// The kinds a file is, bit i for htmlproblems()[i]; 0 for a file with no
// problem.
unsigned htmlproblemmask(const TScanResult& result);
// A file the page opens on: of any kind.
inline bool htmlproblem(const TScanResult& result) { return htmlproblemmask(result) != 0; }

// Counts for the summary.
struct THtmlSummary {
  std::size_t files = 0;
  std::size_t fine = 0;  // files of no kind of problem
  std::vector<std::size_t> problems = std::vector<std::size_t>(htmlproblems().size());  // as htmlproblems()
  long double seconds = 0;  // the analysed files' durations together
  void add(const TScanResult& result);
  std::size_t count(std::string_view kind) const;
};

// The page's parts, in the order they are written:
// - `htmlhead` opens the page and the table of problem files shown without
//   script;
// - `htmlstaticrow` is a file's row there (empty for a clean file);
// - `htmlmiddle` closes it, gives the summary and opens the data;
// - the files' records (`htmlfile`, `index` the file's place in path order
//   from 0), each a line of the data;
// - `htmltail` closes the data and adds the page's script.
std::string htmlhead(const THtmlReportSettings& settings);
std::string htmlstaticrow(const TScanResult& result, const THtmlReportSettings& settings);
std::string htmlmiddle(const THtmlSummary& summary, const THtmlReportSettings& settings,
                       const std::string& albumrows = std::string());
// An album's row in the page's table of albums (with --albums), as plain
// HTML that needs no script.
std::string htmlalbum(const TAlbum& album, const THtmlReportSettings& settings);
std::string htmlfile(const TScanResult& result, std::size_t index, const THtmlReportSettings& settings);
std::string htmltail(const THtmlSummary& summary, const THtmlReportSettings& settings);

// What the page holds of one file: its row without script (empty for a
// file of no problem) and its record in the data. Made from the result
// alone, so that it can be made on the thread that analysed the file.
struct THtmlRecord {
  std::string staticrow, data;
  // The file's spectrogram (htmlspectrogramdata), which the page takes for
  // the first htmlspectrogramlimit files that have one; "" for none.
  std::string spectrogram;
};
THtmlRecord htmlrecord(const TScanResult& result, const THtmlReportSettings& settings);

// A run of small whole numbers (0 to 8099) as the page's data carries it:
// steps between neighbours, two small ones to a character, repeats as
// runs. The page's script reads it back (`unpack`).
std::string packnumbers(const std::vector<int>& values);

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
  // The same with its record made beforehand (htmlrecord with settings()).
  bool add(const TScanResult& result, const THtmlRecord& record);
  // A folder's album, after its last file; shown in a table of albums
  // under the summary.
  void addalbum(const TAlbum& album);
  // Finishes the page, flushes it to the disk and renames it over the
  // target. False when that failed; the temporary file is then gone.
  bool commit();
  // Removes the temporary file (an interrupted scan). Safe to call again,
  // and from nowhere else than the thread that writes.
  void abandon();

  const std::string& temporaryname() const { return tempname_; }
  const std::string& error() const { return error_; }
  const THtmlSummary& summary() const { return summary_; }
  const THtmlReportSettings& settings() const { return settings_; }

private:
  // A file written through a buffer.
  struct TOut {
    int fd = -1;
    std::string buffer;
  };
  bool write(TOut& out, const std::string& text);
  bool flush(TOut& out);
  bool appenddata();

  std::string target_;
  std::string tempname_;
  THtmlReportSettings settings_;
  THtmlSummary summary_;
  TOut page_;  // the page, under the temporary name
  TOut data_;  // the rows' data, nameless until copied into the page
  std::string error_;
  std::string albumrows_;  // one short row a folder
  bool committed_ = false;
  std::size_t spectrograms_ = 0;  // taken into the page
};
