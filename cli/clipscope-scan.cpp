// clipscope-scan: the analysis of clipscope for whole folders of files at
// once, without a window.
#include "cuesheet.h"
#include "failon.h"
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
#include "scantags.h"
#include "spectrogramfiles.h"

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
#include <set>
#include <sys/stat.h>
#include <thread>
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
               std::unique_ptr<TAlbums> albums, std::unique_ptr<TSpectrogramWriter> pictures, unsigned failon,
               std::optional<TTagWriting> tagwriting)
      : format_(format), layout_(layout), line_(line), report_(report), albums_(std::move(albums)),
        pictures_(std::move(pictures)), failon_(failon), tagwriting_(tagwriting) {}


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
      texts.push_back(std::move(record.spectrogram));
    }
    if (pictures_)
      for (std::string& t : pictures_->prepare(r))
        texts.push_back(std::move(t));
    // Without albums a track's tags are written here, on the worker, beside
    // the other files' analyses: the line, and "!" when it is an error.
    if (tagwriting_ && !albums_) {
      const TTagReport report = r.ok ? tagreport(r, nullptr) : TTagReport{};
      texts.push_back(r.ok ? tagline(report) : std::string());
      texts.push_back(report.error.empty() ? "" : "!");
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
    anyflagged = anyflagged || failsby(r, failon_);
    if (report_ && !report_->add(r, THtmlRecord{std::move(texts.at(1)), std::move(texts.at(2)), std::move(texts.at(3))})) {
      reportfailed = true;
      return false;
    }
    if (!writeline(texts.at(0)))
      return false;
    // The tags' line of a track made on its worker: the last two texts.
    std::string tagtext, tagerror;
    if (tagwriting_ && !albums_) {
      tagerror = texts.back();
      texts.pop_back();
      tagtext = texts.back();
      texts.pop_back();
    }
    if (pictures_) {
      const std::size_t first = report_ ? 4 : 1;
      const std::vector<std::string> mine(texts.begin() + static_cast<std::ptrdiff_t>(std::min(first, texts.size())),
                                          texts.end());
      for (const std::string& failure : pictures_->add(index, r.file, mine)) {
        line_.clear();
        std::fprintf(stderr, "clipscope-scan: spectrogram %s\n", failure.c_str());
        picturefailed = true;
      }
    }
    // An album follows its last track; the tags of its tracks, after it.
    if (albums_) {
      if (const std::optional<TAlbum> album = albums_->add(index, r)) {
        if (report_)
          report_->addalbum(*album);
        if (!writeline(albumrow(*album)))
          return false;
        if (tagwriting_ && !writealbumtags(*album))
          return false;
      }
      return true;
    }
    if (!tagwriting_ || !r.ok)
      return true;
    return showtags(tagtext, !tagerror.empty());
  }

  // The tags of one track: written, or why not.
  TTagReport tagreport(const TScanResult& track, const TAlbum* album) const {
    if (cuetracks.count(track.file)) {
      TTagReport report;
      report.file = track.file;
      report.error = "a track of a CUE sheet's image: not written";
      return report;
    }
    return updatetags(track, album, *tagwriting_);
  }

  std::string tagline(const TTagReport& report) const {
    return format_ == TFormat::json ? tagreportjson(report, tagwriting_->dryrun)
                                    : tagreporttable(report, tagwriting_->dryrun);
  }

  // The line that says what became of a file's tags.
  bool showtags(const std::string& line, bool failed) {
    anyfailed = anyfailed || failed;
    if (format_ == TFormat::csv) {
      // The rows keep their columns; the tags' lines go beside them.
      line_.clear();
      std::fprintf(stderr, "%s\n", line.c_str());
      return true;
    }
    return writeline(line);
  }

  // An album's tracks written on a few threads (each file is decoded twice
  // to check its audio), their lines in the album's order.
  bool writealbumtags(const TAlbum& album) {
    std::vector<const TScanResult*> tracks;
    for (const TScanResult& track : album.members)
      if (track.ok)
        tracks.push_back(&track);
    std::vector<TTagReport> reports(tracks.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < tracks.size();)
        reports[i] = tagreport(*tracks[i], &album);
    };
    std::vector<std::thread> threads;
    try {
      for (std::size_t t = 1; t < std::min<std::size_t>(static_cast<std::size_t>(jobs), tracks.size()); ++t)
        threads.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : threads)
      t.join();
    for (const TTagReport& report : reports)
      if (!showtags(tagline(report), !report.error.empty()))
        return false;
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
  std::set<std::string> cuetracks;  // the rows that are tracks of an image
  int jobs = 1;                     // threads for writing an album's tags
  bool reportfailed = false;
  bool picturefailed = false;  // some picture could not be written
  TScanTally tally;  // for the closing line

private:
  TFormat format_;
  TTableLayout layout_;
  TProgressLine& line_;
  THtmlReport* report_;
  std::unique_ptr<TAlbums> albums_;  // with --albums
  std::unique_ptr<TSpectrogramWriter> pictures_;  // with --spectrogram
  unsigned failon_;                               // the kinds of failon.h that make the status 1
  std::optional<TTagWriting> tagwriting_;  // with --write-tags
};

// The tags of every file, for the albums, read on a few threads: a
// library's worth of files, each a few small reads.
std::vector<TTrackTags> readalltags(const std::vector<TScanItem>& items, int jobs) {
  std::vector<TTrackTags> tags(items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();) {
      if (!items[i].cue) {
        tags[i] = readtracktags(items[i].path);
        continue;
      }
      const TScanCueTrack& c = *items[i].cue;  // an image's track: its sheet's names
      tags[i].album = c.album;
      tags[i].albumartist = c.albumperformer;
      tags[i].artist = c.performer;
      tags[i].title = c.title;
      tags[i].track = c.number;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int t = 1; t < std::min<int>(jobs, 8) && static_cast<std::size_t>(t) < items.size(); ++t)
      threads.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (std::thread& t : threads)
    t.join();
  return tags;
}

// The files of the command line, the tracks of the CUE sheets among them;
// the links to folders passed over are named.
std::vector<TScanItem> listitems(const TCommandLine& cl) {
  TListing listing;
  listing.recursive = cl.recursive;
  listing.followlinks = cl.followlinks;
  listing.lossy = cl.lossy;
  std::vector<TScanItem> items = collectscanfiles(cl.paths, listing);
  expandcuesheets(items);
  for (const std::string& link : listing.passedlinks)
    std::fprintf(stderr, "clipscope-scan: \"%s\" is a link to a folder, passed over (--follow-links follows it)\n",
                 link.c_str());
  return items;
}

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

  const std::vector<TScanItem> items = listitems(cl);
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
  // A DIR that is a file is known now too.
  std::unique_ptr<TSpectrogramWriter> pictures;
  if (!cl.spectrogramdir.empty()) {
    struct stat st;
    if (::stat(cl.spectrogramdir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "clipscope-scan: --spectrogram \"%s\" is no folder\n", cl.spectrogramdir.c_str());
      return 2;
    }
    pictures = std::make_unique<TSpectrogramWriter>(cl.spectrogramdir, names);
  }
  const int jobs = cl.jobs > 0 ? cl.jobs : processorcount();
  TScanPrinter printer(cl.format, layout, line, report.get(),
                       cl.albums ? std::make_unique<TAlbums>(names, readalltags(items, jobs), cl.writetags) : nullptr,
                       std::move(pictures), cl.failon != 0 ? cl.failon : failondefault(),
                       cl.writetags ? std::optional<TTagWriting>({options.dynamics, cl.tagverdicts, cl.dryrun})
                                    : std::nullopt);
  for (const TScanItem& item : items)
    if (item.cue)
      printer.cuetracks.insert(item.path);
  printer.jobs = jobs;
  bool written = true;
  if (cl.format == TFormat::table)
    written = printer.writeline(tableheader(layout));
  else if (cl.format == TFormat::csv)
    written = printer.writeline(csvheader(options, cl.albums));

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
  return scanexitstatus(printer.anyfailed || printer.picturefailed, printer.anyflagged);
}
