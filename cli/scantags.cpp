#include "scantags.h"

#include "scantext.h"

#include "tags/safetagwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string fixed(double v, int places) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  const std::string t = text;
  return t.find_first_not_of("-0.") == std::string::npos && t[0] == '-' ? t.substr(1) : t;
}

std::string gaintext(double db) { return fixed(db, 2) + " dB"; }

// RFC 7845's R128 gain: a Q7.8 integer (1/256 dB) relative to -23 LUFS,
// to be applied on top of the Opus header's output gain, which FFmpeg's
// decoder has already applied to what was measured.
std::string q78text(double lufs) {
  const long double q = std::nearbyint((-23.0L - static_cast<long double>(lufs)) * 256.0L);
  return std::to_string(static_cast<long>(std::clamp<long double>(q, -32768.0L, 32767.0L)));
}

// An Opus file carries R128 gains only: a player reading REPLAYGAIN_* there
// would apply them on top of the header's gain. Those go, as loudgain takes
// them away.
bool isopus(const TScanResult& track) { return track.lossy && track.format == "opus"; }

// The loudness tags are written from: a mono track's measured as one
// channel.
std::optional<double> tagloudness(const TScanResult& track) {
  if (!track.loudness)
    return std::nullopt;
  if (track.channels != 1)
    return track.loudness->integratedlufs;
  return gatedloudness(onechannel(track.loudness->momentaryblocks));
}

} // namespace

TLoudnessBins onechannel(const TLoudnessBins& bins) {
  // Half the energy is 10 log10(2) = 3.01 LU lower: 30 bins of 0.1 LU, the
  // bins' own precision; those that fall under the absolute gate go.
  constexpr int32_t shift = 30;
  TLoudnessBins out;
  for (std::size_t i = 0; i < bins.counts.size(); ++i) {
    const int32_t bin = bins.first + static_cast<int32_t>(i) - shift;
    if (bin < 0)
      continue;
    if (out.counts.empty())
      out.first = bin;
    out.counts.push_back(bins.counts[i]);
    out.meansquares.push_back(bins.meansquares[i] / 2);
  }
  return out;
}

std::map<std::string, std::string> wantedtags(const TScanResult& track, const TAlbum* album,
                                              const TTagWriting& writing) {
  std::map<std::string, std::string> tags;
  if (!track.ok)
    return tags;
  const std::optional<double> lufs = tagloudness(track);
  std::optional<double> albumlufs, albumpeak;
  if (album) {
    albumlufs = albumtagloudness(*album);
    albumpeak = albumtagpeak(*album);
  }
  if (isopus(track)) {
    if (lufs) {
      tags["R128_TRACK_GAIN"] = q78text(*lufs);
      for (const char* name : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                               "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS"})
        tags[name] = std::string();
    }
    if (albumlufs)
      tags["R128_ALBUM_GAIN"] = q78text(*albumlufs);
  } else {
    if (lufs) {
      tags["REPLAYGAIN_TRACK_GAIN"] = gaintext(-18.0 - *lufs);
      tags["REPLAYGAIN_TRACK_PEAK"] = fixed(track.loudness->truepeak / 32768.0, 6);
      tags["REPLAYGAIN_REFERENCE_LOUDNESS"] = "-18.00 LUFS";
    }
    if (albumlufs && albumpeak) {
      tags["REPLAYGAIN_ALBUM_GAIN"] = gaintext(-18.0 - *albumlufs);
      tags["REPLAYGAIN_ALBUM_PEAK"] = fixed(*albumpeak, 6);
    }
  }
  if (writing.dr) {
    if (track.dynamicrange && track.dynamicrange->dr)
      tags["DYNAMIC RANGE"] = std::to_string(*track.dynamicrange->dr);
    if (const std::optional<int32_t> dr = album ? albumtagdr(*album) : std::nullopt)
      tags["ALBUM DYNAMIC RANGE"] = std::to_string(*dr);
  }
  if (writing.verdicts) {
    tags["CLIPSCOPE_VERDICT"] = verdicttext(track.verdict);
    if (track.origin)
      tags["CLIPSCOPE_ORIGIN"] = origintext(track.origin->origin);
    if (track.limiting)
      tags["CLIPSCOPE_LIMITED"] = track.limiting->limited ? "yes" : "no";
  }
  return tags;
}

TTagReport updatetags(const TScanResult& track, const TAlbum* album, const TTagWriting& writing) {
  TTagReport report;
  report.file = track.file;
  if (!track.ok) {
    report.error = "not analysed";
    return report;
  }
  // As the file holds them now: another program may have written since the
  // row's tags were read.
  const TTrackTags now = readtracktags(track.file);
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : wantedtags(track, album, writing)) {
    const auto it = now.loudness.find(name);
    const std::string before = it == now.loudness.end() ? std::string() : it->second;
    if (before == value)
      continue;
    report.changes.push_back({name, before, value});
    values[name] = value;
  }
  if (values.empty() || writing.dryrun)
    return report;
  report.error = safetagwrite(track.file, values);
  report.written = report.error.empty();
  return report;
}

std::string tagreporttable(const TTagReport& r, bool dryrun) {
  std::string out = "  tags " + printable(r.file) + ": ";
  if (!r.error.empty() && r.changes.empty())
    return out + "error: " + r.error;
  if (r.changes.empty())
    return out + "up to date";
  if (!r.error.empty())
    out += "error: " + r.error + "; not written:";
  else
    out += dryrun ? "would write" : "written";
  for (const TTagChange& c : r.changes)
    out += "\n    " + c.name + ": " + (c.before.empty() ? "(none)" : printable(c.before)) + " -> " +
           (c.after.empty() ? "(none)" : printable(c.after));
  return out;
}

std::string tagreportjson(const TTagReport& r, bool dryrun) {
  std::string out = "{\"tags\": " + jsonstring(r.file) + ", \"dry_run\": " + (dryrun ? "true" : "false") +
                    ", \"written\": " + (r.written ? "true" : "false") + ", \"changes\": {";
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const TTagChange& c = r.changes[i];
    out += (i ? ", " : "") + jsonstring(c.name) + ": {\"old\": " +
           (c.before.empty() ? std::string("null") : jsonstring(c.before)) + ", \"new\": " + jsonstring(c.after) +
           "}";
  }
  out += "}";
  if (!r.error.empty())
    out += ", \"error\": " + jsonstring(r.error);
  return out + "}";
}
