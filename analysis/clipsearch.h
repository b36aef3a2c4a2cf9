#pragma once
// The search for dense clipping, without widgets: the oscilloscope's "Search
// Clipping" button and the batch scanner run the same code.
#include "analysis/histogram.h"
#include "audio/wavfile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The levels as sample values, the form the search's vector scan compares
// with: a missing level becomes a threshold that no 16-bit value reaches.
// isclippingsample(t, s) is TClippingLevels::clips(s).
struct TClipThresholds {
  int32_t upperthreshold = 32769;   // values >= this clip
  int32_t lowerthreshold = -32769;  // values <= this clip
};
TClipThresholds clippingthresholds(const TClippingLevels& levels);
inline TClipThresholds clippingthresholds(int32_t clippingmin, int32_t clippingmax) {
  return clippingthresholds(TClippingLevels{clippingmin, clippingmax});
}

// False when both levels are -1: there is nothing to search for.
inline bool hasclippinglevel(int32_t clippingmin, int32_t clippingmax) {
  return TClippingLevels{clippingmin, clippingmax}.any();
}

inline bool isclippingsample(const TClipThresholds& t, int16_t s) {
  return s >= t.upperthreshold || s <= t.lowerthreshold;
}

// 0 <= position <= max(0, framecount - width): a position past either end
// shows the nearest full window, never an error.
int64_t clampposition(int64_t position, int64_t framecount, int32_t width);

constexpr int32_t searchblockframes = 512;  // 2048 bytes, both channels
constexpr int32_t clipareaframes = 64;      // 256 bytes, both channels

// True when the 64 frames from `frame` on (fewer at the end of the data) hold
// more than `clippingareasize` clipping values, both channels counted. The
// area starts with the frame itself, so its own value always counts.
bool isclippingarea(TWavFile& data, const TClipThresholds& t, int32_t clippingareasize, int64_t frame);

struct TSearchResult {
  bool found = false;
  // The frame of the first clipping value whose area qualifies; when nothing
  // qualified, 512 frames past the start of the last block read.
  int64_t position = 0;
};

// Reads 512-frame blocks from frame `start` on and stops at the first clipping
// value, in file order (left before right), whose frame's area qualifies.
TSearchResult searchclipping(TWavFile& data, const TClipThresholds& t, int32_t clippingareasize, int64_t start);

// The positions (frames) that successive presses of "Search Clipping" visit,
// starting from a view at position 0 showing `width` frames: each found
// position as the search leaves it; before the next press the view is clamped
// to the last full window, and the next search starts at its last frame. Ends
// at the end of the data, when a press would not move on, or after `limit`
// positions. Empty when both levels are -1. Throws EFileError.
std::vector<int64_t> clippingareapositions(TWavFile& file, const TClippingLevels& levels, int32_t clippingareasize,
                                           int32_t width = 513, std::size_t limit = 1000);
