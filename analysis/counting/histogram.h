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

// No level lies closer to 0 than this: the search starts from the bins just
// beyond half of full scale and only walks outwards from them, so a value
// that clips at any levels is <= -levelfloor or >= levelfloor.
constexpr int32_t levelfloor = 16768;

// The two clipping levels as histogram slots, each one found or `none`. A
// sample clips when it lies at or beyond a found level. This type is the one
// statement of that test: the counts, the runs, the oscilloscope's marks and
// its search all take their bounds from it.
struct TClippingLevels {
  static constexpr int32_t none = -1;
  int32_t min = none;  // slots <= min clip
  int32_t max = none;  // slots >= max clip

  bool any() const { return min != none || max != none; }

  // The levels as sample values, the bounds a comparison of samples (the
  // vector scans too) uses: values <= lowerthreshold() and values >=
  // upperthreshold() clip. A level that is none gives a bound just past the
  // 16-bit range that no sample reaches; a level beyond the slots is cut to
  // those bounds, which keeps its meaning for every 16-bit sample.
  int32_t lowerthreshold() const { return min == none ? -32769 : slotthreshold(min); }
  int32_t upperthreshold() const { return max == none ? 32769 : slotthreshold(max); }

  bool clips(int16_t sample) const { return sample <= lowerthreshold() || sample >= upperthreshold(); }

  // In 64 bits: a level far outside the slots must not overflow.
  static int32_t slotthreshold(int32_t slot) {
    const int64_t value = static_cast<int64_t>(slot) - 32768;
    return static_cast<int32_t>(value < -32769 ? -32769 : value > 32769 ? 32769 : value);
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
