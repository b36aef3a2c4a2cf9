#include "scanalbums.h"

#include "scancolumns.h"
#include "scantext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Two decimals, "." whatever the locale; empty for none.
std::string decimals(const std::optional<double>& v, int places = 2) {
  if (!v || !std::isfinite(*v))
    return std::string();
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, *v, std::chars_format::fixed, places);
  const std::string t(text, r.ptr);
  return t.find_first_not_of("-0.") == std::string::npos && t[0] == '-' ? t.substr(1) : t;
}

std::string integer(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string(); }
std::string ornull(const std::string& text) { return text.empty() ? "null" : text; }

} // namespace

std::string albumfolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void TAlbum::add(const TScanResult& track) {
  ++tracks;
  if (!track.ok) {
    ++errors;
    return;
  }
  switch (track.verdict) {
  case TVerdict::clean: ++clean; break;
  case TVerdict::suspect: ++suspect; break;
  case TVerdict::clipped: ++clipped; break;
  }
  if (track.dynamicrange && track.dynamicrange->dr) {
    drsum += *track.dynamicrange->dr;
    ++drtracks;
  }
  if (track.loudness) {
    measured = true;
    momentary.add(track.loudness->momentaryblocks);
    shortterm.add(track.loudness->shorttermblocks);
    truepeak = std::max(truepeak, track.loudness->truepeak);
  }
}

std::optional<int32_t> TAlbum::dr() const {
  if (drtracks == 0)
    return std::nullopt;
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(drsum) / static_cast<double>(drtracks)));
}

std::optional<double> TAlbum::integratedlufs() const { return measured ? gatedloudness(momentary) : std::nullopt; }

std::optional<double> TAlbum::loudnessrangelu() const {
  if (!integratedlufs())
    return std::nullopt;
  return loudnessrange(shortterm);
}

std::optional<double> TAlbum::truepeakdbtp() const {
  if (!measured || !(truepeak > 0))
    return std::nullopt;
  return 20 * std::log10(truepeak / 32768.0);
}

std::optional<double> TAlbum::gaindb() const {
  const std::optional<double> lufs = integratedlufs();
  return lufs ? std::optional<double>(-18.0 - *lufs) : std::nullopt;
}

std::optional<double> TAlbum::peak() const {
  return measured ? std::optional<double>(truepeak / 32768.0) : std::nullopt;
}

TAlbums::TAlbums(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    folders_.push_back(albumfolder(paths[i]));
    last_[folders_.back()] = i;
  }
}

std::optional<TAlbum> TAlbums::add(std::size_t index, const TScanResult& row) {
  if (index >= folders_.size())
    return std::nullopt;
  const std::string& folder = folders_[index];
  TAlbum& album = open_[folder];
  album.folder = folder;
  album.add(row);
  if (last_[folder] != index)
    return std::nullopt;
  TAlbum done = std::move(album);
  open_.erase(folder);
  if (!done.analysed())
    return std::nullopt;
  return done;
}

std::string albumjson(const TAlbum& a, const TScanOptions& options) {
  std::string out = "{\"album\": " + jsonstring(a.folder);
  if (!isutf8(a.folder))
    out += ", \"album_bytes\": \"" + base64(a.folder) + "\"";
  out += ", \"tracks\": " + std::to_string(a.tracks) + ", \"clean\": " + std::to_string(a.clean) +
         ", \"suspect\": " + std::to_string(a.suspect) + ", \"clipped\": " + std::to_string(a.clipped) +
         ", \"errors\": " + std::to_string(a.errors);
  if (options.dynamics)
    out += ", \"dr\": " + ornull(integer(a.dr()));
  if (options.loudness) {
    out += ", \"integrated_lufs\": " + ornull(decimals(a.integratedlufs()));
    out += ", \"loudness_range_lu\": " + ornull(decimals(a.loudnessrangelu()));
    out += ", \"true_peak_dbtp\": " + ornull(decimals(a.truepeakdbtp()));
    out += ", \"replaygain_album_gain_db\": " + ornull(decimals(a.gaindb()));
    out += ", \"replaygain_album_peak\": " + ornull(decimals(a.peak(), 6));
  }
  return out + "}";
}

std::vector<std::string> albumcsvcolumns() {
  return {"album", "tracks", "clean_tracks", "suspect_tracks", "clipped_tracks", "error_tracks",
          "replaygain_album_gain_db", "replaygain_album_peak"};
}

std::string albumcsv(const TAlbum& a, const TScanOptions& options) {
  // The track columns an album has a figure for, by their names.
  std::string out = ",,";
  for (const TScanColumn* c : csvcolumns(options)) {
    std::string field;
    if (c->csv == "dr")
      field = integer(a.dr());
    else if (c->csv == "integrated_lufs")
      field = decimals(a.integratedlufs());
    else if (c->csv == "loudness_range_lu")
      field = decimals(a.loudnessrangelu());
    else if (c->csv == "true_peak_dbtp")
      field = decimals(a.truepeakdbtp());
    out += "," + field;
  }
  out += "," + csvfield(a.folder) + "," + std::to_string(a.tracks) + "," + std::to_string(a.clean) + "," +
         std::to_string(a.suspect) + "," + std::to_string(a.clipped) + "," + std::to_string(a.errors);
  out += "," + (options.loudness ? decimals(a.gaindb()) : std::string());
  out += "," + (options.loudness ? decimals(a.peak(), 6) : std::string());
  return out + "\r\n";
}

std::string albumtable(const TAlbum& a, const TScanOptions& options) {
  std::string out = "  album " + printable(a.folder) + ": " + std::to_string(a.tracks) +
                    (a.tracks == 1 ? " track" : " tracks") + " (";
  std::string counts;
  for (const auto& [n, what] : {std::pair{a.clean, "clean"}, std::pair{a.suspect, "suspect"},
                                std::pair{a.clipped, "clipped"}, std::pair{a.errors, "not analysed"}})
    if (n > 0)
      counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  out += counts + ")";
  if (options.dynamics)
    out += ", DR " + (a.dr() ? std::to_string(*a.dr()) : std::string("-"));
  if (options.loudness) {
    auto shown = [](const std::optional<double>& v, int places) {
      const std::string t = decimals(v, places);
      return t.empty() ? std::string("-") : t;
    };
    out += ", " + shown(a.integratedlufs(), 1) + " LUFS, LRA " + shown(a.loudnessrangelu(), 1) + " LU, TP " +
           shown(a.truepeakdbtp(), 1) + " dBTP, album gain " + shown(a.gaindb(), 2) + " dB, peak " +
           shown(a.peak(), 6);
  }
  return out;
}
