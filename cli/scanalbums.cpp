#include "scanalbums.h"

#include "figures/figurefamily.h"
#include "scancolumns.h"
#include "scantext.h"

#include <algorithm>

std::string albumfolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void TAlbum::add(const TScanResult& track) {
  if (sums_.empty())
    for (const TFigureFamily* family : figurefamilies())
      sums_.push_back(family->albumsums ? family->albumsums() : nullptr);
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
  for (const std::unique_ptr<TAlbumSums>& s : sums_)
    if (s)
      s->add(track);
}

const TAlbumSums* TAlbum::sums(const TFigureFamily& family) const {
  const std::vector<const TFigureFamily*>& families = figurefamilies();
  for (std::size_t i = 0; i < families.size() && i < sums_.size(); ++i)
    if (families[i] == &family)
      return sums_[i].get();
  return nullptr;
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
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (!f.figure->json.empty() && f.family->shown(options)) {
      const std::string value = f.figure->value(a);
      out += ", \"" + std::string(f.figure->json) + "\": " + (value.empty() ? "null" : value);
    }
  return out + "}";
}

std::vector<std::string> albumcsvcolumns() {
  std::vector<std::string> names = {"album"};
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (!f.figure->csv.empty())
      names.emplace_back(f.figure->csv);
  return names;
}

std::string albumcsv(const TAlbum& a, const TScanOptions& options) {
  // The track columns an album has a figure for say so themselves.
  std::string out = ",,";
  for (const TScanColumn* c : csvcolumns(options))
    out += "," + (c->album ? c->album(a) : std::string());
  out += "," + csvfield(a.folder);
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (!f.figure->csv.empty())
      out += "," + (f.family->shown(options) ? f.figure->value(a) : std::string());
  return out + "\r\n";
}

std::string albumtable(const TAlbum& a, const TScanOptions& options) {
  std::string out = "  album " + printable(a.folder) + ": ";
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (f.figure->table && f.family->shown(options))
      out += f.figure->table(a);
  return out;
}
