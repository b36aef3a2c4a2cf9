#include "scanhelp.h"

#include "figures/figurefamily.h"
#include "scanoptions.h"

#include <string_view>

namespace {

// The text of --help before the option list.
const char* const helphead =
    R"(Usage: clipscope-scan [OPTION]... PATH...
  or:  clipscope-scan [OPTION]... --files-from FILE | --files0-from FILE
  or:  clipscope-scan --cache FILE --cache-prune

Analyses CD-quality audio for clipping, with the same counting,
clipping-level search and statistics as the clipscope window, and prints
one result per file. A PATH is a file or a folder: a folder gives its .wav,
.flac, .ape, .wv, .aif, .aiff, .m4a and .w64 files (any letter case; an .m4a
only when it holds ALAC), with -r also those of every folder below it
(links to folders only with --follow-links), and with --lossy its lossy
files too. A file named on the command line is analysed whatever its name
(a lossy one too, without --lossy): its first bytes tell how it is read (a FLAC
stream named .wav is decoded, a WAV file named .flac read as WAV). The
files are analysed in the order of their paths, sorted byte by byte, each
file once: names of one file (a.wav, ./a.wav, a link to it) give one row,
under the name that sorts first. A CUE sheet beside an image file (one
FILE) gives a row per track, "image.flac#03"; a malformed sheet is an
error row naming its line, and the image is read whole. Nothing found is
status 2.

What is read: WAV files (plain or WAVE_FORMAT_EXTENSIBLE PCM, RF64 too)
and the lossless formats FLAC, Monkey's Audio (.ape), WavPack (.wv), AIFF,
ALAC (.m4a) and Wave64 (.w64), decoded in this process: no other program
runs and nothing is written but the output. Integer samples of 8 to 32
bits and floating-point samples of 32 or 64 bits, one or two channels,
8000 to 384000 Hz. A 2-channel 16-bit WAV file is read exactly as the
window reads it. A sample wider than 16 bits is analysed as its top 16
bits (rounded towards minus infinity), so a 24-bit file gives exactly the
figures of that 16-bit file; a floating-point sample x as floor(x * 32768)
within the 16-bit range, and one beyond full scale (above 1.0 or below
-1.0), which that clips, is an over: the table's note and JSON's
float_overs count them. A mono file is analysed as a stereo file whose two
channels are equal (so the counts of both channels are doubled). Positions
in seconds and the spectrum's frequencies use the file's own rate.
The lossy MP3 (and MP2), AAC (.m4a, .aac), Ogg Vorbis and Opus are read
as the 16-bit conversion of their decoded floating-point samples, x as
floor(x * 32768); a sample at or beyond full scale (1.0 or above, -1.0 or
below) is an over, counted before that conversion clips it, with the
longest run of them in one channel: how a clipped master shows through a
codec. Their rows say "lossy source" (the table's note, JSON's source) and
give no origin answer (origin "lossy source").
Refused, with "lossy or unsupported format: ..." in the file's row: more
than two channels, compressed WAV, and other lossy formats (.wma, .mpc).
A file whose decoding fails part-way (a damaged frame) is that file's
error, with the decoder's reason and the position in seconds; a WAV or FLAC file that ends before the length its header states
is "cut short: 1.70 s of 60.00 s present". A WAV size a streaming writer
left as it began (0 or 0xFFFFFFFF) means "to the end of the file".

Options:
)";
// After the option list: how the output looks, then the figures' lists,
// then the verdicts and the exit status.
const char* const helpoutput =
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
)";

const char* const helpverdict =
    R"(
Verdict, from the clipping levels, the runs and the clipping areas:
  clean    no clipping level was found; or one was, but the samples at or
           beyond it are few and scattered: no clipping area and no run
           of 5
  clipped  a clipping level was found and some run of equal samples of one
           channel at or beyond it is at least 5 samples long: flat tops,
           the trace of hard clipping, which scaling the file down keeps
  suspect  a clipping level was found and there are clipping areas (places
           where the values crowd at the level), but no run reaches 5,
           and the level is a ceiling: at least 64 samples from it out,
           its outermost value holding half of them or the rest lying in
           one mass, not the few exact values of a sampled hit or a loop
           played again and again: clipping smoothed by a lossy codec or
           by resampling, hard limiting, or a loud pure tone (a test sine
           whose cycles differ is suspect; one whose cycles repeat sample
           for sample, as 441 Hz does at 44100 Hz, is clean); worth a
           listen, not a proof
A pure tone above about 40 Hz never holds one value for 5 samples at
44100 Hz; hard clipping holds the limit as long as the waveform stayed
beyond it.
)";

const char* const helpexit =
    R"(
Exit status:
  0  every file was analysed and every verdict is "clean"
  1  every file was analysed and some file is "clipped" or "suspect"
     (with --fail-on, some file gives one of the answers named there)
  2  some file could not be analysed, no file was found, or the command
     line, the report or the cache could not be used
An interrupted scan (Ctrl-C, a termination signal) ends by that signal;
the rows printed so far are complete.
)";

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

// The names, then the meaning from column 19 (on a line of its own when
// the names reach that far), lines of at most 76 characters.
constexpr std::size_t column = 19, width = 76;

std::string entry(std::string_view names, std::string_view meaning) {
  const std::string n = "  " + std::string(names);
  if (n.size() + 2 <= column)
    return n + std::string(column - n.size(), ' ') + wrap(meaning, column, column, width) + '\n';
  return n + '\n' + std::string(column, ' ') + wrap(meaning, column, column, width) + '\n';
}

// The option that turns a family on: " with --loudness".
std::string familyoption(const TFigureFamily& family) {
  for (const TScanOption& o : family.options)
    if (o.flag == family.option)
      return std::string(o.name);
  // An option with a value turns it on through its own code.
  return family.options.empty() ? std::string() : std::string(family.options.front().name);
}

// A family's part of a list: nothing, or its heading and its lines.
std::string group(const TFigureFamily& family, const std::string& lines, bool keys = true) {
  if (lines.empty())
    return std::string();
  if (!family.option)
    return lines;
  std::string note = !keys || family.keysnote.empty() ? "" : " (" + std::string(family.keysnote) + ")";
  return " with " + familyoption(family) + note + ":\n" + lines;
}

std::string tablecolumnlist() {
  std::string text = "\nTable columns, File first and the Verdict last (\"-\" marks a figure that does\nnot exist):\n";
  text += entry("File", "the name as found; a file that could not be analysed gets \"error:\" and the reason after it");
  for (const TFigureFamily* family : figurefamilies()) {
    std::string lines;
    for (const TScanColumn& c : family->columns)
      if (!c.heading.empty())
        lines += entry(c.heading, c.tablehelp);
    text += group(*family, lines, false);
  }
  return text;
}

std::string jsonkeylist() {
  std::string text = "\nJSON keys of an analysed file:\n";
  text += entry("file", "the name as found");
  text += entry("file_bytes", "only for a name that is not UTF-8 (shown in \"file\" with U+FFFD): the name's bytes "
                              "in base64");
  text += entry("ok", "true; false for a file that could not be analysed, which has only file and error besides");
  text += entry("error", "only when ok is false: why the file could not be analysed");
  text += entry("sample_format", "only for a file of floating-point samples: \"float\", after every other key");
  text += entry("float_overs", "with it: the samples beyond full scale (above 1.0 or below -1.0), which the "
                               "conversion to 16 bits clips");
  text += entry("source", "only for a file of a lossy codec (MP3, MP2, AAC, Vorbis, Opus): \"lossy\", after every "
                          "other key");
  text += entry("decoded_overs", "with it: the decoded samples at or beyond full scale (1.0 or above, -1.0 or below), "
                                 "counted before the conversion to 16 bits clips them");
  text += entry("longest_over_run", "with it: the longest run of one channel's consecutive overs");
  for (const TFigureFamily* family : figurefamilies()) {
    std::string lines;
    for (const TScanColumn& c : family->columns)
      if (!c.json.empty())
        lines += entry(c.json, c.help);
    text += group(*family, lines);
  }
  return text + "A file that could not be analysed gives\n"
                "  {\"file\": ..., \"ok\": false, \"error\": \"No cd wav format\"}\n"
                "(or the reason it could not be read), and the scan goes on with the next\nfile.\n";
}

std::string csvcolumnlist() {
  std::string text = "\n" +
                     wrap("CSV columns: a header row, then one row per file, in this order (the figures "
                          "of the JSON keys of the same names, and those below); a figure that does not "
                          "exist is an empty field, and a file that could not be analysed has only file, ok "
                          "(false) and error:",
                          0, 0, width) +
                     "\n";
  std::string own;
  for (const TFigureFamily* family : figurefamilies()) {
    std::string names;
    for (const TScanColumn& c : family->columns)
      if (!c.csv.empty()) {
        names += (names.empty() ? "" : ", ") + std::string(c.csv);
        if (c.json != c.csv)
          own += entry(c.csv, c.help);
      }
    if (!family->option)
      names = "file, ok, error, " + names;
    else if (names.empty())
      continue;  // a family of no column (the spectrogram's pictures)
    const std::string with = "  " + (family->option ? "with " + familyoption(*family) + ": " : std::string());
    text += with + wrap(names, with.size(), 4, width) + '\n';
  }
  return text + "Of these, those that are no JSON key:\n" + own;
}

std::string albumlist() {
  std::string text = "\n" +
                     wrap("Albums (--albums): after the rows of each folder that holds analysed files, a "
                          "row for the folder as one album. In JSON an object of its own:",
                          0, 0, width) +
                     "\n";
  text += entry("album", "the folder (\".\" for files named without one)");
  text += entry("album_bytes", "only for a folder that is not UTF-8: its bytes in base64");
  std::string shared, own, headings = "Album";
  for (const TScanColumn& c : scancolumns())
    if (c.album)
      shared += (shared.empty() ? "" : ", ") + std::string(c.csv);
  own += entry("album", "the folder");
  const TFigureFamily* last = nullptr;
  std::string lines;
  for (const TPlacedAlbumFigure& f : albumfigures()) {
    if (f.family != last && last) {
      text += group(*last, lines);
      lines.clear();
    }
    last = f.family;
    if (!f.figure->json.empty())
      lines += entry(f.figure->json, f.figure->help);
    if (!f.figure->csv.empty())
      own += entry(f.figure->csv, f.figure->csv == f.figure->json
                                      ? std::string(f.figure->help)
                                      : "JSON's " + std::string(f.figure->json) + ": " + std::string(f.figure->help));
    if (!f.figure->heading.empty())
      headings += ", " + std::string(f.figure->heading);
  }
  if (last)
    text += group(*last, lines);
  text += wrap("In CSV an album row leaves file, ok and error empty, gives its figures in the track columns " + shared +
                   ", and fills the album columns, which follow the track columns and are empty in a track's row "
                   "(with --albums they are always in the header):",
               0, 0, width) +
          "\n" + own;
  return text +
         wrap("The CSV names of the counts end in _tracks: they share one header row with the track "
              "columns, where a bare \"clipped\" would read as a figure of the track; JSON's album object "
              "has keys of its own. The table gives a line \"album FOLDER: ...\" after the folder's rows, "
              "the report a table of albums with the columns " +
                  headings + ".",
              0, 0, width) +
         "\n";
}

}  // namespace

std::string helptext() {
  std::string text = helphead;
  for (const TScanOption& o : scanoptions()) {
    std::string help(o.help);
    if (const std::size_t at = help.find("@KEYED@"); at != std::string::npos)
      help.replace(at, 7, keyedoptions());
    text += entry(o.names, help);
  }
  text += entry("--", "every argument after this is a path");
  return text + helpoutput + tablecolumnlist() + jsonkeylist() + csvcolumnlist() + albumlist() + helpverdict + helpexit;
}
