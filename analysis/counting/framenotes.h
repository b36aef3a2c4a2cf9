#pragma once
// What the counting pass notes of every stretch of 960 frames from the very
// first frame on (the leading silence the counting skips included: its right
// channel may sound): the smallest and the largest sample. The levels are
// known only once the counting has ended; with these notes, the clipping
// search then reads only the stretches that can hold a sample at or beyond
// them, and the flat-top runs (TFlatTops) look only at the stretches that
// reach as far as the innermost level can lie.
//
// 960 frames divide the DR meter's blocks at every rate (TDrMeter::
// blockframes), so the same kernel, with the sums of squares switched on,
// hands that meter its figures in the same look at the frames.
#include "analysis/counting/flattops.h"
#include "analysis/framelistener.h"
#include "analysis/counting/histogram.h"
#include "analysis/simdtraits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t stretchframes = 960;

// The extremes of each channel over some frames, in sample units, and the
// sums of squares when the kernel was asked for them: exact, 960 squares
// of at most 2^30 need 40 bits. Nothing added yet: low above high.
struct TStretchSums {
  int32_t low[2] = {32767, 32767};
  int32_t high[2] = {-32768, -32768};
  uint64_t squares[2] = {0, 0};
};

// Adds `n` frames (4 bytes: little-endian signed 16-bit left, then right) to
// `s`. Every kernel gives the scalar kernel's sums.
using TStretchKernel = void (*)(const unsigned char* frames, std::size_t n, TStretchSums& s);

// The smallest and the largest sample, over both channels, of each of
// `stretches` whole stretches from `frames` on: what the notes keep. One
// call for many stretches, since the folding of a stretch's lanes costs a
// good part of looking at them.
using TExtremesKernel = void (*)(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high);

// The sums, squares included, of each of `stretches` whole stretches from
// `frames` on: what the DR meter takes, the folding done once a stretch.
using TStretchesKernel = void (*)(const unsigned char* frames, std::size_t stretches, TStretchSums* sums);

// A level's kernels: the sums without and with the squares, whole
// stretches, their extremes.
struct TStretchKernels {
  TStretchKernel sums, squaresums;
  TStretchesKernel stretches;
  TExtremesKernel extremes;
};

// The kernels at a level of supportedlevels(); the sums with or without the
// squares. The avx512 level runs the AVX2 bodies where the processor lacks
// AVX-512BW (avx512hasbytesandwords()): 16-bit lanes on 512-bit registers
// need it.
TStretchKernel stretchkernel(TSimdLevel level, bool squares);
TStretchesKernel stretcheskernel(TSimdLevel level);
TExtremesKernel extremeskernel(TSimdLevel level);
// The kernels at bestlevel().
TStretchKernel stretchkernel(bool squares);
TStretchesKernel stretcheskernel();
TExtremesKernel extremeskernel();

// Hears the sums of the stream's stretches, in order: each call the next
// `frames` frames (stretchframes, fewer only for the last), squares included.
class TStretchListener {
public:
  virtual ~TStretchListener() = default;
  virtual void addstretch(const TStretchSums& s, int64_t frames) = 0;
  // `count` whole stretches in a row: one call a batch rather than one a
  // stretch, where a meter's own loop over them costs less than the calls.
  virtual void addstretches(const TStretchSums* s, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
      addstretch(s[k], stretchframes);
  }
};

class TFrameNotes : public TFrameListener {
public:
  // `sums`, when given, hears every stretch with its squares (the DR
  // meter); `tops`, when given, every frame, told which stretches lie
  // within ±levelfloor. Both must outlive the notes.
  explicit TFrameNotes(TStretchListener* sums = nullptr, TFlatTops* tops = nullptr);
  void add(const unsigned char* frames, std::size_t count) override;
  // Notes a last, shorter stretch and hands it on: call once, after the
  // pass.
  void finish();

  // Frames noted so far; beyond them nothing is known, and anything may clip.
  int64_t noted() const { return noted_; }
  // The first frame at or after `frame` that can hold a sample at or beyond
  // `levels`: the start of the first such stretch (or `frame` itself inside
  // one), or the end of the noted frames when none is left before it.
  int64_t clippingfrom(int64_t frame, const TClippingLevels& levels) const;

private:
  bool canclip(std::size_t stretch, const TClippingLevels& levels) const {
    return low_[stretch] <= levels.lowerthreshold() || high_[stretch] >= levels.upperthreshold();
  }
  void close();
  // Hands whole stretches, just noted from `at` on, to `tops`.
  void tellflattops(const unsigned char* frames, std::size_t at, std::size_t stretches);

  TStretchListener* sums_;
  TFlatTops* tops_;
  TStretchKernel kernel_;
  TStretchesKernel stretches_;
  TExtremesKernel extremes_;
  std::array<TStretchSums, 64> batch_;  // whole stretches' sums on their way to `sums`
  TStretchSums open_;        // of the stretch being filled
  int64_t inopen_ = 0;       // its frames
  int64_t noted_ = 0;
  std::vector<int16_t> low_, high_;  // per stretch, over both channels
};
