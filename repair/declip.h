#pragma once
// A whole file's channels declipped frame by frame (spade.h) as they stream
// by, in chunks on a pool of threads, memory flat in the file's length.
//
// Frames of N samples, a Hann window, hop N/4 (the windows then sum to 2
// everywhere, the file's ends too, as the first frame starts 3/4 of a frame
// before the file); a frame that holds no clipped sample is not solved: no
// sample it could change is clipped. A clipped sample's value is the mean of
// the windowed estimates of the four frames over it, held to its bound; every
// other sample is the input exactly.
//
// Two resolutions (TSpadeParams::shortframes): the frames of N, and frames
// of N/4 in the same way, and a clipped sample takes the mean of the two
// estimates. A frame's length trades time for frequency: a long one holds a
// sustained tone in a few partials, a short one a transient or a voice's
// changing pitch, and each errs where the other holds. Each estimate lies in
// the consistent set, which is convex, so their mean does too; and the
// square of the mean's error is at most the mean of the squares of theirs
// (convexity of the norm), less by as much as their errors differ. On the
// benchmark's material the pair gained 0.2 to 1 dB over frames of N alone,
// at a third more work (short frames cost less, and fewer hold clipping).
// A short frame more than half clipped is not solved, and the samples under
// it lean on the long frames: a long run of clipping leaves a quarter of a
// frame too few reliable samples to pin its model down (the point at which
// the solver, too, takes a frame as heavily clipped), and there the short
// estimate lost up to 0.1 dB at an input SDR of 1 dB. Each estimate is
// weighted by its window, so the weights over a sample still sum to one.
#include "audio/framesource.h"
#include "progress/progress.h"
#include "repair/spade.h"

#include <atomic>
#include <cstdint>
#include <functional>

// Where a channel clips, on the words readwide() delivers: a word clips when
// its top 16 bits are at or below `low`, or at or above `high` (the slot
// values of the levels found; beyond the 16-bit range when none).
struct TChannelClip {
  int32_t low = -32769;
  int32_t high = 32769;
  bool clips(int32_t word) const {
    const int32_t top = word >> 16;
    return top <= low || top >= high;
  }
  bool any() const { return low >= -32768 || high <= 32767; }
};

struct TDeclipStats {
  int64_t frames = 0;      // frames written
  int64_t clipped = 0;     // samples of the written channels that clip
  int64_t repaired = 0;    // of those, the ones given a new value
  int64_t solved = 0;      // frames of one channel solved
  int64_t iterations = 0;  // over all solved frames
  double peak = 0;         // the largest magnitude written, full scale 1
};

// A block of output: `frames` frames of `channels` floats, full scale 1.
using TFloatSink = std::function<void(const float* samples, std::size_t frames)>;

// Reads `source` from its start with readwide(), repairs channel c by
// clip[c] (channel 1 is ignored when `channels` is 1), and hands the result
// to `sink` in order. `threads` at least 1. Throws what the source throws,
// and ECancelled when `progress` asks to stop or `stop` is set; the sink
// then has had only a part.
struct ECancelled {};
TDeclipStats declip(TFrameSource& source, int32_t channels, const TChannelClip clip[2], const TSpadeParams& params,
                    int32_t threads, const TFloatSink& sink, TProgress& progress,
                    const std::atomic<bool>* stop = nullptr);
