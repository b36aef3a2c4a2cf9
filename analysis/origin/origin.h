#pragma once
// Whether a file is what it claims to be: the bits its samples really use,
// how far up its content reaches, whether a higher rate was made from a
// lower one, and whether a lossy codec's transform grid, its low-pass or
// its on-and-off top band shows that it was decoded from a lossy file. Fed
// with the counting pass's frames: a mono mix of blocks of about 21.5 Hz a
// bin, every block at the start and then one in eight, so that a long file
// costs an eighth of its transforms; and a few loud excerpts for the grid
// search (origingrid.h), made once after the pass. Memory stays flat.
//
// The answer leans to "undecided": calling a genuine file lossy is the
// worst mistake it can make, so "lossy" needs a codec's grid standing out
// far beyond what recordings show, a codec's wall holding over most loud
// blocks, or the top band switching; and "lossless" needs content reaching
// past every codec's low-pass with no grid found.
#include "analysis/spectrum/CooleyFFTunit.h"
#include "analysis/framelistener.h"
#include "analysis/origin/origingrid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TOrigin {
  // Significant bits of the samples as stored; none for digital silence.
  std::optional<int32_t> bitsused;
  // The highest frequency of the long-term spectrum above its floor; none
  // when no block had sound.
  std::optional<int32_t> bandwidthhz;
  // The standard rate (44100, 48000, 88200) whose Nyquist frequency the
  // content of a file above 48 kHz stops at with a wall.
  std::optional<int32_t> upsampledfromhz;
  std::string origin = "undecided";  // "lossless", "lossy" or "undecided"
  std::optional<std::string> codec;  // "mp3", "aac", "vorbis", "opus" when told
  std::string evidence;              // what the answer rests on, for a person to check
};

class TOriginMeter : public TFrameListener {
public:
  // `bits`: bits per sample stored in the file.
  TOriginMeter(int32_t samplerate, int32_t bits);

  void add(const unsigned char* frames, std::size_t count) override;
  // `lowbits`: the source's lowbits() after the pass.
  TOrigin finish(uint16_t lowbits) const;

  // Per-bin level below which a bin holds no content, dB re a full-scale
  // sine: some 24 dB above the rounding noise of 16-bit samples.
  static constexpr double contentdb = -112.0;
  // The bits used, from the OR of every 16-bit sample delivered and the OR
  // of the bits narrowing dropped below them.
  static std::optional<int32_t> bitsused(uint16_t samples, uint16_t lowbits);

private:
  void analyse();
  void takeexcerpt();

  int32_t rate_;
  int32_t bits_;
  int32_t n_;
  std::vector<float> window_, mono_, re_, im_;
  std::vector<double> loudsum_, anysum_;  // power per bin over loud blocks, over blocks with sound
  int32_t filled_ = 0;
  int64_t blockindex_ = 0;
  int64_t loudblocks_ = 0, soundblocks_ = 0;
  uint16_t samples_ = 0;
  // Loud blocks by their highest bin above the content level, and by the
  // state of their band above 16 kHz where the band below it sounds.
  std::vector<int64_t> cutoffs_;
  int64_t topon_ = 0, topoff_ = 0;
  std::unique_ptr<TCooleyFFT> fft_;
  // Loud stretches for the transform-grid search (44.1 and 48 kHz only):
  // three blocks from `nextexcerpt_` on, mixed as L + R.
  std::vector<float> capture_;
  int64_t nextexcerpt_ = 4;
  std::unique_ptr<TCodecGrid> grid_;  // searched in finish(), which leaves the figures alone
};
