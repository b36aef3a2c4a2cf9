#include "scancolumns.h"

#include "scantext.h"

#include "analysis/timetext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

TRowFigures::TRowFigures(const TScanResult& result)
    : r(result), figures(result.figures()), texts(statisticstexts(figures)) {}

namespace {

// ---- Texts of one figure, shared by the forms --------------------------------

std::string integer(int64_t v) { return std::to_string(v); }
std::string integer(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string(); }

std::string orcell(const std::string& text) { return text.empty() ? "-" : text; }
std::string ornull(const std::string& text) { return text.empty() ? "null" : text; }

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

std::string firstarea(const TScanResult& r) {
  return r.clippingareas.empty() ? std::string() : areaseconds(r.clippingareas[0], r.samplerate);
}

// The frequency and the level of the loudest maximum bin; empty without a
// spectrum.
int32_t loudestbin(const TRowFigures& row) {
  if (!row.loudestbin)
    row.loudestbin = row.r.spectrum->loudestbin();
  return *row.loudestbin;
}
std::string peakhz(const TRowFigures& row) {
  if (!row.r.spectrum || row.r.spectrum->maxdb.empty())
    return std::string();
  char hz[32];
  std::snprintf(hz, sizeof hz, "%.1f", loudestbin(row) * static_cast<double>(row.r.samplerate) / 1024.0);
  return hz;
}
std::string peakdb(const TRowFigures& row) {
  if (!row.r.spectrum || row.r.spectrum->maxdb.empty())
    return std::string();
  char db[32];
  std::snprintf(db, sizeof db, "%.2f", static_cast<double>(row.r.spectrum->maxdb[loudestbin(row)]));
  return db;
}

// A figure in dB or LU with two decimals, "." whatever the locale; empty
// when it does not exist (no loudness above the gate, a silent file).
std::string decibels(double value) {
  if (!std::isfinite(value))
    return std::string();
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  const std::string t(text, r.ptr);
  return t == "-0.00" ? "0.00" : t;
}
std::string decibels(const std::optional<double>& value) { return value ? decibels(*value) : std::string(); }

// One decimal in the table: the figures' own precision is in JSON and CSV.
std::string tabledecibels(const std::string& twodecimals) {
  if (twodecimals.empty())
    return "-";
  const double v = std::strtod(twodecimals.c_str(), nullptr);
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
  const std::string t(text, r.ptr);
  return t == "-0.0" ? "0.0" : t;
}

// The loudness figures; empty when not measured.
std::string integrated(const TScanResult& r) { return r.loudness ? decibels(r.loudness->integratedlufs) : ""; }
// A range exists only where an integrated loudness does.
std::string range(const TScanResult& r) {
  return r.loudness && r.loudness->integratedlufs ? decibels(r.loudness->loudnessrangelu) : "";
}
std::string samplepeak(const TScanResult& r) { return r.loudness ? decibels(r.loudness->samplepeakdbfs) : ""; }
std::string truepeak(const TScanResult& r) { return r.loudness ? decibels(r.loudness->truepeakdbtp) : ""; }
std::string overs(const TScanResult& r) {
  if (!r.loudness)
    return std::string();
  const TLoudness& l = *r.loudness;
  return std::isfinite(l.truepeakdbtp) || l.truepeakovers > 0 ? std::to_string(l.truepeakovers) : std::string();
}
std::string firstover(const TScanResult& r) {
  if (!r.loudness || !r.loudness->firsttruepeakover)
    return std::string();
  char text[48];
  const auto rr = std::to_chars(text, text + sizeof text, *r.loudness->firsttruepeakover, std::chars_format::fixed, 5);
  return std::string(text, rr.ptr);
}

// ---- The forms of one text ---------------------------------------------------

// A figure whose text is the same in JSON and CSV: a number, or none.
template <std::string (*text)(const TRowFigures&)>
void jsonnumber(std::string& out, const TRowFigures& row) {
  out += ornull(text(row));
}
template <std::string (*text)(const TRowFigures&)>
std::string cellor(const TRowFigures& row) {
  return orcell(text(row));
}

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
std::string areacounttext(const TRowFigures& row) { return integer(static_cast<int64_t>(row.r.clippingareas.size())); }
std::string firstareatext(const TRowFigures& row) { return firstarea(row.r); }
std::string runtext(const TRowFigures& row) { return integer(row.r.longestrun); }
std::string verdicttext(const TRowFigures& row) { return verdicttext(row.r.verdict); }
std::string integratedtext(const TRowFigures& row) { return integrated(row.r); }
std::string rangetext(const TRowFigures& row) { return range(row.r); }
std::string samplepeaktext(const TRowFigures& row) { return samplepeak(row.r); }
std::string truepeaktext(const TRowFigures& row) { return truepeak(row.r); }
std::string overstext(const TRowFigures& row) { return overs(row.r); }
std::string firstovertext(const TRowFigures& row) { return firstover(row.r); }
// ReplayGain 2.0: the gain that brings the file to -18 LUFS, and its true
// peak as a fraction of full scale.
std::string trackgaintext(const TRowFigures& row) {
  return row.r.loudness && row.r.loudness->integratedlufs ? decibels(-18.0 - *row.r.loudness->integratedlufs) : "";
}
std::string trackpeaktext(const TRowFigures& row) {
  if (!row.r.loudness)
    return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", row.r.loudness->truepeak / 32768.0);
  return text;
}
std::string drtext(const TRowFigures& row) { return row.r.dynamicrange ? integer(row.r.dynamicrange->dr) : ""; }
std::string drpeaktext(const TRowFigures& row) {
  return row.r.dynamicrange ? decibels(row.r.dynamicrange->peakdbfs) : "";
}
std::string drrmstext(const TRowFigures& row) { return row.r.dynamicrange ? decibels(row.r.dynamicrange->rmsdbfs) : ""; }
std::string limitedtext(const TRowFigures& row) {
  return row.r.limiting ? (row.r.limiting->limited ? "true" : "false") : "";
}
std::string limitedcell(const TRowFigures& row) {
  return row.r.limiting ? (row.r.limiting->limited ? "yes" : "no") : "-";
}
std::string bitsusedtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->bitsused ? integer(*row.r.origin->bitsused) : "";
}
std::string bandwidthtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->bandwidthhz ? integer(*row.r.origin->bandwidthhz) : "";
}
std::string upsampledtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->upsampledfromhz ? integer(*row.r.origin->upsampledfromhz) : "";
}
std::string origintext(const TRowFigures& row) { return row.r.origin ? row.r.origin->origin : ""; }
std::string codectext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->codec ? *row.r.origin->codec : "";
}
std::string evidencetext(const TRowFigures& row) { return row.r.origin ? row.r.origin->evidence : ""; }
// Texts in JSON are strings, null where there is none.
template <std::string (*text)(const TRowFigures&)>
void jsontext(std::string& out, const TRowFigures& row) {
  const std::string t = text(row);
  out += t.empty() ? "null" : jsonstring(t);
}
template <std::string (*text)(const TRowFigures&)>
std::string csvtext(const TRowFigures& row) {
  return csvfield(text(row));
}
// The tags that identify a track; empty where the file has none.
std::string artisttext(const TRowFigures& row) { return row.r.tags ? row.r.tags->artist : ""; }
std::string albumartisttext(const TRowFigures& row) { return row.r.tags ? row.r.tags->albumartist : ""; }
std::string albumtext(const TRowFigures& row) { return row.r.tags ? row.r.tags->album : ""; }
std::string titletext(const TRowFigures& row) { return row.r.tags ? row.r.tags->title : ""; }
std::string disctext(const TRowFigures& row) { return row.r.tags ? integer(row.r.tags->disc) : ""; }
std::string tracktext(const TRowFigures& row) { return row.r.tags ? integer(row.r.tags->track) : ""; }
// "2-03 Artist - Title", as much of it as the tags give; shown as it is,
// the control characters a tag may hold made visible.
std::string trackcell(const TRowFigures& row) {
  if (!row.r.tags)
    return "-";
  const TTrackTags& t = *row.r.tags;
  std::string number;
  if (t.track) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d", *t.track);
    number = (t.disc ? std::to_string(*t.disc) + "-" : std::string()) + text;
  }
  std::string names = t.artist;
  if (!t.title.empty())
    names += (names.empty() ? "" : " - ") + t.title;
  const std::string cell = number + (number.empty() || names.empty() ? "" : " ") + names;
  return cell.empty() ? "-" : printable(cell);
}
std::string integratedcell(const TRowFigures& row) { return tabledecibels(integrated(row.r)); }
std::string rangecell(const TRowFigures& row) { return tabledecibels(range(row.r)); }
std::string truepeakcell(const TRowFigures& row) { return tabledecibels(truepeak(row.r)); }

void jsonquoted(std::string& out, const std::string& text) { out += jsonstring(text); }
void formatjson(std::string& out, const TRowFigures& row) { jsonquoted(out, row.r.format); }
void verdictjson(std::string& out, const TRowFigures& row) { jsonquoted(out, verdicttext(row.r.verdict)); }
std::string formatcsv(const TRowFigures& row) { return csvfield(row.r.format); }

void areasjson(std::string& out, const TRowFigures& row) {
  out += '[';
  for (std::size_t i = 0; i < row.r.clippingareas.size(); ++i) {
    if (i)
      out += ", ";
    out += areaseconds(row.r.clippingareas[i], row.r.samplerate);
  }
  out += ']';
}

void spectrumjson(std::string& out, const TRowFigures& row) {
  if (row.r.spectrum)
    out += jsonspectrum(*row.r.spectrum);
  else
    out += "null";
}

using TOptionFlag = bool TScanOptions::*;
constexpr TOptionFlag always = nullptr;
constexpr TOptionFlag spectrum = &TScanOptions::spectrum;
constexpr TOptionFlag loudness = &TScanOptions::loudness;
constexpr TOptionFlag dynamics = &TScanOptions::dynamics;
constexpr TOptionFlag origin = &TScanOptions::origin;
constexpr TOptionFlag tags = &TScanOptions::tags;

// A figure in JSON and CSV under one name, with the same text.
TScanColumn plain(TOptionFlag option, std::string_view name, std::string (*text)(const TRowFigures&)) {
  TScanColumn c;
  c.option = option;
  c.json = name;
  c.csv = name;
  c.csvvalue = text;
  return c;
}

TScanColumn withcell(TScanColumn c, std::string_view heading, int width, int place,
                     std::string (*cell)(const TRowFigures&)) {
  c.heading = heading;
  c.width = width;
  c.tableplace = place;
  c.cell = cell;
  return c;
}

TScanColumn withjson(TScanColumn c, void (*value)(std::string&, const TRowFigures&)) {
  c.jsonvalue = value;
  return c;
}

// Only in CSV and the table, or only in JSON, or only in the table.
TScanColumn csvonly(TOptionFlag option, std::string_view name, std::string (*text)(const TRowFigures&)) {
  TScanColumn c = plain(option, name, text);
  c.json = {};
  return c;
}
TScanColumn jsononly(TOptionFlag option, std::string_view name, void (*value)(std::string&, const TRowFigures&)) {
  TScanColumn c;
  c.option = option;
  c.json = name;
  c.jsonvalue = value;
  return c;
}

// Numbers in JSON are their CSV text, null where that is empty.
template <std::string (*text)(const TRowFigures&)>
TScanColumn number(TOptionFlag option, std::string_view name) {
  return withjson(plain(option, name, text), &jsonnumber<text>);
}

std::vector<TScanColumn> makecolumns() {
  return {
      withjson(plain(always, "format", formatcsv), formatjson),
      number<bitstext>(always, "bits"),
      number<channelstext>(always, "channels"),
      number<ratetext>(always, "samplerate"),
      number<framestext>(always, "frames"),
      withcell(csvonly(always, "duration", durationfield), "Duration", 9, 10, durationcell),
      number<countedtext>(always, "counted_frames"),
      withcell(number<maximumtext>(always, "maximum"), "Maximum", 7, 20, maximumcell),
      withcell(number<minimumtext>(always, "minimum"), "Minimum", 7, 30, minimumcell),
      number<mediumtext>(always, "medium"),
      number<meantext>(always, "mean"),
      number<rmstext>(always, "rms"),
      withcell(number<rmsdbtext>(always, "rms_db"), "RMS dB", 6, 40, cellor<rmsdbtext>),
      withcell(number<clipmintext>(always, "clipping_min"), "Clip min", 8, 50, clipmincell),
      withcell(number<clipmaxtext>(always, "clipping_max"), "Clip max", 8, 60, clipmaxcell),
      withcell(number<clippedtext>(always, "clipped_samples"), "Clipped", 10, 70, clippedtext),
      jsononly(always, "clipping_areas", areasjson),
      withcell(csvonly(always, "clipping_area_count", areacounttext), "Areas", 5, 90, areacounttext),
      withcell(csvonly(always, "first_clipping_area", firstareatext), "First area", 10, 100, cellor<firstareatext>),
      withcell(number<runtext>(always, "longest_run"), "Run", 5, 80, runtext),
      withcell(withjson(plain(always, "verdict", verdicttext), verdictjson), "Verdict", 0, 1000, verdicttext),
      withcell(csvonly(spectrum, "peak_hz", peakhz), "Peak Hz", 9, 110, cellor<peakhz>),
      withcell(csvonly(spectrum, "peak_db", peakdb), "Peak dB", 8, 120, cellor<peakdb>),
      withcell(number<integratedtext>(loudness, "integrated_lufs"), "LUFS", 7, 130, integratedcell),
      withcell(number<rangetext>(loudness, "loudness_range_lu"), "LRA", 5, 140, rangecell),
      number<samplepeaktext>(loudness, "sample_peak_dbfs"),
      withcell(number<truepeaktext>(loudness, "true_peak_dbtp"), "TP dBTP", 8, 150, truepeakcell),
      number<overstext>(loudness, "true_peak_overs"),
      number<firstovertext>(loudness, "first_true_peak_over"),
      number<trackgaintext>(loudness, "replaygain_track_gain_db"),
      number<trackpeaktext>(loudness, "replaygain_track_peak"),
      withcell(number<drtext>(dynamics, "dr"), "DR", 3, 160, cellor<drtext>),
      number<drpeaktext>(dynamics, "dr_peak_dbfs"),
      number<drrmstext>(dynamics, "dr_rms_dbfs"),
      withcell(number<limitedtext>(dynamics, "limited"), "Limited", 7, 170, limitedcell),
      withcell(number<bitsusedtext>(origin, "bits_used"), "Bits", 4, 180, cellor<bitsusedtext>),
      withcell(number<bandwidthtext>(origin, "bandwidth_hz"), "Band Hz", 7, 190, cellor<bandwidthtext>),
      withcell(number<upsampledtext>(origin, "upsampled_from_hz"), "From Hz", 7, 200, cellor<upsampledtext>),
      withcell(withjson(plain(origin, "origin", csvtext<origintext>), jsontext<origintext>), "Origin", 9, 210,
               cellor<origintext>),
      withcell(withjson(plain(origin, "origin_codec", csvtext<codectext>), jsontext<codectext>), "Codec", 6, 220,
               cellor<codectext>),
      withjson(plain(origin, "origin_evidence", csvtext<evidencetext>), jsontext<evidencetext>),
      withjson(plain(tags, "artist", csvtext<artisttext>), jsontext<artisttext>),
      withjson(plain(tags, "album_artist", csvtext<albumartisttext>), jsontext<albumartisttext>),
      withjson(plain(tags, "album_title", csvtext<albumtext>), jsontext<albumtext>),
      number<disctext>(tags, "disc"),
      number<tracktext>(tags, "track"),
      withcell(withjson(plain(tags, "title", csvtext<titletext>), jsontext<titletext>), "Track", 0, 1010,
               trackcell),
      jsononly(spectrum, "spectrum", spectrumjson),
  };
}

std::vector<const TScanColumn*> select(const TScanOptions& options, std::string_view TScanColumn::*name) {
  std::vector<const TScanColumn*> out;
  for (const TScanColumn& c : scancolumns())
    if (!(c.*name).empty() && c.shown(options))
      out.push_back(&c);
  return out;
}

} // namespace

const std::vector<TScanColumn>& scancolumns() {
  static const std::vector<TScanColumn> columns = makecolumns();
  return columns;
}

std::vector<const TScanColumn*> jsoncolumns(const TScanOptions& options) { return select(options, &TScanColumn::json); }
std::vector<const TScanColumn*> csvcolumns(const TScanOptions& options) { return select(options, &TScanColumn::csv); }

std::vector<const TScanColumn*> tablecolumns(const TScanOptions& options) {
  std::vector<const TScanColumn*> out = select(options, &TScanColumn::heading);
  std::stable_sort(out.begin(), out.end(),
                   [](const TScanColumn* a, const TScanColumn* b) { return a->tableplace < b->tableplace; });
  return out;
}

std::string durationtext(int64_t frames, int32_t samplerate) {
  if (samplerate <= 0)
    return "-";
  const long long centiseconds = std::llrint(static_cast<long double>(frames) * 100.0L / samplerate);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", centiseconds / 6000, centiseconds / 100 % 60,
                centiseconds % 100);
  return text;
}

std::string formatnote(const TScanResult& r) {
  std::string note;
  if (r.bits != 16)
    note = std::to_string(r.bits) + "-bit";
  if (r.channels != 2)
    note += (note.empty() ? "" : " ") + std::string(r.channels == 1 ? "mono" : std::to_string(r.channels) + " channels");
  return note;
}
