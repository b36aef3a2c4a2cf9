#pragma once
// --spectrogram DIR: a picture per analysed file, DIR/<path>.png, and a
// contact sheet per folder, DIR/<folder>/album.png. A PNG is ours when it
// carries the text "Software: clipscope-scan"; any other file of that name
// (another program's picture, a link, a folder) is left alone and the
// picture not written. A picture is written under a temporary name in its
// folder and renamed, so a reader never sees half of one.
#include "scanfile.h"

#include "analysis/spectrogram/spectrogramdraw.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The text every PNG of ours carries, under the key "Software".
inline constexpr const char* pngsoftware = "clipscope-scan";

// `path` as a name below `dir`: "/" and "." parts dropped, ".." spelt "%2E%2E"
// so that nothing lands outside DIR; ".png" appended.
std::string spectrogrampath(const std::string& dir, const std::string& path);
// The contact sheet of the folder `path` lies in.
std::string contactsheetpath(const std::string& dir, const std::string& path);

// Whether `name` is a PNG file that we wrote (its "Software" text is ours).
bool ourpng(const std::string& name);
// Writes `picture` to `name` (making its folders), unless a file that is
// not ours is there. "" or why not.
std::string writepng(const std::string& name, const TPicture& picture);
// The pixels of a PNG file of ours, for tests and the README's pictures;
// none when it cannot be read.
std::optional<TPicture> readpng(const std::string& name);

// The picture of one result, with its caption and marks.
TPicture spectrogrampicture(const TScanResult& r);
// A track's picture on its folder's sheet.
constexpr int32_t sheetwidth = 232, sheetheight = 64;
TPicture sheetpicture(const TScanResult& r);
// A picture as a string of bytes (its size, its palette, an index a pixel)
// and back, to pass between threads with a result's texts. Damaged bytes
// give none.
std::string packpicture(const TPicture& p);
std::optional<TPicture> unpackpicture(const std::string& bytes);

// Follows the rows of a scan in list order and gives a folder's sheet when
// its last row has gone by, with the tracks that have a picture.
class TContactSheets {
public:
  explicit TContactSheets(const std::vector<std::string>& paths);
  // The folder completed by this row and its tracks, if any.
  struct TSheet {
    std::string folder;
    std::vector<TSheetTrack> tracks;
  };
  std::optional<TSheet> add(std::size_t index, std::optional<TPicture> picture);

private:
  std::vector<std::string> paths_;
  std::map<std::string, std::size_t> last_;
  std::map<std::string, std::vector<TSheetTrack>> open_;
};

// The pictures of a scan: each file's drawn and written on the worker that
// analysed it, the sheets on the calling thread as their folders complete.
class TSpectrogramWriter {
public:
  TSpectrogramWriter(std::string dir, const std::vector<std::string>& paths);
  // On the worker: writes the file's picture. Two texts: why it could not
  // be written ("" when it was, or when the result has no picture), and the
  // packed sheet picture ("" when none).
  std::vector<std::string> prepare(const TScanResult& r) const;
  // In list order, with what prepare() gave: the sheet a completed folder
  // gets. What went wrong, in lines for the user ("PATH: why"); none when
  // all went well.
  std::vector<std::string> add(std::size_t index, const std::string& path, const std::vector<std::string>& texts);

private:
  std::string dir_;
  TContactSheets sheets_;
};
