#pragma once
// Which files a scan covers: the names on the command line, folders listed
// for their audio files, in one order that does not depend on the file
// system's listing order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ".wav", or a lossless format the scanner decodes (".flac", ".ape", ".wv",
// ".aif", ".aiff", ".w64", an ".m4a" holding ALAC), in any letter case, as
// the last extension of the name's last component; with `lossy` also the
// lossy ones it decodes (".mp3", ".ogg", ".oga", ".opus", ".aac", an ".m4a"
// holding AAC).
bool isaudioname(const std::string& name, bool lossy = false);

// A track of an image file, as its CUE sheet places it (cuesheet.h).
struct TScanCueTrack {
  std::string image;   // the file that holds it
  int64_t start = 0;   // in CD frames of 1/75 s
  int64_t end = -1;    // the next track's start; -1: to the end of the image
  int32_t number = 0;
  std::string title, performer, album, albumperformer;
};

struct TScanItem {
  std::string path;
  // Set when the item is a folder that could not be listed: the scan reports
  // it as a failed row instead of silently leaving out what it holds.
  std::string error;
  std::optional<TScanCueTrack> cue = std::nullopt;  // a track of an image, not a file
};

// A named file is taken whatever its name (so a wrong one is reported, not
// skipped). A named folder gives its audio files; with `recursive`, those of
// every folder below it too, without following symbolic links to folders
// (a link back up would never end). Sorted by path, byte by byte, each file
// (device and inode) once, under the first of its spellings.
std::vector<TScanItem> collectscanfiles(const std::vector<std::string>& arguments, bool recursive);

// The same, with links to folders below a folder PATH followed when
// `followlinks` (each real folder listed once, so a link back up ends), or
// else named in `passedlinks`. A hard link in another folder than the first
// spelling of its file is a copy kept in that folder (an album's track):
// it has a row of its own.
struct TListing {
  bool recursive = false;
  bool followlinks = false;
  bool lossy = false;  // folders give their lossy files too (isaudioname)
  std::vector<std::string> passedlinks;  // out: the links to folders not followed
};
std::vector<TScanItem> collectscanfiles(const std::vector<std::string>& arguments, TListing& listing);

// The names of a list file, for --files-from (`separator` '\n': one name per
// line) and --files0-from ('\0': NUL-separated, so that any name, one with
// a newline too, can be given). "-" is standard input. Empty entries are
// skipped; nothing else of a name is changed. Appends to `paths`; gives ""
// or why the list could not be read.
std::string readpathlist(const std::string& listname, char separator, std::vector<std::string>& paths);
