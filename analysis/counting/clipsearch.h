#pragma once
// The search for dense clipping, without widgets: the oscilloscope's "Search
// Clipping" button and the batch scanner run the same code.
#include "analysis/counting/framenotes.h"
#include "analysis/counting/histogram.h"
#include "audio/wavfile.h"

#include <cstddef>
#include <functional>
#include <cstdint>
#include <vector>

// 0 <= position <= max(0, framecount - width): a position past either end
// shows the nearest full window, never an error.
int64_t clampposition(int64_t position, int64_t framecount, int32_t width);

constexpr int32_t searchblockframes = 512;  // 2048 bytes, both channels
constexpr int32_t clipareaframes = 64;      // 256 bytes, both channels

// True when the 64 frames from `frame` on (fewer at the end of the data) hold
// more than `clippingareasize` clipping values, both channels counted. The
// area starts with the frame itself, so its own value always counts.
bool isclippingarea(TFrameView& data, const TClippingLevels& levels, int32_t clippingareasize, int64_t frame);

struct TSearchResult {
  bool found = false;
  // The frame of the first clipping value whose area qualifies; when nothing
  // qualified, 512 frames past the start of the last block read.
  int64_t position = 0;
};

// Reads 512-frame blocks from frame `start` on and stops at the first clipping
// value, in file order (left before right), whose frame's area qualifies.
// With neither level found nothing clips, and the search runs to the end.
// Blocks that the counting's `notes` show to hold no clipping value are
// passed over unread; the result is the same.
TSearchResult searchclipping(TFrameView& data, const TClippingLevels& levels, int32_t clippingareasize,
                             int64_t start, const TFrameNotes* notes = nullptr);

// The positions (frames) that successive presses of "Search Clipping" visit,
// starting from a view at position 0 showing `width` frames: each found
// position as the search leaves it; before the next press the view is clamped
// to the last full window, and the next search starts at its last frame. Ends
// at the end of the data, when a press would not move on, or after `limit`
// positions. Empty when neither level is found. Throws EFileError.
constexpr int32_t searchviewwidth = 513;      // the oscilloscope's first view
constexpr std::size_t searchpresslimit = 1000;
std::vector<int64_t> clippingareapositions(TFrameView& file, const TClippingLevels& levels, int32_t clippingareasize,
                                           int32_t width = searchviewwidth, std::size_t limit = searchpresslimit,
                                           const TFrameNotes* notes = nullptr);

// A source read once from its first frame on, seen through a window that
// slides forward: the search asks only for positions at or after the last
// one, so a decoded file needs no second copy on disk or in memory. Frames
// read pass through `onread` as well (the flat-top runs of the same pass).
class TForwardView : public TFrameView {
public:
  TForwardView(TFrameSource& source, int64_t frames, std::size_t windowbytes = 1 << 20);
  const unsigned char* view(int64_t pos, std::size_t n, std::size_t& got) override;
  std::size_t buffered(int64_t pos) const override;
  int64_t viewframes() const override { return frames_; }
  // Reads the rest of the source, so that `onread` sees every frame.
  void drain();
  std::function<void(const unsigned char*, std::size_t)> onread;

private:
  // Keeps the bytes from `pos` on and reads until the window reaches `end`
  // or the source ends.
  void slide(int64_t pos, int64_t end);

  TFrameSource& source_;
  int64_t frames_;
  std::vector<unsigned char> window_;
  int64_t windowstart_ = 0;  // byte of the data held in window_[0]
  std::size_t held_ = 0;
  bool ended_ = false;
};
