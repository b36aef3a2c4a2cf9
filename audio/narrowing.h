#pragma once
// The one way a sample becomes the 16 bits every pass reads, for every
// source that converts (the WAV reader for PCM other than CD format, the
// decoder): a wider sample becomes its top 16 bits, rounding towards minus
// infinity; an 8-bit unsigned sample is centred and shifted left 8; a
// 16-bit one stays as it is.
//
// What narrowing drops is remembered in one figure: the OR of the bits below
// the top 16 of every sample narrowed so far. A 24-bit file made by padding
// a 16-bit one leaves it 0; a genuine one sets bits in it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// One CD-layout frame: the two samples little-endian, left first.
inline void putframe(unsigned char* p, int16_t l, int16_t r) {
  const auto ul = static_cast<uint16_t>(l);
  const auto ur = static_cast<uint16_t>(r);
  p[0] = static_cast<unsigned char>(ul & 0xFF);
  p[1] = static_cast<unsigned char>(ul >> 8);
  p[2] = static_cast<unsigned char>(ur & 0xFF);
  p[3] = static_cast<unsigned char>(ur >> 8);
}

class TNarrowing {
public:
  // The samples one at a time, the dropped bits ORed into `low`. A loop
  // keeps `low` in a local and hands it over with keep() when done: a
  // member would be stored again after every byte the loop writes, as a
  // byte store may alias it.
  //
  // A sample in the top bits of a 32-bit word: a 24- or 32-bit sample as
  // FFmpeg's 32-bit formats hold it, or as fromle() places one. >> on a
  // negative value shifts arithmetically (rounding towards minus infinity)
  // with every compiler this builds with, and is defined so from C++20 on.
  static int16_t fromtop32(int32_t v, uint16_t& low) {
    low |= static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
    return static_cast<int16_t>(v >> 16);
  }
  // A floating-point sample of full scale 1: x * 32768 rounded towards
  // minus infinity, as a wider integer sample keeps its top 16 bits, and
  // held within the 16-bit range; a NaN is taken as 0.
  static int16_t fromunit(double x) {
    if (!(x == x))
      return 0;
    return static_cast<int16_t>(std::clamp(std::floor(x * 32768.0), -32768.0, 32767.0));
  }
  // Unsigned 8-bit: 128 is silence.
  static int16_t fromu8(uint8_t v) { return static_cast<int16_t>((static_cast<int32_t>(v) - 128) * 256); }
  static int16_t froms16(int16_t v) { return v; }
  // A little-endian sample of Width bytes: 1 (unsigned), 2, 3 or 4 (signed).
  // The width is a template argument so that a loop over a file's samples
  // carries no test of it per sample.
  template <int Width>
  static int16_t fromle(const unsigned char* p, uint16_t& low) {
    static_assert(Width >= 1 && Width <= 4);
    if constexpr (Width == 1)
      return fromu8(p[0]);
    else if constexpr (Width == 2)
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    else if constexpr (Width == 3)
      return fromtop32(static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                            (static_cast<uint32_t>(p[2]) << 24)),
                       low);
    else
      return fromtop32(static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24)),
                       low);
  }
  void keep(uint16_t low) { lowbits_ |= low; }

  // `count` frames of one or two channels of Width-byte samples from `in`
  // to CD layout at `out`; mono becomes two equal channels.
  template <int Width>
  void frames(const unsigned char* in, std::size_t count, bool stereo, unsigned char* out) {
    const std::size_t step = stereo ? 2 * Width : Width;
    uint16_t low = 0;
    for (std::size_t i = 0; i < count; ++i, in += step, out += 4) {
      const int16_t l = fromle<Width>(in, low);
      const int16_t r = stereo ? fromle<Width>(in + Width, low) : l;
      putframe(out, l, r);
    }
    keep(low);
  }

  // The OR of the 16 bits below the top 16 of every sample narrowed so far,
  // as they lie in a 32-bit word: a 24-bit sample's low byte lands in bits
  // 8 to 15. 0 for 8- and 16-bit samples, which lose nothing.
  uint16_t lowbits() const { return lowbits_; }

private:
  uint16_t lowbits_ = 0;
};
