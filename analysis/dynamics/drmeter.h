#pragma once
// The dynamic range value the community of remaster collectors quotes per
// track and album, computed the way their offline meter does: per channel,
// blocks of 3 seconds, each block's peak and its RMS as sqrt(2 x mean
// square) (so a full-scale sine reads 0 dB); the loudest 20 % of the blocks
// by RMS (at least one) give a quadratic mean; the channel's value is the
// second-highest block peak over that mean, in dB; the track's the mean of
// its channels, rounded. A sine reads 0, a full-scale square wave -3.
// Arithmetic in double precision, fed with the counting's notes of the
// stretches (TFrameNotes), whatever the source: the stretches' extremes
// depend on where a stretch ends, and only the notes cut the stream into
// stretches the same way however a decoder hands its frames over.
#include "analysis/counting/framenotes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct TDynamicRange {
  // The rounded value (ties to even); none when no channel has sound.
  std::optional<int32_t> dr;
  std::optional<double> exact;       // the mean over channels before rounding
  std::optional<double> peakdbfs;    // the largest block peak, dBFS
  std::optional<double> rmsdbfs;     // the mean block RMS, averaged over channels, dBFS
  int64_t blocks = 0;                // blocks per channel, the last shorter one included
};

class TDrMeter : public TStretchListener {
public:
  // 3 s rounded up to whole multiples of 960 frames: 132480 at 44.1 kHz,
  // as the meter's blocks are. A multiple of stretchframes, so that the
  // counting's notes can hand the meter whole stretches.
  static int64_t blockframes(int32_t samplerate);

  // The track's value from the mean over its channels: to the nearest
  // integer, a tie to the even one.
  static int32_t rounded(double exact);

  explicit TDrMeter(int32_t samplerate);
  // From the counting's notes (TFrameNotes): the sums of the next
  // `frames` frames, never across a block's edge, which stretches never are.
  void addstretch(const TStretchSums& s, int64_t frames) override;
  void addstretches(const TStretchSums* s, std::size_t count) override;
  // The figures of everything added so far; more may follow.
  TDynamicRange finish() const;
  // Per 960-frame stretch (stretchframes, from the first counted frame) and
  // channel, the magnitudes of its largest and of its smallest sample,
  // counted by magnitude (slot = |value|, 0 to 32768): what the limiting
  // shape reads the loudest moments off. Kept by magnitude as they come,
  // since that shape takes both signs together: half the table a value
  // table would be, where every stretch's four increments land.
  const std::vector<uint32_t>& stretchpeaks() const { return peaks_; }
  static constexpr std::size_t peakslots = 32769;

private:
  struct TBlock {
    double peak[2];  // the largest magnitude over full scale
    double rms[2];   // sqrt(2 x mean square), relative to full scale
  };
  void take(const TStretchSums& s, int64_t frames);
  TBlock openblock() const;  // the figures of the open block, so far
  void closeblock();

  int64_t blockframes_;
  int64_t inblock_ = 0;         // frames of the open block
  int64_t sumsquares_[2] = {};  // of the open block, in sample units squared
  int32_t peak_[2] = {};        // of the open block, in sample units
  std::vector<TBlock> blocks_;  // closed blocks
  std::vector<uint32_t> peaks_;
};
