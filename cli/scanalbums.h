#pragma once
// Libraries are albums: the tracks of one album (by its tags, else its
// folder) summed up as one row after the last of them. The counts of tracks per verdict here; what else an album shows
// (the rounded mean of the DR values, the loudness measured as one
// programme) is its figure families' sums (cli/figures/).
#include "scanfile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TFigureFamily;

// What a figure family sums up over the tracks of an album, for its album
// figures (its `albumsums`); it sees every analysed track of the folder.
class TAlbumSums {
public:
  virtual ~TAlbumSums() = default;
  virtual void add(const TScanResult& track) = 0;
};

struct TAlbum {
  std::string folder;  // the folder, or the one that holds every folder of a tagged album
  // A tagged album's names, its discs and its folders; empty for a folder's.
  std::string albumartist, title;
  std::vector<int32_t> discs;
  std::vector<std::string> folders;
  // The tracks themselves, kept when their tags are to be written.
  bool keeptracks = false;
  std::vector<TScanResult> members;
  int64_t tracks = 0;  // rows of the folder, those not analysed included
  int64_t clean = 0, suspect = 0, clipped = 0, errors = 0;

  void add(const TScanResult& track);
  bool analysed() const { return tracks > errors; }
  // The sums of `family` over the tracks so far; null when it keeps none
  // (or before the first track).
  const TAlbumSums* sums(const TFigureFamily& family) const;

private:
  std::vector<std::unique_ptr<TAlbumSums>> sums_;  // one a family, as figurefamilies()
};

// "lib/Disc 1" for "lib/Disc 1/01.wav"; "." for a bare name.
std::string albumfolder(const std::string& path);

// What a row's album is: its key, and for a tagged album its names and disc.
struct TAlbumIdentity {
  std::string key;
  std::string folder;
  std::string albumartist, title;
  std::optional<int32_t> disc;
};
// "lib/Disc 1/01.wav" with the tags it holds.
TAlbumIdentity albumidentity(const std::string& path, const TTrackTags& tags);

// Follows the rows of a scan in their order and gives each album when its
// last row has gone by.
class TAlbums {
public:
  explicit TAlbums(const std::vector<std::string>& paths);
  // Albums by the tags of each row (`tags[i]` of `paths[i]`).
  TAlbums(const std::vector<std::string>& paths, const std::vector<TTrackTags>& tags, bool keeptracks);
  // The row at `index` of the list; the album it completes, if any (only
  // for a folder that holds analysed files).
  std::optional<TAlbum> add(std::size_t index, const TScanResult& row);

private:
  std::vector<TAlbumIdentity> albums_;         // of each row
  std::map<std::string, std::size_t> last_;    // the last row of each album
  std::map<std::string, TAlbum> open_;         // albums with rows still to come
  std::map<std::string, std::string> folder_;  // the folder that holds each album's rows
  bool keeptracks_ = false;
};

// The album row in each output form.
std::string albumjson(const TAlbum& album, const TScanOptions& options);
std::string albumcsv(const TAlbum& album, const TScanOptions& options);
std::string albumtable(const TAlbum& album, const TScanOptions& options);
// The CSV columns an album row fills after the track columns; track rows
// leave them empty.
std::vector<std::string> albumcsvcolumns();
