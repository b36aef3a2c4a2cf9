#pragma once
// Flat tops: the longest stretch of one channel that sits at a single value
// at or beyond a clipping level. Hard clipping leaves such stretches, and
// scaling the clipped file down keeps them (equal samples stay equal); a
// loud pure tone piles its values up near its peaks too, but rarely holds
// one value for more than a sample or two.
#include "analysis/histogram.h"
#include "analysis/quietkernels.h"
#include "audio/framesource.h"
#include "progress/progress.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Consecutive equal samples per channel, fed frame by frame in order. A
// sample clips when its slot (value + 32768) is <= clippingmin or >=
// clippingmax, the test the oscilloscope marks with; a level of -1 is none.
class TClippingRuns {
public:
  explicit TClippingRuns(const TClippingLevels& levels);
  // Whole frames (4 bytes: left then right, little-endian) of `bytes`; a
  // trailing partial frame is ignored.
  void add(const unsigned char* p, std::size_t bytes);
  int64_t longest() const { return longest_; }

private:
  void walk(const unsigned char* p, std::size_t frames);

  int32_t lowslot_;   // slots <= this clip; -1 never matches
  int32_t highslot_;  // slots >= this clip; 65536 never matches
  TQuietRange quiet_;
  TQuietScan anyclipping_;
  uint32_t value_[2] = {0, 0};  // slot of the current run, per channel
  int64_t length_[2] = {0, 0};  // 0 when the last sample did not clip
  int64_t longest_ = 0;
};

// The longest run over the frames of the data chunk from `firstframe` on
// (the counting skips the leading silence; the runs cover the same
// samples). 0 when both levels are -1, without reading. Stops early, with
// the longest run so far, when `progress` asks to; reports nothing. Throws
// EFileError when the file cannot be read or is no longer a CD WAV file.
int64_t longestclippingrun(TFrameSource& source, int64_t firstframe, const TClippingLevels& levels,
                           const TProgress& progress);
int64_t longestclippingrun(const std::string& filename, int64_t firstframe, int32_t clippingmin,
                           int32_t clippingmax, const TProgress& progress);
