#pragma once
// Flat tops: the longest stretch of one channel that sits at a single value
// at or beyond a clipping level. Hard clipping leaves such stretches, and
// scaling the clipped file down keeps them (equal samples stay equal); a
// loud pure tone piles its values up near its peaks too, but rarely holds
// one value for more than a sample or two.
#include "analysis/counting/histogram.h"
#include "analysis/counting/quietkernels.h"
#include "audio/framesource.h"
#include "progress/progress.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Consecutive equal samples per channel, fed frame by frame in order. A
// sample counts when it clips at the levels (TClippingLevels::clips(), the
// test the oscilloscope marks with).
class TClippingRuns {
public:
  explicit TClippingRuns(const TClippingLevels& levels);
  // Whole frames (4 bytes: left then right, little-endian) of `bytes`; a
  // trailing partial frame is ignored.
  void add(const unsigned char* p, std::size_t bytes);
  int64_t longest() const { return longest_; }

private:
  // Walks frames sample by sample up to the first wholly quiet one (not
  // walked); the frames walked.
  std::size_t walk(const unsigned char* p, std::size_t frames);
  // Frames from p on, up to `frames`, before the first that holds a
  // clipping value.
  std::size_t quietframes(const unsigned char* p, std::size_t frames) const;

  TQuietRange quiet_;  // the samples that do not clip, for the scan and the walk
  TQuietScan anyclipping_;
  uint16_t value_[2] = {0, 0};  // raw bits of the current run's sample, per channel
  int64_t length_[2] = {0, 0};  // 0 when the last sample did not clip
  int64_t longest_ = 0;
};

// The longest run over the frames of the data chunk from `firstframe` on
// (the counting skips the leading silence; the runs cover the same
// samples). 0 when neither level is found, without reading. Stops early, with
// the longest run so far, when `progress` asks to; reports nothing. Throws
// EFileError when the file cannot be read or is no longer a CD WAV file.
int64_t longestclippingrun(TFrameSource& source, int64_t firstframe, const TClippingLevels& levels,
                           const TProgress& progress);
int64_t longestclippingrun(const std::string& filename, int64_t firstframe, int32_t clippingmin,
                           int32_t clippingmax, const TProgress& progress);
