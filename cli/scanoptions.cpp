#include "scanoptions.h"

#include "failon.h"

#include "figures/figurefamily.h"

#include "base/version.h"
#include "expr/newparser.h"
#include "expr/newparserdata.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// A whole decimal number from 1 to 1024, or 0 when the text is anything else.
int parsejobs(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int n = std::atoi(text.c_str());
  return n >= 1 && n <= 1024 ? n : 0;
}

std::string setformat(TCommandLine& cl, TFormat f) {
  if (cl.formatgiven && cl.format != f)
    return "--json and --csv exclude each other";
  cl.formatgiven = true;
  cl.format = f;
  return std::string();
}

std::string filename(std::string& field, const std::string& value, const char* option) {
  field = value;
  return value.empty() ? std::string(option) + " needs a file name" : std::string();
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

void addtagoptions(std::vector<TScanOption>& o);
void addlistoptions(std::vector<TScanOption>& o);

std::vector<TScanOption> makeoptions() {
  std::vector<TScanOption> o;
  auto add = [&](TScanOption option) { o.push_back(option); };
  add({"-r, --recursive", "--recursive", 'r', false,
       "descend into the folders below a folder PATH (short options combine: -rq, -rqj4)", {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string&) {
         cl.recursive = true;
         return std::string();
       }});
  add({"--follow-links", "--follow-links", 0, false,
       "with -r, also descend into links to folders (each folder listed once, so a link back up ends); without "
       "it such a link is named on standard error and passed over",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.followlinks = true;
         return std::string();
       }});
  add({"--lossy", "--lossy", 0, false,
       "a folder PATH also gives its lossy files: .mp3, .mp2, .ogg, .oga, .opus, .aac and an .m4a holding AAC (a lossy "
       "file named on the command line is read without it)",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.lossy = true;
         return std::string();
       }});
  add({"-j N, --jobs N", "--jobs", 'j', true,
       "analyse N files at once (default: the number of processors); each file is still analysed on one "
       "thread, and the results are printed in path order",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string& value) {
         cl.jobs = parsejobs(value);
         return cl.jobs ? std::string()
                        : "the number of jobs must be a whole number from 1 to 1024, not \"" + value + "\"";
       }});
  add({"--json", "--json", 0, false, "one JSON object per file per line (JSON Lines)", {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string&) { return setformat(cl, TFormat::json); }});
  add({"--csv", "--csv", 0, false,
       "comma-separated values: a header row, then one row per file (RFC 4180 quoting, CR LF line ends)", {},
       nullptr, nullptr, [](TCommandLine& cl, const std::string&) { return setformat(cl, TFormat::csv); }});
  // The figure families' options: what each scan can compute besides the
  // counting.
  for (const TFigureFamily* family : figurefamilies())
    for (const TScanOption& option : family->options)
      add(option);
  add({"--html FILE", "--html", 0, true,
       "also write a report to FILE, one HTML page for a web browser, beside the usual output: a summary "
       "(files, how many clipped, suspect and not analysed, with --dr limited, with --origin of lossy origin, "
       "the total duration), the table's rows, opening on those files (sortable by any column, filterable by "
       "kind of problem and origin) and, for every analysed file, the histogram's tails "
       "with the clipping levels, a time strip with the clipping areas (and with --loudness the true-peak overs) "
       "and with --spectrum the mean and maximum spectrum (with --origin its bandwidth marked). Everything is in the page itself: it opens offline "
       "and can be mailed. It is written under a temporary name in FILE's folder and renamed to FILE when the "
       "scan is complete; an interrupted scan leaves no report, and an existing FILE is replaced only then. A "
       "FILE that is a link is written where the link points, and stays a link. A FILE that cannot be written "
       "(no such folder, a read-only file, a folder, a device or pipe) stops the scan before it begins "
       "(status 2)",
       {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string& value) { return filename(cl.html, value, "--html"); }});
  add({"--albums", "--albums", 0, false,
       "after the last row of each album that holds analysed files, one row for the album: its tracks, how many "
       "are clean, suspect, clipped or not analysed, with --dr the rounded mean of their DR values, with "
       "--loudness its loudness, range and true peak measured over all its tracks as one programme and its "
       "ReplayGain album gain and peak. An album is the tracks of one album artist and album title, whatever "
       "folders and discs they lie in (its row names the discs); without an album artist, those of one album "
       "title in one folder (a folder named CD1, Disc 2 ... counting as its parent's); a track without an "
       "album tag is its folder's",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.albums = true;
         return std::string();
       }});
  addtagoptions(o);
  addlistoptions(o);
  return o;
}

// The options of writing the figures into the files' tags.
void addtagoptions(std::vector<TScanOption>& o) {
  auto add = [&](TScanOption option) { o.push_back(option); };
  add({"--write-tags", "--write-tags", 0, false,
       "write the figures into each file's tags: REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK (ReplayGain "
       "2.0: -18 LUFS, true peak), REPLAYGAIN_REFERENCE_LOUDNESS, with --albums REPLAYGAIN_ALBUM_GAIN and "
       "REPLAYGAIN_ALBUM_PEAK, with --dr DYNAMIC RANGE and (with --albums) ALBUM DYNAMIC RANGE. A mono file's "
       "gain is that of its one channel, as loudgain and FFmpeg measure it (its LUFS column counts two "
       "loudspeakers, 3 LU more). A tag already right is not rewritten, a file whose tags are all right is not "
       "opened for writing; no other tag is touched and the audio never is: the tags go into a copy beside the "
       "file, whose decoded audio is checked equal to the original's (and to a FLAC file's stored MD5) before "
       "it replaces the file in one step, with the file's owner and mode and its folder's times. A line per "
       "file follows its row (with --albums, the album's row): the tags written, or why not (a read-only or "
       "locked file); on standard error with --csv. Implies --loudness",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.writetags = true;
         cl.analysis.loudness = true;
         return std::string();
       }});
  add({"--dry-run", "--dry-run", 0, false,
       "with --write-tags: print every tag that would change, old and new, and write nothing", {}, nullptr,
       nullptr, [](TCommandLine& cl, const std::string&) {
         cl.dryrun = true;
         return std::string();
       }});
  add({"--tag-verdicts", "--tag-verdicts", 0, false,
       "with --write-tags: also CLIPSCOPE_VERDICT, with --origin CLIPSCOPE_ORIGIN, with --dr CLIPSCOPE_LIMITED",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.tagverdicts = true;
         return std::string();
       }});
}

// The options of where the files come from and what is kept, and those
// that end the program at once.
void addlistoptions(std::vector<TScanOption>& o) {
  auto add = [&](TScanOption option) { o.push_back(option); };
  add({"--files-from FILE", "--files-from", 0, true,
       "also the paths listed in FILE, one per line (\"-\": standard input); they join those of the command "
       "line, sorted and each once, and a folder among them is listed as on the command line",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string& value) {
         cl.lists.emplace_back(value, '\n');
         return std::string();
       }});
  add({"--files0-from FILE", "--files0-from", 0, true,
       "the same with the paths separated by NUL bytes, as find -print0 writes them: any name works, one with "
       "a newline too. A list that cannot be read is a wrong command line",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string& value) {
         cl.lists.emplace_back(value, '\0');
         return std::string();
       }});
  add({"--cache FILE", "--cache", 0, true,
       "keep the results in FILE, an SQLite database (created when missing), and take a file's result from "
       "there when the same file (path, size, modification time in nanoseconds, device, inode) was analysed "
       "before with the same @KEYED@ and version of the program and of the analysis, or when a file of the same "
       "audio was (a FLAC file's stored MD5, else a digest of its audio packets: a retagged file is found again); "
       "the row is the same as a fresh analysis prints. Errors are never kept. Several scanners may share one cache. A file that is no "
       "clipscope-scan cache, is damaged, or comes from a newer clipscope-scan is refused (status 2) and left "
       "as it is. A missing folder of FILE is made when it lies in the cache home ($XDG_CACHE_HOME or "
       "~/.cache); elsewhere, a missing or read-only folder is refused",
       {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string& value) { return filename(cl.cache, value, "--cache"); }});
  add({"--no-cache", "--no-cache", 0, false, "analyse every file, keep nothing (the default)", {}, nullptr,
       nullptr, [](TCommandLine& cl, const std::string&) {
         cl.cache.clear();
         return std::string();
       }});
  add({"--cache-prune", "--cache-prune", 0, false,
       "with --cache: first remove the entries of files that no longer exist or have changed since; PATH may "
       "then be left out",
       {}, nullptr, nullptr, [](TCommandLine& cl, const std::string&) {
         cl.prune = true;
         return std::string();
       }});
  add({"--fail-on KINDS", "--fail-on", 0, true,
       "which answers make the exit status 1, a comma-separated list of clipped, suspect, limited (with --dr), "
       "lossy and upsampled (with --origin); without it, clipped and suspect",
       {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string& value) { return parsefailkinds(value, cl.failon); }});
  add({"-q, --quiet", "--quiet", 'q', false, "no progress line", {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string&) {
         cl.quiet = true;
         return std::string();
       }});
  add({"-h, --help", "--help", 'h', false, "show this text and exit", {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string&) {
         cl.help = true;
         return std::string();
       }});
  add({"--version", "--version", 0, false, "show the version and exit", {}, nullptr, nullptr,
       [](TCommandLine& cl, const std::string&) {
         cl.version = true;
         return std::string();
       }});
}

std::string apply(const TScanOption& option, TCommandLine& cl, const std::string& value) {
  if (option.apply)
    return option.apply(cl, value);
  cl.analysis.*option.flag = true;
  return std::string();
}

} // namespace

const std::vector<TScanOption>& scanoptions() {
  static const std::vector<TScanOption> options = makeoptions();
  return options;
}

// Nobody is there to correct the text: what would open the correction
// dialog or the error report is a wrong command line, said in plain words.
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

TCommandLine parsecommandline(int argc, const char* const* argv) {
  TCommandLine cl;
  bool optionsended = false;
  auto bylong = [](const std::string& name) -> const TScanOption* {
    for (const TScanOption& o : scanoptions())
      if (o.name == name)
        return &o;
    return nullptr;
  };
  auto byshort = [](char c) -> const TScanOption* {
    for (const TScanOption& o : scanoptions())
      if (c != 0 && o.shortname == c)
        return &o;
    return nullptr;
  };
  for (int i = 1; i < argc && cl.error.empty(); ++i) {
    const std::string arg = argv[i];
    if (optionsended || arg.size() < 2 || arg[0] != '-') {
      cl.paths.push_back(arg);
    } else if (arg == "--") {
      optionsended = true;
    } else if (arg[1] == '-') {
      // --name, --name VALUE, --name=VALUE
      const std::size_t equals = arg.find('=');
      const TScanOption* o = bylong(arg.substr(0, equals));
      if (!o || (equals != std::string::npos && !o->takesvalue)) {
        cl.error = "unknown option " + arg;
      } else if (!o->takesvalue) {
        cl.error = apply(*o, cl, std::string());
      } else if (equals != std::string::npos) {
        cl.error = apply(*o, cl, arg.substr(equals + 1));
      } else if (i + 1 < argc) {
        cl.error = apply(*o, cl, argv[++i]);
      } else {
        cl.error = "option " + std::string(o->name) + " needs a value";
      }
    } else {
      // Short options, alone or combined: "-r", "-rq", "-rqj4", "-rqj 4".
      // One that takes a value takes the rest of the word, or the next one.
      for (std::size_t k = 1; k < arg.size() && cl.error.empty(); ++k) {
        const TScanOption* o = byshort(arg[k]);
        if (!o) {
          cl.error = std::string("unknown option -") + arg[k] + (arg.size() > 2 ? " (in " + arg + ")" : "");
        } else if (!o->takesvalue) {
          cl.error = apply(*o, cl, std::string());
        } else {
          if (k + 1 < arg.size())
            cl.error = apply(*o, cl, arg.substr(k + 1));
          else if (i + 1 < argc)
            cl.error = apply(*o, cl, argv[++i]);
          else
            cl.error = std::string("option -") + arg[k] + " needs a value";
          break;
        }
      }
    }
  }
  if (cl.error.empty() && (cl.dryrun || cl.tagverdicts) && !cl.writetags)
    cl.error = std::string(cl.dryrun ? "--dry-run" : "--tag-verdicts") + " needs --write-tags";
  if (cl.error.empty() && cl.prune && cl.cache.empty())
    cl.error = "--cache-prune needs --cache FILE";
  if (cl.error.empty() && !cl.help && !cl.version && cl.paths.empty() && cl.lists.empty() && !cl.prune)
    cl.error = "no file given";
  return cl;
}
