#pragma once
// The search for dense clipping, without widgets: the oscilloscope's "Search
// Clipping" button and the batch scanner run the same code.
#include "audio/readfile.h"
#include "audio/wavheader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A clipping level is a histogram slot (sample value + 32768), or -1 for none.
// A missing level becomes a threshold that no 16-bit value reaches.
struct TClipThresholds {
  int32_t upperthreshold = 32769;   // values >= this clip
  int32_t lowerthreshold = -32769;  // values <= this clip
};

TClipThresholds clippingthresholds(int32_t clippingmin, int32_t clippingmax);
// False when both levels are -1: there is nothing to search for.
bool hasclippinglevel(int32_t clippingmin, int32_t clippingmax);

// A value exactly at a level counts.
inline bool isclippingsample(const TClipThresholds& t, int16_t s) {
  return s >= t.upperthreshold || s <= t.lowerthreshold;
}

// The data chunk of an open file, served from one buffer: the search asks for
// 2048-byte blocks and 256-byte areas at any frame, and a system call for each
// would cost more than the scan itself. Bytes past the data chunk are absent,
// just like bytes past the end of the file.
class TDataChunk {
public:
  TDataChunk(const TReadFile& file, const TWavFormat& format, std::size_t bufsize = 1 << 20);
  // Up to n bytes (n <= bufsize) from byte `pos` of the data, 0 being the
  // first sample byte; `got` says how many are there. The pointer stays valid
  // until the next call.
  const unsigned char* view(int64_t pos, std::size_t n, std::size_t& got);
  // Bytes the buffer holds from `pos` on without another read (0 when `pos`
  // is not in it); a pointer from view() at `pos` reaches that far.
  std::size_t buffered(int64_t pos) const;

private:
  const TReadFile& file_;
  int64_t dataoffset_;
  int64_t datasize_;
  std::vector<unsigned char> buf_;
  int64_t bufstart_ = 0;   // data byte held in buf_[0]
  std::size_t buflen_ = 0;
  bool bufshort_ = false;  // the last fill stopped at the end of the file
};

constexpr int32_t searchblockframes = 512;  // 2048 bytes, both channels
constexpr int32_t clipareaframes = 64;      // 256 bytes, both channels

// True when the 64 frames from `frame` on (fewer at the end of the data) hold
// more than `clippingareasize` clipping values, both channels counted. The
// area starts with the frame itself, so its own value always counts.
bool isclippingarea(TDataChunk& data, const TClipThresholds& t, int32_t clippingareasize, int64_t frame);

struct TSearchResult {
  bool found = false;
  // The frame of the first clipping value whose area qualifies; when nothing
  // qualified, 512 frames past the start of the last block read.
  int64_t position = 0;
};

// Reads 512-frame blocks from frame `start` on and stops at the first clipping
// value, in file order (left before right), whose frame's area qualifies.
TSearchResult searchclipping(TDataChunk& data, const TClipThresholds& t, int32_t clippingareasize, int64_t start);

// The positions (frames) that successive presses of "Search Clipping" visit,
// starting from a view at position 0 showing `width` frames: each found
// position as the search leaves it; before the next press the view is clamped
// to the last full window, and the next search starts at its last frame. Ends
// at the end of the data, when a press would not move on, or after `limit`
// positions. Empty when both levels are -1. Throws EFileError.
std::vector<int64_t> clippingareapositions(const TReadFile& file, const TWavFormat& format, int32_t clippingmin,
                                           int32_t clippingmax, int32_t clippingareasize, int32_t width = 513,
                                           std::size_t limit = 1000);
