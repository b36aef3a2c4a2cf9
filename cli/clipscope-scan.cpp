// clipscope-scan: the analysis of clipscope for whole folders of files at
// once, without a window.
#include "htmlreport.h"
#include "scancache.h"
#include "scanfile.h"
#include "scanoutput.h"
#include "scanpaths.h"
#include "scanprogress.h"
#include "scanrunner.h"

#include "base/version.h"
#include "expr/newparser.h"
#include "expr/newparserdata.h"

#include <atomic>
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
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const char* const helptext =
    R"(Usage: clipscope-scan [OPTION]... PATH...
  or:  clipscope-scan [OPTION]... --files-from FILE | --files0-from FILE
  or:  clipscope-scan --cache FILE --cache-prune

Analyses CD-quality audio for clipping, with the same counting,
clipping-level search and statistics as the clipscope window, and prints
one result per file. A PATH is a file or a folder: a folder gives its .wav,
.flac, .ape, .wv, .aif, .aiff and .m4a files (any letter case; an .m4a
only when it holds ALAC), with -r also those of every folder below it
(links to folders are not followed). A file named on the command line is
analysed whatever its name: its first bytes tell how it is read (a FLAC
stream named .wav is decoded, a WAV file named .flac read as WAV). The
files are analysed in the order of their paths, sorted byte by byte, each
file once: names of one file (a.wav, ./a.wav, a link to it) give one row,
under the name that sorts first. Nothing found is status 2.

What is read: WAV files (plain or WAVE_FORMAT_EXTENSIBLE PCM) and the
lossless formats FLAC, Monkey's Audio (.ape), WavPack (.wv), AIFF and ALAC
(.m4a), decoded in this process: no other program runs and nothing is
written but the output. Integer samples of 8 to 32 bits, one or two
channels, 8000 to 384000 Hz. A 2-channel 16-bit WAV file is read exactly
as the window reads it. A sample wider than 16 bits is analysed as its top
16 bits (rounded towards minus infinity), so a 24-bit file gives exactly the
figures of that 16-bit file; a mono file is analysed as a stereo file whose
two channels are equal (so the counts of both channels are doubled).
Positions in seconds and the spectrum's frequencies use the file's own
rate. Refused, with "lossy or unsupported format: ..." in the file's row:
floating-point samples, more than two channels, compressed WAV, and lossy
formats (.mp3, .ogg, .opus, an .m4a holding AAC ...). A file whose decoding
fails part-way (a damaged frame, a file cut off) is that file's error, with
the decoder's reason and the position in seconds; so is a WAV file that
ends before the size its header states ("cut short: 1.70 s of 60.00 s
present"). A size a streaming writer left as it began (0 or 0xFFFFFFFF)
means "to the end of the file".

Options:
  -r, --recursive  descend into the folders below a folder PATH
                   (short options combine: -rq, -rqj4)
  -j N, --jobs N   analyse N files at once (default: the number of
                   processors); each file is still analysed on one thread,
                   and the results are printed in path order
  --json           one JSON object per file per line (JSON Lines)
  --csv            comma-separated values: a header row, then one row per
                   file (RFC 4180 quoting, CR LF line ends)
  --area-size EXPR the oscilloscope's "Clipping area size" (default 5): a
                   number or an expression ("4*10-1"); an area of 64 frames
                   with more clipping values than this counts as a clipping
                   area. An empty text, an expression that cannot be read
                   or evaluated, a negative size or a value beyond 32 bits
                   is a wrong command line
  --spectrum       also the whole-file mean and maximum spectrum, as on the
                   window's Spectrum page (1024-point blocks, 513 bins in dB)
  --html FILE      also write a report to FILE, one HTML page for a web
                   browser, beside the usual output: a summary (files,
                   how many clipped, suspect, clean and not analysed, the
                   total duration), the table's rows (sortable by any
                   column, filterable by verdict) and, for every analysed
                   file, the histogram's tails with the clipping levels, a
                   time strip with the clipping areas (and with --loudness
                   the true-peak overs) and with --spectrum the mean
                   and maximum spectrum. Everything is in the page itself:
                   it opens offline and can be mailed. It is written under
                   a temporary name in FILE's folder and renamed to FILE
                   when the scan is complete; an interrupted scan leaves
                   no report, and an existing FILE is replaced only then.
                   A FILE that is a link is written where the link
                   points, and stays a link. A FILE that cannot be
                   written (no such folder, a read-only file, a folder, a
                   device or pipe) stops the scan before it begins
                   (status 2)
  --loudness       also loudness and true peak (ITU-R BS.1770-4, EBU Tech
                   3341/3342), measured in the same pass as the counting:
                   integrated loudness (LUFS), loudness range (LU), sample
                   and true peak; see the keys below
  --files-from FILE
                   also the paths listed in FILE, one per line ("-":
                   standard input); they join those of the command line,
                   sorted and each once, and a folder among them is
                   listed as on the command line
  --files0-from FILE
                   the same with the paths separated by NUL bytes, as
                   find -print0 writes them: any name works, one with a
                   newline too. A list that cannot be read is a wrong
                   command line
  --cache FILE     keep the results in FILE, an SQLite database (created
                   when missing), and take a file's result from there when
                   the same file (path, size, modification time in
                   nanoseconds, device, inode) was analysed before with the
                   same --area-size, --spectrum, --loudness and version
                   of the program and of the analysis; the
                   row is the same as a fresh analysis prints. Errors are
                   never kept. Several scanners may share one cache. A file
                   that is no clipscope-scan cache, is damaged, or comes
                   from a newer clipscope-scan is refused (status 2) and
                   left as it is. A missing folder of FILE is made when it
                   lies in the cache home ($XDG_CACHE_HOME or ~/.cache);
                   elsewhere, a missing or read-only folder is refused
  --no-cache       analyse every file, keep nothing (the default)
  --cache-prune    with --cache: first remove the entries of files that no
                   longer exist or have changed since; PATH may then be
                   left out
  -q, --quiet      no progress line
  -h, --help       show this text and exit
  --version        show the version and exit
  --               every argument after this is a path

Without --json or --csv a table is printed. On a terminal a progress line
on standard error shows the files done, the file being analysed and how far
it is, and an estimate of the time left; there is none with --quiet or when
standard error is not a terminal.

Leading frames whose left sample is 0 are skipped, as in the window. So a
file whose left channel is silent throughout has nothing counted: when its
right channel sounds, the row is the error "left channel silent throughout:
nothing counted" (status 2), never a verdict on unread audio; a file of
digital silence in both channels reads clean with "-" figures.

Table columns: File, Duration (minutes:seconds), Maximum, Minimum, RMS dB
(relative to full scale), Clip min and Clip max (the sample values of the
clipping levels, "none" when not found), Clipped (samples of both channels
at or beyond a found level), Run (longest_run below), Areas (how many
clipping areas the oscilloscope's "Search Clipping" steps to, at most 1000),
First area (the first of them in seconds), with --spectrum Peak Hz and Peak
dB (the frequency and level of the loudest bin 0 to 511 of the maximum
spectrum), with --loudness LUFS, LRA and TP dBTP (integrated loudness,
loudness range, true peak, one decimal), Verdict, and after it the sample
format in brackets when it is not 16-bit stereo, such as 24-bit mono. "-" marks a
figure that does not exist because nothing was counted (digital silence). A file that could not be analysed gets "error:" and the
reason after its name.

Verdict, from the clipping levels, the runs and the clipping areas:
  clean    no clipping level was found; or one was, but the samples at or
           beyond it are few and scattered: no clipping area and no run
           of 5
  clipped  a clipping level was found and some run of equal samples of one
           channel at or beyond it is at least 5 samples long: flat tops,
           the trace of hard clipping, which scaling the file down keeps
  suspect  a clipping level was found and there are clipping areas (places
           where the values crowd at the level), but no run reaches 5:
           clipping smoothed by a lossy codec or by resampling, hard
           limiting, or a loud pure tone (a full-scale test sine is
           suspect); worth a listen, not a proof
A pure tone above about 40 Hz never holds one value for 5 samples at
44100 Hz; hard clipping holds the limit as long as the waveform stayed
beyond it.

JSON keys of an analysed file:
  file             the name as found
  file_bytes       only for a name that is not UTF-8 (shown in "file" with
                   U+FFFD): the name's bytes in base64
  ok               true
  format           the file's format: "wav", "flac", "ape", "wv", "aiff",
                   "alac"
  bits             bits per sample in the file
  channels         channels in the file (1 or 2)
  samplerate       frames per second
  frames           whole frames in the data chunk
  counted_frames   frames counted after the leading silence
  maximum          highest sample value (integer, null if nothing counted)
  minimum          lowest sample value (integer, null if nothing counted)
  medium           the mean rounded half to even (integer, null if nothing counted)
  mean             the mean sample value (single precision)
  rms              the root mean square of the sample values (single precision)
  rms_db           the RMS level in dB relative to 32768, rounded (integer, or null)
  clipping_min     sample value of the negative clipping level, or null
  clipping_max     sample value of the positive clipping level, or null
  clipped_samples  samples of both channels at or beyond a found level
  clipping_areas   the positions in seconds that successive presses of
                   "Search Clipping" in the oscilloscope visit, starting from
                   the first view, as its position field shows them; empty
                   when there is no clipping level; at most the first 1000
  longest_run      the longest run of consecutive equal samples of one
                   channel at or beyond a found level; 0 without a level
  verdict          "clean", "suspect" or "clipped"
 with --loudness (null where a figure does not exist):
  integrated_lufs  the gated loudness of the whole file in LUFS (null when
                   everything is gated out: silence, or under 0.4 s). Pop
                   masters of the loudness war read -8 to -5; streaming
                   services play at about -14, broadcast at -23. A mono
                   file counts as played on two loudspeakers (about 3 LU
                   above its one channel measured alone)
  loudness_range_lu the spread of the short-term loudness in LU (10th to
                   95th percentile of 3 s blocks): a few LU for a crushed
                   master, 10 to 20 for classical music
  sample_peak_dbfs the largest sample magnitude relative to 32768, in dB
  true_peak_dbtp   the largest magnitude between the samples (four times
                   oversampled), in dBTP, never below the sample peak.
                   Above -1 dBTP the file may clip after MP3/AAC encoding
                   or in a converter, even with no sample at full scale
  true_peak_overs  how many separate stretches of the oversampled signal go
                   above 0 dBTP (either channel)
  first_true_peak_over the first of them in seconds, or null
  spectrum         with --spectrum: {"mean_db": [513 numbers], "max_db":
                   [513 numbers], "blockcount": N}, bin k at
                   k * samplerate / 1024 Hz, both in dB with a floor of
                   about -120.41; blockcount is the number of block spectra
                   averaged (two per block of 1024 frames, every 512 frames)
A file that could not be analysed gives
  {"file": ..., "ok": false, "error": "No cd wav format"}
(or the reason it could not be read), and the scan goes on with the next file.

CSV columns: file, ok, error, format, bits, channels, samplerate, frames,
duration (seconds), counted_frames, maximum, minimum, medium, mean, rms,
rms_db, clipping_min, clipping_max, clipped_samples, clipping_area_count,
first_clipping_area (seconds), longest_run, verdict, with --spectrum
peak_hz and peak_db, with --loudness the six loudness keys, as in JSON and
the table; a figure that does not exist is an empty field, and a
file that could not be analysed has only file, ok (false) and error.

Exit status:
  0  every file was analysed and every verdict is "clean"
  1  every file was analysed and some file is "clipped" or "suspect"
  2  some file could not be analysed, no file was found, or the command
     line, the report or the cache could not be used
An interrupted scan (Ctrl-C, a termination signal) ends by that signal;
the rows printed so far are complete.
)";

enum class TFormat { table, json, csv };

struct TCommandLine {
  TFormat format = TFormat::table;
  bool recursive = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int jobs = 0;  // 0: one per processor
  int32_t clippingareasize = 5;
  bool spectrum = false;
  bool loudness = false;
  std::vector<std::string> paths;
  // The list files, in the order given: the name and its separator.
  std::vector<std::pair<std::string, char>> lists;
  std::string cache;  // empty: no cache
  std::string html;   // empty: no report
  bool prune = false;
  std::string error;  // set when the command line is wrong
};

// A whole decimal number from 1 to 1024, or 0 when the text is anything else.
int parsejobs(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int n = std::atoi(text.c_str());
  return n >= 1 && n <= 1024 ? n : 0;
}

// What an evaluation failure code means, in words for a command line.
std::string failurewords(int32_t code) {
  switch (code) {
  case 2:
  case 5:
    return "division by zero";
  case 6:
    return "a power that has no value (such as 0^-1 or (-8)^0.5)";
  case 7:
    return "a product too large to compute";
  default:
    break;
  }
  const std::string_view name = errorname(code);
  if (name.empty() || code == unknownerror)
    return "the calculation failed";
  std::string fn(name);
  if (!fn.empty() && fn.back() == '(')
    fn.pop_back();
  return fn + " has no value for its argument";
}

// The value of --area-size, evaluated here, once, before any worker starts:
// the evaluator and its dialogs are not for several threads at once. Nobody
// is there to correct the text, so what would open the correction dialog or
// the error report is a wrong command line, said in plain words; so is an
// empty text, a negative size and a value that is no 32-bit integer.
// Otherwise the integer is texttoint's. Gives the error, or "".
std::string readareasize(const std::string& text, int32_t& areasize) {
  const std::string what = "--area-size \"" + text + "\": ";
  if (text.find_first_not_of(" \t") == std::string::npos)
    return what + "a number is needed";
  std::string syntax;
  bool failed = false;
  setinputboxcallback([&syntax](const std::string&, const std::string& prompt, const std::string&) {
    if (syntax.empty())
      syntax = prompt;
    return std::string("0");
  });
  setmessagecallback([&failed](const std::string&, const std::string&) { failed = true; });
  const long double value = texttofloat(text);
  int32_t failure = 0;
  if (syntax.empty() && failed) {
    // The report names the failing instruction only by its code.
    Tparser again(text, {});
    again.evaluate({});
    failure = again.getlasterror();
  }
  setinputboxcallback(nullptr);
  setmessagecallback(nullptr);
  if (!syntax.empty()) {
    // One line, single blanks: the prompt is laid out for a window.
    std::string line;
    for (char c : syntax)
      if (!std::isspace(static_cast<unsigned char>(c)) || (!line.empty() && line.back() != ' '))
        line += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    return what + "cannot be read: " + line;
  }
  if (failed)
    return what + failurewords(failure);
  if (!(std::isfinite(value) && value > INT32_MIN - 0.5L && value < INT32_MAX + 0.5L))
    return what + "not a 32-bit integer";
  const auto size = static_cast<int32_t>(std::nearbyint(value));  // ties to even, as texttoint
  if (size < 0)
    return what + "a size cannot be negative";
  areasize = size;
  return std::string();
}

TCommandLine parsecommandline(int argc, char** argv) {
  TCommandLine cl;
  bool optionsended = false;
  bool formatgiven = false;
  auto setformat = [&](TFormat f) {
    if (formatgiven && cl.format != f)
      cl.error = "--json and --csv exclude each other";
    formatgiven = true;
    cl.format = f;
  };
  // An option's value, as the next argument or after "=".
  auto value = [&](int& i, const std::string& arg, const char* option, std::string& out) {
    const std::string withequals = std::string(option) + "=";
    if (arg.rfind(withequals, 0) == 0) {
      out = arg.substr(withequals.size());
      return true;
    }
    if (i + 1 >= argc) {
      cl.error = std::string("option ") + option + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  auto isoption = [](const std::string& arg, const char* option) {
    return arg == option || arg.rfind(std::string(option) + "=", 0) == 0;
  };
  for (int i = 1; i < argc && cl.error.empty(); ++i) {
    const std::string arg = argv[i];
    std::string text;
    if (optionsended || arg.size() < 2 || arg[0] != '-') {
      cl.paths.push_back(arg);
    } else if (isoption(arg, "--files-from") || isoption(arg, "--files0-from")) {
      const bool nul = arg.rfind("--files0-from", 0) == 0;
      if (value(i, arg, nul ? "--files0-from" : "--files-from", text))
        cl.lists.emplace_back(text, nul ? '\0' : '\n');
    } else if (isoption(arg, "--cache")) {
      if (value(i, arg, "--cache", text)) {
        cl.cache = text;
        if (text.empty())
          cl.error = "--cache needs a file name";
      }
    } else if (isoption(arg, "--html")) {
      if (value(i, arg, "--html", text)) {
        cl.html = text;
        if (text.empty())
          cl.error = "--html needs a file name";
      }
    } else if (arg == "--no-cache") {
      cl.cache.clear();
    } else if (arg == "--cache-prune") {
      cl.prune = true;
    } else if (arg == "--") {
      optionsended = true;
    } else if (arg == "--json") {
      setformat(TFormat::json);
    } else if (arg == "--csv") {
      setformat(TFormat::csv);
    } else if (arg == "--area-size" || arg.rfind("--area-size=", 0) == 0) {
      std::string value;
      if (arg == "--area-size") {
        if (i + 1 >= argc) {
          cl.error = "option --area-size needs a value";
          break;
        }
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--area-size="));
      }
      cl.error = readareasize(value, cl.clippingareasize);
    } else if (arg == "--spectrum") {
      cl.spectrum = true;
    } else if (arg == "--loudness") {
      cl.loudness = true;
    } else if (arg[1] != '-' && arg.size() > 2 && arg[1] != 'j') {
      // Bundled short options, as GNU tools take them: "-rq", "-rqj4",
      // "-rqj 4". A "j" takes the rest of the word, or the next argument.
      for (std::size_t k = 1; k < arg.size() && cl.error.empty(); ++k) {
        const char c = arg[k];
        if (c == 'r') {
          cl.recursive = true;
        } else if (c == 'q') {
          cl.quiet = true;
        } else if (c == 'h') {
          cl.help = true;
        } else if (c == 'j') {
          std::string value = arg.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= argc) {
              cl.error = "-j needs a number";
              break;
            }
            value = argv[++i];
          }
          cl.jobs = parsejobs(value);
          if (cl.jobs == 0)
            cl.error = "the number of jobs must be a whole number from 1 to 1024, not \"" + value + "\"";
          break;
        } else {
          cl.error = std::string("unknown option -") + c + (arg.size() > 2 ? " (in " + arg + ")" : "");
        }
      }
    } else if (arg == "-r" || arg == "--recursive") {
      cl.recursive = true;
    } else if (arg == "-q" || arg == "--quiet") {
      cl.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else if (arg == "--version") {
      cl.version = true;
    } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || arg.rfind("-j", 0) == 0) {
      std::string value;
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 >= argc) {
          cl.error = arg + " needs a number";
          break;
        }
        value = argv[++i];
      } else {
        value = arg.substr(arg[1] == 'j' ? 2 : 7);
      }
      cl.jobs = parsejobs(value);
      if (cl.jobs == 0)
        cl.error = "the number of jobs must be a whole number from 1 to 1024, not \"" + value + "\"";
    } else {
      cl.error = "unknown option " + arg;
    }
  }
  if (cl.error.empty() && cl.prune && cl.cache.empty())
    cl.error = "--cache-prune needs --cache FILE";
  if (cl.error.empty() && !cl.help && !cl.version && cl.paths.empty() && cl.lists.empty() && !cl.prune)
    cl.error = "no file given";
  return cl;
}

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
  TScanPrinter(TFormat format, const TTableLayout& layout, TProgressLine& line, THtmlReport* report)
      : format_(format), layout_(layout), line_(line), report_(report) {}


  bool writeline(const std::string& text) {
    line_.clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (format_ != TFormat::csv)  // a CSV row brings its own CR LF
      std::fputc('\n', stdout);
    // A row is there as soon as its file is done; a full disk or a closed
    // pipe ends the scan instead of analysing for nobody.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  bool result(std::size_t, const TScanResult& r) override {
    anyfailed = anyfailed || !r.ok;
    anyflagged = anyflagged || (r.ok && r.verdict != TVerdict::clean);
    if (report_ && !report_->add(r)) {
      reportfailed = true;
      return false;
    }
    switch (format_) {
    case TFormat::json:
      return writeline(jsonline(r, layout_.options));
    case TFormat::csv:
      return writeline(csvrow(r, layout_.options));
    case TFormat::table:
      break;
    }
    return writeline(tablerow(r, layout_));
  }

  void progress(const TScanSnapshot& snapshot) override { line_.show(snapshot); }

  bool anyfailed = false;
  bool anyflagged = false;
  bool reportfailed = false;

private:
  TFormat format_;
  TTableLayout layout_;
  TProgressLine& line_;
  THtmlReport* report_;
};

} // namespace

int main(int argc, char** argv) {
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
    std::fputs(helptext, stdout);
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

  // Before any row: a cache that cannot be used stops the scan at once,
  // rather than leaving the user to find the next run as slow as this one.
  std::unique_ptr<TScanCache> cache;
  if (!cl.cache.empty()) {
    try {
      cache = std::make_unique<TScanCache>(cl.cache);
      if (cl.prune) {
        const int64_t removed = cache->prune();
        if (!cl.quiet)
          std::fprintf(stderr, "clipscope-scan: cache \"%s\": %lld entries removed\n", cl.cache.c_str(),
                       static_cast<long long>(removed));
      }
    } catch (const TScanCacheError& e) {
      std::fprintf(stderr, "clipscope-scan: %s\n", e.what());
      return 2;
    }
    if (cl.prune && cl.paths.empty() && cl.lists.empty())
      return 0;
  }
  catchstopsignals();

  const std::vector<TScanItem> items = collectscanfiles(cl.paths, cl.recursive);
  // A scan of nothing checked nothing: not the "all clean" of status 0.
  if (items.empty()) {
    std::fputs("clipscope-scan: no audio file found (.wav, .flac, .ape, .wv, .aif, .aiff or .m4a)\n", stderr);
    return 2;
  }

  std::vector<std::string> names;
  for (const TScanItem& item : items)
    names.push_back(item.path);
  TProgressLine line(stderr, !cl.quiet && isatty(STDERR_FILENO) == 1);
  TScanOptions options;
  options.clippingareasize = cl.clippingareasize;
  options.spectrum = cl.spectrum;
  options.loudness = cl.loudness;
  const TTableLayout layout = tablelayout(names, options);
  // Before any analysis: a report that cannot be written is known now, not
  // after hours of scanning.
  std::unique_ptr<THtmlReport> report;
  if (!cl.html.empty()) {
    THtmlReportSettings settings;
    settings.layout = layout;
    settings.clippingareasize = cl.clippingareasize;
    try {
      report = std::make_unique<THtmlReport>(cl.html, settings, names);
    } catch (const THtmlReportError& e) {
      std::fprintf(stderr, "clipscope-scan: %s\n", e.what());
      return 2;
    }
  }
  TScanPrinter printer(cl.format, layout, line, report.get());
  bool written = true;
  if (cl.format == TFormat::table)
    written = printer.writeline(tableheader(layout));
  else if (cl.format == TFormat::csv)
    written = printer.writeline(csvheader(options));

  const int jobs = cl.jobs > 0 ? cl.jobs : processorcount();
  const bool complete =
      written && runscan(items, options, jobs, stoprequested, printer, std::chrono::milliseconds(200), cache.get());
  const int writeerror = errno;
  line.clear();
  if (cache && cache->failures() > 0)
    std::fprintf(stderr, "clipscope-scan: cache \"%s\": %lld look-ups or stores failed, the first: %s\n",
                 cl.cache.c_str(), static_cast<long long>(cache->failures()), cache->firstfailure().c_str());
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
  return scanexitstatus(printer.anyfailed, printer.anyflagged);
}
