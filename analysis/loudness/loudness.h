#pragma once
// Loudness and true peak of a CD-layout stereo stream, measured in one pass
// as the frames go by: K-weighted loudness gated in 400 ms blocks (the
// integrated figure) and 3 s blocks (the loudness range), the largest sample,
// and the largest value of the signal four times oversampled, which shows
// the peaks a converter or a lossy encoder produces between the samples.
//
// Past the first seconds the peaks are measured on a thread of their own,
// beside the K-weighting: the two share nothing, and each costs more than
// the counting pass the meter rides on. Either way the figures are the same
// to the bit.
//
// Memory stays the same whatever the length of the stream: block loudness
// is kept in histograms of 0.01 LU bins (and the 400 ms blocks in 0.001 LU
// bins for albums), each with the count and the summed
// energy of its blocks, not block by block.
#include "analysis/framelistener.h"
#include "analysis/simdtraits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The blocks of a measurement above the absolute gate, in bins of
// 1/binsperlu LU, only the bins that hold blocks: enough to gate several
// measurements together as one programme (the tracks of an album), with
// memory bounded whatever their length. The 400 ms blocks are kept in bins
// of 0.001 LU, since the album's relative gate can fall among one track's
// blocks (a steady tone, a flat master) and a whole bin is then in or out;
// the 3 s blocks of the loudness range in bins of 0.1 LU.
struct TLoudnessBins {
  static constexpr int32_t momentaryperlu = 1000, shorttermperlu = 10;
  int32_t binsperlu = shorttermperlu;
  std::vector<int32_t> bins;        // ascending; bin b starts at -70 + b / binsperlu LUFS
  std::vector<uint32_t> counts;     // blocks in each
  std::vector<double> meansquares;  // their summed mean squares (K-weighted, channels summed)
  // Adds another measurement's blocks, in bins of the same size.
  void add(const TLoudnessBins& other);
  bool empty() const { return counts.empty(); }
};

// Integrated loudness (gated at -10 LU relative) and loudness range (gated
// at -20 LU, 10th to 95th percentile) of momentary and short-term blocks
// gated together: as TLoudnessMeter gives them, to the bins' size.
std::optional<double> gatedloudness(const TLoudnessBins& momentary);
double loudnessrange(const TLoudnessBins& shortterm);

struct TLoudness {
  // Gated loudness of the whole stream in LUFS; none when no 400 ms block
  // is above the absolute gate of -70 LUFS (silence, or shorter than 400 ms).
  std::optional<double> integratedlufs;
  // Loudness range in LU: the spread between the 10th and the 95th
  // percentile of the gated 3 s loudness; 0 when fewer than two 3 s blocks
  // pass the gates (shorter than 3 s, silence, or one steady level).
  double loudnessrangelu = 0;
  // The largest sample magnitude over 32768, in dB; -infinity for silence.
  double samplepeakdbfs = 0;
  // The largest magnitude of the four times oversampled signal over 32768,
  // in dB; never below samplepeakdbfs; -infinity for silence. The points
  // within about 12 samples of either end are left out: the interpolation
  // there would need samples from before or after the stream.
  double truepeakdbtp = 0;
  int32_t samplepeak = 0;  // the largest sample magnitude, 0 to 32768
  double truepeak = 0;     // the oversampled magnitude, in sample units
  // Separate stretches of the oversampled signal above 0 dBTP (both
  // channels together: a point is over when either channel is), and the
  // time of the first point over in seconds (none when there is no over).
  // A sample is never over (16-bit samples end at full scale), so two
  // overshoots on either side of a sample count as two stretches.
  int64_t truepeakovers = 0;
  std::optional<double> firsttruepeakover;
  // The times of the first points of the first `maxtruepeakoverstarts`
  // stretches, in seconds and in order; the first is firsttruepeakover. A
  // clipped master can be over hundreds of thousands of times: the later
  // ones are only counted, so that memory stays flat in the stream's length.
  static constexpr std::size_t maxtruepeakoverstarts = 1000;
  std::vector<double> truepeakoverstarts;
  int64_t frames = 0;  // frames measured
  // The 400 ms and 3 s blocks, for measuring several files as one.
  TLoudnessBins momentaryblocks;
  TLoudnessBins shorttermblocks;
};

// A listener on the counting pass (TListenedSource): it must see the stream
// from its first frame, and the counting skips the leading silence.
class TLoudnessMeter : public TFrameListener {
public:
  static constexpr int32_t minsamplerate = 8000;
  static constexpr int32_t maxsamplerate = 384000;

  // Throws std::invalid_argument for a rate outside 8000 to 384000 Hz. The
  // kernel of bestlevel() is in use.
  explicit TLoudnessMeter(int32_t samplerate);
  ~TLoudnessMeter() override;
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  // nframes frames of 4 bytes: little-endian signed 16-bit left, then right.
  // Blocks of any size, the stream in order; the meter keeps what it needs.
  void add(const unsigned char* frames, std::size_t nframes) override;
  // The figures of everything added so far, once the meter's threads have
  // measured it. The meter is unchanged: more frames may follow and
  // finish() be asked again.
  TLoudness finish() const;

  int32_t samplerate() const;
  // Whether the meter may measure on threads of its own past the first
  // seconds (the default); a caller that keeps every processor busy already
  // may say no. The figures are the same either way.
  void usethreads(bool on);
  // The kernel of a level (supportedlevels()); each gives the same bits.
  // Throws std::invalid_argument for a level this processor cannot run.
  void uselevel(TSimdLevel level);
  TSimdLevel level() const;

  // The filter coefficients in use, for the curious and the tests:
  // {b0, b1, b2, a1, a2} of the K-weighting shelf and of the high-pass.
  struct TBiquad {
    double b0, b1, b2, a1, a2;
  };
  static TBiquad shelf(int32_t samplerate);
  static TBiquad highpass(int32_t samplerate);

  struct TState;

private:
  std::unique_ptr<TState> s_;
};
