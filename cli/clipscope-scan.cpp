// clipscope-scan: the analysis of clipscope for whole folders of files at
// once, without a window.
#include "htmlreport.h"
#include "scansummary.h"
#include "termtext.h"
#include "scanalbums.h"
#include "scancache.h"
#include "scanfile.h"
#include "scanhelp.h"
#include "scanoutput.h"
#include "scanpaths.h"
#include "scanprogress.h"
#include "scanoptions.h"
#include "scanrunner.h"

#include "base/version.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// ---- Signals --------------------------------------------------------------

// Set from the handler, read by the workers at their progress reports and
// by the output loop at every tick.
std::atomic<bool> stoprequested{false};
volatile std::sig_atomic_t stopsignal = 0;

extern "C" void onstopsignal(int sig) {
  stopsignal = sig;
  stoprequested.store(true);
}

// Ctrl-C, a termination signal, a closed terminal or a closed pipe end the
// scan through the same stop as any other: the workers stop, and their
// temporary folders go with them before the program ends by the signal.
void catchstopsignals() {
  struct sigaction action {};
  action.sa_handler = onstopsignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(sig, &action, nullptr);
}

[[noreturn]] void endbysignal(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);  // only if the signal was blocked
}

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

// ---- Output ---------------------------------------------------------------

class TScanPrinter : public TScanObserver {
public:
  TScanPrinter(TFormat format, const TTableLayout& layout, TProgressLine& line, THtmlReport* report,
               std::unique_ptr<TAlbums> albums)
      : format_(format), layout_(layout), line_(line), report_(report), albums_(std::move(albums)) {}


  bool writeline(const std::string& text) {
    line_.clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (format_ != TFormat::csv)  // a CSV row brings its own CR LF
      std::fputc('\n', stdout);
    // A row is there as soon as its file is done; a full disk or a closed
    // pipe ends the scan instead of analysing for nobody.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  // The row and the report's record, made on the worker: on a scan of
  // many short files the calling thread would otherwise spend more time
  // on them than the workers on the files.
  TScanTexts prepare(const TScanResult& r) const override {
    TScanTexts texts{row(r)};
    if (report_) {
      THtmlRecord record = htmlrecord(r, report_->settings());
      texts.push_back(std::move(record.staticrow));
      texts.push_back(std::move(record.data));
    }
    return texts;
  }

  bool result(std::size_t index, const TScanResult& r) override {
    TScanTexts texts = prepare(r);
    return prepared(index, r, texts);
  }

  bool prepared(std::size_t index, const TScanResult& r, TScanTexts& texts) override {
    tally.add(r);
    anyfailed = anyfailed || !r.ok;
    anyflagged = anyflagged || (r.ok && r.verdict != TVerdict::clean);
    if (report_ && !report_->add(r, THtmlRecord{std::move(texts.at(1)), std::move(texts.at(2))})) {
      reportfailed = true;
      return false;
    }
    if (!writeline(texts.at(0)))
      return false;
    // A folder's album follows its last track.
    if (albums_)
      if (const std::optional<TAlbum> album = albums_->add(index, r)) {
        if (report_)
          report_->addalbum(*album);
        return writeline(albumrow(*album));
      }
    return true;
  }

  std::string row(const TScanResult& r) const {
    switch (format_) {
    case TFormat::json:
      return jsonline(r, layout_.options);
    case TFormat::csv:
      return csvrow(r, layout_.options, albums_ != nullptr);
    case TFormat::table:
      break;
    }
    return tablerow(r, layout_);
  }

  std::string albumrow(const TAlbum& album) const {
    switch (format_) {
    case TFormat::json:
      return albumjson(album, layout_.options);
    case TFormat::csv:
      return albumcsv(album, layout_.options);
    case TFormat::table:
      break;
    }
    return albumtable(album, layout_.options);
  }

  void progress(const TScanSnapshot& snapshot) override { line_.show(snapshot); }

  bool anyfailed = false;
  bool anyflagged = false;
  bool reportfailed = false;
  TScanTally tally;  // for the closing line

private:
  TFormat format_;
  TTableLayout layout_;
  TProgressLine& line_;
  THtmlReport* report_;
  std::unique_ptr<TAlbums> albums_;  // with --albums
};

// Before any row: a cache that cannot be used stops the scan at once,
// rather than leaving the user to find the next run as slow as this one.
// The exit status when the program ends here (a refused cache, or a prune
// with nothing to scan).
std::optional<int> opencache(const TCommandLine& cl, std::unique_ptr<TScanCache>& cache) {
  if (cl.cache.empty())
    return std::nullopt;
  try {
    cache = std::make_unique<TScanCache>(cl.cache);
    if (cl.prune) {
      const int64_t removed = cache->prune();
      if (!cl.quiet)
        std::fprintf(stderr, "clipscope-scan: cache \"%s\": %lld %s removed\n", cl.cache.c_str(),
                     static_cast<long long>(removed), removed == 1 ? "entry" : "entries");
    }
  } catch (const TScanCacheError& e) {
    std::fprintf(stderr, "clipscope-scan: %s\n", e.what());
    return 2;
  }
  if (cl.prune && cl.paths.empty() && cl.lists.empty())
    return 0;
  return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  std::setlocale(LC_ALL, "C");
  // Every file needs the same few large blocks again (a megabyte of read
  // buffer, two histograms). glibc by default hands such blocks back to the
  // system when they are freed, and the next file faults every page in anew:
  // on a run over short files that doubled the time. Keep them in the heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A row, flushed as soon as its file is done, goes out in one write even
  // when it lists a thousand clipping areas.
  static char rowbuffer[1 << 16];
  std::setvbuf(stdout, rowbuffer, _IOFBF, sizeof rowbuffer);
  TCommandLine cl = parsecommandline(argc, argv);
  if (cl.help) {
    std::fputs(helptext().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::fputs("clipscope-scan " CLIPSCOPE_VERSION "\n", stdout);
    return 0;
  }
  for (const auto& [list, separator] : cl.lists) {
    if (!cl.error.empty())
      break;
    cl.error = readpathlist(list, separator, cl.paths);
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "clipscope-scan: %s\nTry 'clipscope-scan --help'.\n", cl.error.c_str());
    return 2;
  }

  std::unique_ptr<TScanCache> cache;
  if (const std::optional<int> status = opencache(cl, cache))
    return *status;
  catchstopsignals();

  const std::vector<TScanItem> items = collectscanfiles(cl.paths, cl.recursive);
  // A scan of nothing checked nothing: not the "all clean" of status 0.
  if (items.empty()) {
    std::fputs("clipscope-scan: no audio file found (.wav, .flac, .ape, .wv, .aif, .aiff, .m4a or .w64)\n", stderr);
    return 2;
  }

  std::vector<std::string> names;
  for (const TScanItem& item : items)
    names.push_back(item.path);
  TProgressLine line(stderr, !cl.quiet && isatty(STDERR_FILENO) == 1);
  const TScanOptions& options = cl.analysis;
  // Rows on a terminal are cut to its width; anywhere else they are whole.
  const TTableLayout layout = tablelayout(names, options, cl.format == TFormat::table ? terminalcolumns() : 0);
  // Before any analysis: a report that cannot be written is known now, not
  // after hours of scanning.
  std::unique_ptr<THtmlReport> report;
  if (!cl.html.empty()) {
    THtmlReportSettings settings;
    settings.layout = layout;
    settings.layout.maxwidth = 0;  // the page's names are whole
    try {
      report = std::make_unique<THtmlReport>(cl.html, settings, names);
    } catch (const THtmlReportError& e) {
      std::fprintf(stderr, "clipscope-scan: %s\n", e.what());
      return 2;
    }
  }
  TScanPrinter printer(cl.format, layout, line, report.get(), cl.albums ? std::make_unique<TAlbums>(names) : nullptr);
  bool written = true;
  if (cl.format == TFormat::table)
    written = printer.writeline(tableheader(layout));
  else if (cl.format == TFormat::csv)
    written = printer.writeline(csvheader(options, cl.albums));

  const int jobs = cl.jobs > 0 ? cl.jobs : processorcount();
  const bool complete =
      written && runscan(items, options, jobs, stoprequested, printer, std::chrono::milliseconds(200), cache.get());
  const int writeerror = errno;
  line.clear();
  if (cache && cache->failures() > 0)
    std::fprintf(stderr, "clipscope-scan: cache \"%s\": %lld %s failed, the first: %s\n", cl.cache.c_str(),
                 static_cast<long long>(cache->failures()),
                 cache->failures() == 1 ? "look-up or store" : "look-ups or stores", cache->firstfailure().c_str());
  // An interrupted or failed scan leaves no report, and an existing file of
  // that name as it was.
  if (report && (stopsignal != 0 || !complete))
    report->abandon();
  if (stopsignal != 0)
    endbysignal(stopsignal);
  if (printer.reportfailed) {
    std::fprintf(stderr, "clipscope-scan: cannot write the report \"%s\": %s\n", cl.html.c_str(),
                 report->error().c_str());
    return 2;
  }
  if (!complete) {
    std::fprintf(stderr, "clipscope-scan: cannot write the results: %s\n", std::strerror(writeerror));
    return 2;
  }
  if (report && !report->commit()) {
    std::fprintf(stderr, "clipscope-scan: cannot write the report \"%s\": %s\n", cl.html.c_str(),
                 report->error().c_str());
    return 2;
  }
  // On a terminal, one closing line: what the scan found and how long it took.
  if (!cl.quiet && isatty(STDERR_FILENO) == 1) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fputs(summaryline(printer.tally, options, seconds).c_str(), stderr);
  }
  return scanexitstatus(printer.anyfailed, printer.anyflagged);
}
