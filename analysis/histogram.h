#pragma once
// The two count tables of a CD-format file and what is read off them: the
// clipping levels and the number of samples at or beyond them.
#include <array>
#include <cstdint>

constexpr int32_t histogramslots = 65536;
// Slot i counts the sample value i - 32768: slot 0 is -32768, slot 65535 is
// +32767. A data chunk holds fewer than 2^30 frames, so a count fits.
using THistogram = std::array<int32_t, histogramslots>;

inline int32_t slotvalue(int32_t slot) { return slot - 32768; }

// The two clipping levels as histogram slots, each one found or `none`. A
// sample clips when it lies at or beyond a found level: the test the counts,
// the runs, the oscilloscope's marks and its search all make.
struct TClippingLevels {
  static constexpr int32_t none = -1;
  int32_t min = none;  // slots <= min clip
  int32_t max = none;  // slots >= max clip

  bool any() const { return min != none || max != none; }
  bool clips(int32_t value) const {
    const int32_t slot = value + 32768;
    return (min != none && slot <= min) || (max != none && slot >= max);
  }
};

// Looks on each side, from about half of full scale outwards, for the first
// 16-slot bin (both channels) that stands out above its inner neighbours,
// then walks slot by slot to where the counts stop falling outwards. Gives a
// slot number on each side, or none.
TClippingLevels findclippinglevels(const THistogram& histleft, const THistogram& histright);
void findclippinglevels(const THistogram& histleft, const THistogram& histright, int32_t& clippingmin,
                        int32_t& clippingmax);

// Samples of both channels at or beyond a found level, never one counted twice.
int64_t clippedsamples(const THistogram& histleft, const THistogram& histright, const TClippingLevels& levels);
int64_t clippedsamples(const THistogram& histleft, const THistogram& histright, int32_t clippingmin,
                       int32_t clippingmax);
