// clipscope-scan: the histogram analysis of clipscope for many files at
// once, without a window.
#include "scanfile.h"
#include "scanoutput.h"
#include "scanprogress.h"

#include "expr/newparser.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const helptext =
    R"(Usage: clipscope-scan [--json] [--area-size EXPR] [--spectrum] FILE...

Analyses CD-quality WAV files (RIFF WAVE, 2 channels, 16 bits) for clipping,
with the same counting, clipping-level search and statistics as the
clipscope window, and prints one result per file, in the order given.
A .flac or .ape file (any letter case) is first decoded by ffmpeg, found on
PATH, into a private temporary folder that is removed afterwards; a failed
decoding is the file's error, with ffmpeg's last line.

Options:
  --json            one JSON object per file per line (JSON Lines) instead
                    of a table
  --area-size EXPR  the oscilloscope's "Clipping area size" (default 5): a
                    number or an expression; an area of 64 frames with more
                    clipping values than this counts as a clipping area
  --spectrum        also the whole-file mean and maximum spectrum, as on the
                    window's Spectrum page (1024-point blocks, 513 bins in dB)
  -h, --help        show this text and exit
  --                every argument after this is a file name

Leading frames whose left sample is 0 are skipped, as in the window.

Table columns: Maximum, Minimum, Medium (mean, rounded half to even), RMS
(dB relative to full scale), Clip min and Clip max (the sample values of the
clipping levels, "none" when not found), Clipped (samples of both channels at
or beyond a found level), Areas (how many clipping areas the oscilloscope's
"Search Clipping" steps to, at most 1000) and First area (the first of them in
seconds, "-" when there is none), with --spectrum Peak Hz and Peak dB (the
frequency and level of the loudest bin 0 to 511 of the maximum spectrum),
File. "-" marks a figure that does not exist because nothing was counted (a
left channel silent throughout). A file that could not be analysed gets a row
"error" with the reason.

JSON keys of an analysed file:
  file             the name as given
  ok               true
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
  spectrum         with --spectrum: {"mean_db": [513 numbers], "max_db":
                   [513 numbers], "blockcount": N}, bin k at
                   k * samplerate / 1024 Hz, both in dB with a floor of
                   about -120.41; blockcount is the number of block spectra
                   averaged (two per block of 1024 frames, every 512 frames)
A file that could not be analysed gives
  {"file": ..., "ok": false, "error": "No cd wav format"}
(or the reason it could not be read), and the scan goes on with the next file.

Exit status:
  0  every file was analysed and none has a clipping level
  1  every file was analysed and some file has a clipping level
  2  some file could not be analysed, or the command line was wrong
)";

struct TCommandLine {
  bool json = false;
  int32_t clippingareasize = 5;
  bool spectrum = false;
  bool help = false;
  std::vector<std::string> files;
  std::string error;  // set when the command line is wrong
};

TCommandLine parsecommandline(int argc, char** argv) {
  TCommandLine cl;
  bool optionsended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsended || arg.size() < 2 || arg[0] != '-') {
      cl.files.push_back(arg);
    } else if (arg == "--") {
      optionsended = true;
    } else if (arg == "--json") {
      cl.json = true;
    } else if (arg == "--area-size" || arg.rfind("--area-size=", 0) == 0) {
      std::string value;
      if (arg == "--area-size") {
        if (i + 1 >= argc) {
          cl.error = "option --area-size needs a value";
          return cl;
        }
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--area-size="));
      }
      cl.clippingareasize = texttoint(value);
    } else if (arg == "--spectrum") {
      cl.spectrum = true;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else {
      cl.error = "unknown option " + arg;
      return cl;
    }
  }
  if (!cl.help && cl.files.empty())
    cl.error = "no file given";
  return cl;
}

void writeline(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // a row is there as soon as its file is done
}

std::string progresslabel(std::size_t index, std::size_t count, const std::string& name) {
  std::string label = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  for (char c : name)
    label += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return label;
}

} // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  const TCommandLine cl = parsecommandline(argc, argv);
  if (cl.help) {
    std::fputs(helptext, stdout);
    return 0;
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "clipscope-scan: %s\nTry 'clipscope-scan --help'.\n", cl.error.c_str());
    return 2;
  }

  TNoProgress quiet;
  TTerminalProgress terminal(stderr);
  const bool onterminal = isatty(STDERR_FILENO) == 1;
  TProgress& progress = onterminal ? static_cast<TProgress&>(terminal) : quiet;

  TScanOptions options;
  options.clippingareasize = cl.clippingareasize;
  options.spectrum = cl.spectrum;
  bool anyfailed = false;
  bool anyclipping = false;
  if (!cl.json)
    writeline(tableheader(options.spectrum));
  for (std::size_t i = 0; i < cl.files.size(); ++i) {
    terminal.setfile(progresslabel(i, cl.files.size(), cl.files[i]));
    const TScanResult result = scanfile(cl.files[i], options, progress);
    anyfailed = anyfailed || !result.ok;
    anyclipping = anyclipping || result.hasclipping();
    writeline(cl.json ? jsonline(result) : tablerow(result));
  }
  return scanexitstatus(anyfailed, anyclipping);
}
