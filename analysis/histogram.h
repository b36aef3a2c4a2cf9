#pragma once
// The two count tables of a CD-format file and what is read off them: the
// clipping levels and the number of samples at or beyond them.
#include <array>
#include <cstdint>

constexpr int32_t histogramslots = 65536;
// Slot i counts the sample value i - 32768: slot 0 is -32768, slot 65535 is
// +32767. A data chunk holds fewer than 2^30 frames, so a count fits.
using THistogram = std::array<int32_t, histogramslots>;

// A clipping level that was not found.
constexpr int32_t noclippinglevel = -1;

inline int32_t slotvalue(int32_t slot) { return slot - 32768; }

// Looks on each side, from about half of full scale outwards, for the first
// 16-slot bin (both channels) that stands out above its inner neighbours,
// then walks slot by slot to where the counts stop falling outwards. Gives a
// slot number on each side, or noclippinglevel.
void findclippinglevels(const THistogram& histleft, const THistogram& histright, int32_t& clippingmin,
                        int32_t& clippingmax);

// Samples of both channels at or beyond a found level: slot <= clippingmin or
// slot >= clippingmax, the same test the oscilloscope marks with.
int64_t clippedsamples(const THistogram& histleft, const THistogram& histright, int32_t clippingmin,
                       int32_t clippingmax);
