#include "scanoptions.h"

#include "scancache.h"

#include "base/version.h"
#include "expr/newparser.h"
#include "expr/newparserdata.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The text of --help before and after the option list.
const char* const helphead =
    R"(Usage: clipscope-scan [OPTION]... PATH...
  or:  clipscope-scan [OPTION]... --files-from FILE | --files0-from FILE
  or:  clipscope-scan --cache FILE --cache-prune

Analyses CD-quality audio for clipping, with the same counting,
clipping-level search and statistics as the clipscope window, and prints
one result per file. A PATH is a file or a folder: a folder gives its .wav,
.flac, .ape, .wv, .aif, .aiff and .m4a files (any letter case; an .m4a
only when it holds ALAC), with -r also those of every folder below it
(links to folders only with --follow-links). A file named on the command line is
analysed whatever its name: its first bytes tell how it is read (a FLAC
stream named .wav is decoded, a WAV file named .flac read as WAV). The
files are analysed in the order of their paths, sorted byte by byte, each
file once: names of one file (a.wav, ./a.wav, a link to it) give one row,
under the name that sorts first. A CUE sheet beside an image file (one
FILE) gives a row per track, "image.flac#03"; a malformed sheet is an
error row naming its line, and the image is read whole. Nothing found is
status 2.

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
)";
const char* const helptail =
    R"(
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
  add({"--area-size EXPR", "--area-size", 0, true,
       "the oscilloscope's \"Clipping area size\" (default 5): a number or an expression (\"4*10-1\"); an "
       "area of 64 frames with more clipping values than this counts as a clipping area. An empty text, an "
       "expression that cannot be read or evaluated, a negative size or a value beyond 32 bits is a wrong "
       "command line",
       "area-size", nullptr, &TScanOptions::clippingareasize, [](TCommandLine& cl, const std::string& value) {
         return readareasize(value, cl.analysis.clippingareasize);
       }});
  add({"--spectrum", "--spectrum", 0, false,
       "also the whole-file mean and maximum spectrum, as on the window's Spectrum page (1024-point blocks, 513 "
       "bins in dB)",
       "spectrum", &TScanOptions::spectrum});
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
  add({"--loudness", "--loudness", 0, false,
       "also loudness and true peak (ITU-R BS.1770-4, EBU Tech 3341/3342), measured in the same pass as the "
       "counting: integrated loudness (LUFS), loudness range (LU), sample and true peak; see the keys below",
       "loudness", &TScanOptions::loudness});
  add({"--dr", "--dr", 0, false,
       "also the dynamic range value as remaster collectors quote it (the DR meter's procedure: 3-second blocks, "
       "the second-highest block peak over the RMS of the loudest fifth) with its peak and RMS, and whether the "
       "master was soft-clipped or limited (its loudest samples piled up under the ceiling); counted in the same "
       "pass as the clipping",
       "dr", &TScanOptions::dynamics});
  add({"--origin", "--origin", 0, false,
       "also whether the file is what it claims to be, from the same pass as the counting: the bits its samples "
       "really use (a 24-bit file whose low byte is always zero uses 16), the highest frequency with content, the "
       "lower standard rate a file above 48 kHz was upsampled from, and whether it was decoded from a lossy file "
       "(a codec's brick-wall low-pass holding over most loud blocks, or an MP3 encoder's top band switching on "
       "and off): lossless, lossy or undecided, the codec when it shows, and the evidence in words. A genuine "
       "file is never called lossy on weak evidence: such files read undecided",
       "origin", &TScanOptions::origin});
  add({"--tags", "--tags", 0, false,
       "also the tags that identify each track (artist, album artist, album, disc, track, title), read from the "
       "file at every run (a retagged file is still answered from the cache)",
       {}, &TScanOptions::tags});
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
       "before with the same @KEYED@ and version of the program and of the analysis; the row is the same as a "
       "fresh analysis prints. Errors are never kept. Several scanners may share one cache. A file that is no "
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
  return o;
}

// Every member of TScanOptions changes a result, so each must have its
// entry above with a key name (all but `tags`, which are read afresh on
// every run): the binding fails to compile when a member is added, and the
// cache test checks that each one has its entry.
[[maybe_unused]] void everymemberhasanoption(TScanOptions& o) {
  auto& [clippingareasize, spectrum, loudness, dynamics, origin, tags] = o;
  (void)clippingareasize, (void)spectrum, (void)loudness, (void)dynamics, (void)origin, (void)tags;
}

std::string apply(const TScanOption& option, TCommandLine& cl, const std::string& value) {
  if (option.apply)
    return option.apply(cl, value);
  cl.analysis.*option.flag = true;
  return std::string();
}

// Words of a paragraph, greedily filled into lines of at most `width`
// characters, each after `indent` blanks; the first line starts at `at`.
std::string wrap(std::string_view text, std::size_t at, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = at;
  bool first = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    if (!first && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    i = end + 1;
  }
  return out;
}

// "--area-size, --spectrum, --loudness": the options a result depends on.
std::string keyedoptions() {
  std::string list;
  for (const TScanOption& o : scanoptions())
    if (!o.keyname.empty())
      list += std::string(list.empty() ? "" : ", ") + std::string(o.name);
  return list;
}

} // namespace

const std::vector<TScanOption>& scanoptions() {
  static const std::vector<TScanOption> options = makeoptions();
  return options;
}

std::string scanoptionskey(const TScanOptions& options) {
  // The program's version too: a result stored by another release is
  // analysed again, even when nobody remembered to bump the analysis number.
  std::string key = "analysis=" + std::to_string(scananalysisversion) + " clipscope=" CLIPSCOPE_VERSION;
  for (const TScanOption& o : scanoptions()) {
    if (o.keyname.empty())
      continue;
    key += ' ';
    key += o.keyname;
    key += '=';
    key += o.flag ? (options.*o.flag ? "1" : "0") : std::to_string(options.*o.number);
  }
  return key;
}

std::string helptext() {
  // The names, then the paragraph from column 19 (on a line of its own
  // when the names reach that far), lines of at most 76 characters.
  constexpr std::size_t column = 19, width = 76;
  std::string text = helphead;
  for (const TScanOption& o : scanoptions()) {
    std::string help(o.help);
    if (const std::size_t at = help.find("@KEYED@"); at != std::string::npos)
      help.replace(at, 7, keyedoptions());
    const std::string names = "  " + std::string(o.names);
    if (names.size() + 1 <= column)
      text += names + std::string(column - names.size(), ' ') + wrap(help, column, column, width) + '\n';
    else
      text += names + '\n' + std::string(column, ' ') + wrap(help, column, column, width) + '\n';
  }
  text += "  --               every argument after this is a path\n";
  return text + helptail;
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
