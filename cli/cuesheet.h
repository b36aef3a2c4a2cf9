#pragma once
// A rip kept as one image file with a CUE sheet beside it: the sheet read
// (its album, its performer, each track's number, title, performer and
// start), and the image's item in a scan's list replaced by one item a
// track. Our own reader of the few commands a rip's sheet holds; every
// malformed sheet is an error naming its line.
#include "scanpaths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TCueTrack {
  int32_t number = 0;
  std::string title, performer;
  int64_t start = 0;  // INDEX 01, in CD frames of 1/75 s
};

struct TCueSheet {
  std::string file;  // the FILE it describes, as the sheet names it
  std::string title, performer;
  std::vector<TCueTrack> tracks;  // in order, starts increasing
};

// Reads a sheet's text; `error` says what is wrong and on which line.
TCueSheet parsecuesheet(const std::string& text, std::string& error);

// Each ".cue" file in the folders of `items` (and among them) whose FILE
// is one of the listed files: that file's item becomes one item a track,
// named "<image>#<NN>" (the track's number, two digits at least). A sheet
// that cannot be read is an error item of its own, and its image is
// scanned whole.
void expandcuesheets(std::vector<TScanItem>& items);
