#include "scanalbums.h"

#include "figures/figurefamily.h"
#include "scancolumns.h"
#include "scantext.h"

#include <algorithm>
#include <cctype>

namespace {

// "CD1", "cd 2", "Disc 3", "disk04": a folder of one disc of an album.
bool discfolder(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  std::string last = folder.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : last)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"cd", "disc", "disk"}) {
    const std::size_t n = std::char_traits<char>::length(word);
    if (last.compare(0, n, word) != 0)
      continue;
    std::size_t i = n;
    while (i < last.size() && (last[i] == ' ' || last[i] == '_' || last[i] == '-'))
      ++i;
    return i < last.size() && last.find_first_not_of("0123456789", i) == std::string::npos;
  }
  return false;
}

// The folder that holds both.
std::string commonfolder(const std::string& a, const std::string& b) {
  if (a == b)
    return a;
  std::size_t same = 0;
  for (std::size_t i = 0; i <= std::min(a.size(), b.size()); ++i) {
    const bool enda = i == a.size() || a[i] == '/';
    const bool endb = i == b.size() || b[i] == '/';
    if (enda && endb)
      same = i;
    if (i == a.size() || i == b.size() || a[i] != b[i])
      break;
  }
  return same == 0 ? (a[0] == '/' ? "/" : ".") : a.substr(0, same);
}

} // namespace

std::string albumfolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

TAlbumIdentity albumidentity(const std::string& path, const TTrackTags& tags) {
  TAlbumIdentity id;
  id.folder = albumfolder(path);
  if (tags.album.empty()) {
    id.key = std::string("folder\0", 7) + id.folder;
    return id;
  }
  id.albumartist = tags.albumartist;
  id.title = tags.album;
  id.disc = tags.disc;
  // Without an album artist an album title alone names too little (every
  // "Greatest Hits"): the tracks of one title in one folder, or in the disc
  // folders of one.
  if (tags.albumartist.empty()) {
    const std::string root = discfolder(id.folder) ? albumfolder(id.folder) : id.folder;
    id.key = std::string("title\0", 6) + root + '\0' + tags.album;
  } else {
    id.key = std::string("tags\0", 5) + tags.albumartist + '\0' + tags.album;
  }
  return id;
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
  if (keeptracks) {
    members.push_back(track);
    members.back().spectrum.reset();  // the tags need none of it
  }
}

const TAlbumSums* TAlbum::sums(const TFigureFamily& family) const {
  const std::vector<const TFigureFamily*>& families = figurefamilies();
  for (std::size_t i = 0; i < families.size() && i < sums_.size(); ++i)
    if (families[i] == &family)
      return sums_[i].get();
  return nullptr;
}

TAlbums::TAlbums(const std::vector<std::string>& paths) : TAlbums(paths, {}, false) {}

TAlbums::TAlbums(const std::vector<std::string>& paths, const std::vector<TTrackTags>& tags, bool keeptracks)
    : keeptracks_(keeptracks) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    albums_.push_back(albumidentity(paths[i], i < tags.size() ? tags[i] : TTrackTags{}));
    const TAlbumIdentity& id = albums_.back();
    last_[id.key] = i;
    const auto [at, fresh] = folder_.emplace(id.key, id.folder);
    if (!fresh)
      at->second = commonfolder(at->second, id.folder);
  }
}

std::optional<TAlbum> TAlbums::add(std::size_t index, const TScanResult& row) {
  if (index >= albums_.size())
    return std::nullopt;
  const TAlbumIdentity& id = albums_[index];
  TAlbum& album = open_[id.key];
  album.folder = folder_[id.key];
  album.albumartist = id.albumartist;
  album.title = id.title;
  album.keeptracks = keeptracks_;
  if (id.disc && std::find(album.discs.begin(), album.discs.end(), *id.disc) == album.discs.end())
    album.discs.insert(std::upper_bound(album.discs.begin(), album.discs.end(), *id.disc), *id.disc);
  if (!id.title.empty() && std::find(album.folders.begin(), album.folders.end(), id.folder) == album.folders.end())
    album.folders.push_back(id.folder);
  album.add(row);
  if (last_[id.key] != index)
    return std::nullopt;
  TAlbum done = std::move(album);
  open_.erase(id.key);
  if (!done.analysed())
    return std::nullopt;
  return done;
}

std::string albumjson(const TAlbum& a, const TScanOptions& options) {
  std::string out = "{\"album\": " + jsonstring(a.folder);
  if (!isutf8(a.folder))
    out += ", \"album_bytes\": \"" + base64(a.folder) + "\"";
  if (!a.title.empty()) {
    out += ", \"album_artist\": " + (a.albumartist.empty() ? std::string("null") : jsonstring(a.albumartist)) +
           ", \"album_title\": " + jsonstring(a.title) + ", \"discs\": [";
    for (std::size_t i = 0; i < a.discs.size(); ++i)
      out += (i ? ", " : "") + std::to_string(a.discs[i]);
    out += "], \"folders\": [";
    for (std::size_t i = 0; i < a.folders.size(); ++i)
      out += (i ? ", " : "") + jsonstring(a.folders[i]);
    out += "]";
  }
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
  std::string name = printable(a.folder);
  if (!a.title.empty()) {
    std::string discs;
    for (std::size_t i = 0; i < a.discs.size(); ++i)
      discs += (i ? ", " : "") + std::to_string(a.discs[i]);
    name = printable((a.albumartist.empty() ? "" : a.albumartist + " - ") + a.title) + " (" +
           (a.discs.size() > 1 ? "discs " + discs + "; " : a.discs.size() == 1 ? "disc " + discs + "; " : "") +
           printable(a.folder) + ")";
  }
  std::string out = "  album " + name + ": ";
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (f.figure->table && f.family->shown(options))
      out += f.figure->table(a);
  return out;
}
