#pragma once
// Libraries are albums: the tracks of one album (by its tags, else its
// folder) summed up as one row after the last of them. The counts of tracks per verdict, the rounded mean of their DR
// values, and their loudness measured as one programme: the blocks of all
// the tracks gated together (not a mean of the tracks' figures), as a
// player's album gain needs it.
#include "scanfile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TAlbum {
  std::string folder;  // the folder, or the one that holds every folder of a tagged album
  // A tagged album's names, its discs and its folders; empty for a folder's.
  std::string albumartist, title;
  std::vector<int32_t> discs;
  std::vector<std::string> folders;
  // The loudness as the tags give it: mono tracks as one channel.
  TLoudnessBins tagmomentary;
  // The tracks themselves, kept when their tags are to be written.
  bool keeptracks = false;
  std::vector<TScanResult> members;
  int64_t tracks = 0;  // rows of the folder, those not analysed included
  int64_t clean = 0, suspect = 0, clipped = 0, errors = 0;
  int64_t drsum = 0, drtracks = 0;  // tracks with a DR value
  bool measured = false;            // some track's loudness was measured
  TLoudnessBins momentary, shortterm;
  double truepeak = 0;  // the largest of the tracks', in sample units

  void add(const TScanResult& track);
  bool analysed() const { return tracks > errors; }

  // The figures, none where they do not exist.
  std::optional<int32_t> dr() const;
  std::optional<double> integratedlufs() const;
  std::optional<double> loudnessrangelu() const;
  std::optional<double> truepeakdbtp() const;
  std::optional<double> gaindb() const;  // ReplayGain 2.0: -18 LUFS minus the integrated loudness
  std::optional<double> peak() const;    // the true peak as a fraction of full scale
  std::optional<double> tagloudness() const;  // the integrated loudness the tags' gain is from
};

// What a row's album is: its key, and for a tagged album its names and disc.
struct TAlbumIdentity {
  std::string key;
  std::string folder;
  std::string albumartist, title;
  std::optional<int32_t> disc;
};
// "lib/Disc 1/01.wav" with the tags it holds.
TAlbumIdentity albumidentity(const std::string& path, const TTrackTags& tags);

// "lib/Disc 1" for "lib/Disc 1/01.wav"; "." for a bare name.
std::string albumfolder(const std::string& path);

// Follows the rows of a scan in their order and gives each folder's album
// when its last row has gone by.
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
