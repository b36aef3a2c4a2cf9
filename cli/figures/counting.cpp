// Counting and levels: the file's format, the statistics of the window's
// Statistics box, the clipping levels, the runs and areas at them, and the
// verdict. Every scan computes them.
#include "figurefamily.h"

#include "columnkit.h"

#include "analysis/timetext.h"

#include <charconv>

using namespace columnkit;

namespace {

// ---- The columns ------------------------------------------------------------------

// The shortest text that reads back as the same double.
std::string durationseconds(int64_t frames, int32_t samplerate) {
  if (samplerate <= 0)
    return std::string();
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(frames) / samplerate);
  return std::string(text, r.ptr);
}

// Seconds as the oscilloscope's position field shows them: "0.00000".
std::string areaseconds(int64_t position, int32_t samplerate) { return secondstext(position, samplerate); }

std::string formatcsv(const TRowFigures& row) { return csvfield(row.r.format); }
void formatjson(std::string& out, const TRowFigures& row) { out += jsonstring(row.r.format); }
std::string bitstext(const TRowFigures& row) { return integer(row.r.bits); }
std::string channelstext(const TRowFigures& row) { return integer(row.r.channels); }
std::string ratetext(const TRowFigures& row) { return integer(row.r.samplerate); }
std::string framestext(const TRowFigures& row) { return integer(row.r.frames); }
std::string durationfield(const TRowFigures& row) { return durationseconds(row.r.frames, row.r.samplerate); }
std::string durationcell(const TRowFigures& row) { return durationtext(row.r.frames, row.r.samplerate); }
std::string countedtext(const TRowFigures& row) { return integer(row.r.countedframes); }
std::string maximumtext(const TRowFigures& row) { return integer(row.figures.maximum); }
std::string minimumtext(const TRowFigures& row) { return integer(row.figures.minimum); }
std::string maximumcell(const TRowFigures& row) { return orcell(row.texts.maximum); }
std::string minimumcell(const TRowFigures& row) { return orcell(row.texts.minimum); }
std::string mediumtext(const TRowFigures& row) { return integer(row.figures.medium); }
// Single values: the shortest text that reads back as the same float.
std::string meantext(const TRowFigures& row) {
  return std::isfinite(row.r.statistics.mediumvalue) ? jsonfloat(row.r.statistics.mediumvalue) : std::string();
}
std::string rmstext(const TRowFigures& row) {
  return std::isfinite(row.r.statistics.rmsvalue) ? jsonfloat(row.r.statistics.rmsvalue) : std::string();
}
std::string rmsdbtext(const TRowFigures& row) { return integer(row.figures.rmsdb); }
std::string clipmintext(const TRowFigures& row) { return integer(row.figures.clippingmin); }
std::string clipmaxtext(const TRowFigures& row) { return integer(row.figures.clippingmax); }
// "none" in the table, as the window's statistics show a missing level.
std::string clipmincell(const TRowFigures& row) { return row.texts.clippingmin; }
std::string clipmaxcell(const TRowFigures& row) { return row.texts.clippingmax; }
std::string clippedtext(const TRowFigures& row) { return integer(row.r.clippedsamples); }
void areasjson(std::string& out, const TRowFigures& row) {
  out += '[';
  for (std::size_t i = 0; i < row.r.clippingareas.size(); ++i) {
    if (i)
      out += ", ";
    out += areaseconds(row.r.clippingareas[i], row.r.samplerate);
  }
  out += ']';
}
std::string areacounttext(const TRowFigures& row) { return integer(static_cast<int64_t>(row.r.clippingareas.size())); }
std::string firstareatext(const TRowFigures& row) {
  return row.r.clippingareas.empty() ? std::string() : areaseconds(row.r.clippingareas[0], row.r.samplerate);
}
std::string runtext(const TRowFigures& row) { return integer(row.r.longestrun); }
std::string verdictwords(const TRowFigures& row) { return verdicttext(row.r.verdict); }
void verdictjson(std::string& out, const TRowFigures& row) { out += jsonstring(verdicttext(row.r.verdict)); }

TScanColumn lastintable(TScanColumn c) {
  c.tablelast = true;
  return c;
}

std::vector<TScanColumn> columns() {
  return {
      withjson(plain("format", formatcsv, "the file's format: \"wav\", \"flac\", \"ape\", \"wv\", \"aiff\", \"alac\"; a lossy "
                                 "file's codec: \"mp3\", \"mp2\", \"aac\", \"vorbis\", \"opus\""),
               formatjson),
      number<bitstext>("bits", "bits per sample in the file"),
      number<channelstext>("channels", "channels in the file (1 or 2)"),
      number<ratetext>("samplerate", "frames per second"),
      number<framestext>("frames", "whole frames in the data chunk"),
      withcell(csvonly("duration", durationfield, "the duration in seconds"), "Duration", 9, durationcell,
               "the duration, minutes:seconds"),
      number<countedtext>("counted_frames", "frames counted after the leading silence"),
      withcell(number<maximumtext>("maximum", "highest sample value (integer, null if nothing counted)"), "Maximum", 7,
               maximumcell, "highest sample value"),
      withcell(number<minimumtext>("minimum", "lowest sample value (integer, null if nothing counted)"), "Minimum", 7,
               minimumcell, "lowest sample value"),
      number<mediumtext>("medium", "the mean rounded half to even (integer, null if nothing counted)"),
      number<meantext>("mean", "the mean sample value (single precision)"),
      number<rmstext>("rms", "the root mean square of the sample values (single precision)"),
      withcell(number<rmsdbtext>("rms_db", "the RMS level in dB relative to 32768, rounded (integer, or null)"),
               "RMS dB", 6, cellor<rmsdbtext>, "the RMS level in dB relative to full scale"),
      withcell(number<clipmintext>("clipping_min", "sample value of the negative clipping level, or null"), "Clip min",
               8, clipmincell, "the negative clipping level's sample value, \"none\" when not found"),
      withcell(number<clipmaxtext>("clipping_max", "sample value of the positive clipping level, or null"), "Clip max",
               8, clipmaxcell, "the positive clipping level's sample value, \"none\" when not found"),
      withcell(number<clippedtext>("clipped_samples", "samples of both channels at or beyond a found level"), "Clipped",
               10, clippedtext, "samples of both channels at or beyond a found level"),
      // The table shows the run beside the clipped samples.
      tableonly("longest_run", "Run", 5, runtext,
                "the longest run of equal samples of one channel at or beyond a level"),
      jsononly("clipping_areas", areasjson,
               "the positions in seconds that successive presses of \"Search Clipping\" in the oscilloscope "
               "visit, starting from the first view, as its position field shows them; empty when there is no "
               "clipping level; at most the first 1000"),
      withcell(csvonly("clipping_area_count", areacounttext, "how many clipping areas there are (at most 1000)"),
               "Areas", 5, areacounttext,
               "how many clipping areas the oscilloscope's \"Search Clipping\" steps to, at most 1000"),
      withcell(csvonly("first_clipping_area", firstareatext, "the first clipping area in seconds"), "First area", 10,
               cellor<firstareatext>, "the first clipping area in seconds"),
      number<runtext>("longest_run",
                      "the longest run of consecutive equal samples of one channel at or beyond a found level; 0 "
                      "without a level"),
      lastintable(
          withcell(withjson(plain("verdict", verdictwords, "\"clean\", \"suspect\" or \"clipped\""), verdictjson),
                   "Verdict", 0, verdictwords,
                   "the verdict, followed by the sample format in brackets when it is not 16-bit "
                   "stereo at 44.1 kHz, such as (24-bit mono, 48 kHz) or (32-bit float, 12 overs)")),
  };
}

// ---- The analysis, the cache ------------------------------------------------------

void take(TAnalysis& a, TScanResult& r) {
  r.statistics = a.statistics;
  r.levels = a.levels;
  r.clippedsamples = a.clippedsamples;
  r.clippingareas = std::move(a.clippingareas);
  r.longestrun = a.longestrun;
  r.verdict = a.verdict;
  r.tails = scantails(*a.histleft, *a.histright);
}

}  // namespace

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<THistogramStatistics, R> {
  auto& [lowestslot, highestslot, mediumvalue, rmsvalue, samples] = r;
  s(lowestslot), s(highestslot), s(mediumvalue), s(rmsvalue), s(samples);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TClippingLevels, R> {
  auto& [min, max] = r;
  s(min), s(max);
}

namespace {

template <class S, class R>
void stored(S& s, R& r) {
  s(r.format), s(r.bits), s(r.channels), s(r.samplerate), s(r.floatingpoint), s(r.floatovers), s(r.lossy),
      s(r.overrun), s(r.frames);
  s(r.countedframes), s(r.statistics), s(r.levels), s(r.clippedsamples), s(r.clippingareas), s(r.longestrun),
      s(r.verdict), s(r.tails);
}

// ---- Albums -----------------------------------------------------------------------

std::string trackstable(const TAlbum& a) {
  std::string counts;
  for (const auto& [n, what] : {std::pair{a.clean, "clean"}, std::pair{a.suspect, "suspect"},
                                std::pair{a.clipped, "clipped"}, std::pair{a.errors, "not analysed"}})
    if (n > 0)
      counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  return std::to_string(a.tracks) + (a.tracks == 1 ? " track" : " tracks") + " (" + counts + ")";
}

std::vector<TAlbumFigure> albums() {
  auto count = [](std::string_view json, std::string_view csv, std::string_view heading,
                  std::string (*value)(const TAlbum&), std::string_view help, std::string_view csvhelp) {
    TAlbumFigure f;
    f.json = json, f.csv = csv, f.heading = heading, f.value = value, f.cell = value, f.help = help;
    f.csvhelp = csvhelp;
    return f;
  };
  std::vector<TAlbumFigure> f = {
      count("tracks", "tracks", "Tracks", [](const TAlbum& a) { return std::to_string(a.tracks); },
            "the folder's rows, those not analysed included", {}),
      count(
          "clean", "clean_tracks", "Clean", [](const TAlbum& a) { return std::to_string(a.clean); },
          "how many of them are clean", "clean"),
      count(
          "suspect", "suspect_tracks", "Suspect", [](const TAlbum& a) { return std::to_string(a.suspect); },
          "how many are suspect", "suspect"),
      count(
          "clipped", "clipped_tracks", "Clipped", [](const TAlbum& a) { return std::to_string(a.clipped); },
          "how many are clipped", "clipped"),
      count(
          "errors", "error_tracks", "Errors", [](const TAlbum& a) { return std::to_string(a.errors); },
          "how many could not be analysed", "errors"),
  };
  f[0].table = trackstable;
  return f;
}

std::vector<TScanOption> options() {
  return {{"--area-size EXPR", "--area-size", 0, true,
           "the oscilloscope's \"Clipping area size\" (default 5): a number or an expression (\"4*10-1\"); an "
           "area of 64 frames with more clipping values than this counts as a clipping area. An empty text, an "
           "expression that cannot be read or evaluated, a negative size or a value beyond 32 bits is a wrong "
           "command line",
           "area-size", nullptr, &TScanOptions::clippingareasize, [](TCommandLine& cl, const std::string& value) {
             return readareasize(value, cl.analysis.clippingareasize);
           }}};
}

std::vector<THtmlProblem> problems() {
  return {
      {"clipped", "Clipped", "clipped", nullptr,
       [](const TScanResult& r) { return r.ok && r.verdict == TVerdict::clipped; }},
      {"suspect", "Suspect", "suspect", nullptr,
       [](const TScanResult& r) { return r.ok && r.verdict == TVerdict::suspect; }},
      {"error", "Not analysed (error)", "unreadable", nullptr, [](const TScanResult& r) { return !r.ok; }},
  };
}

}  // namespace

const TFigureFamily& countingfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "counting";
    f.options = options();
    f.columns = columns();
    f.take = take;
    f.write = stored<TStoreWriter, const TScanResult>;
    f.read = stored<TStoreReader, TScanResult>;
    f.albumfigures = albums();
    f.albumplace = 0;
    f.problems = problems();
    f.summary = [](const TScanOptions& o) { return "Clipping area size " + std::to_string(o.clippingareasize); };
    return f;
  }();
  return family;
}
