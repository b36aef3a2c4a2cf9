#pragma once
// Whether a file is what it claims to be: the bits its samples really use,
// how far up its content reaches, whether a higher rate was made from a
// lower one, and whether a lossy codec's transform grid, its low-pass or
// its on-and-off top band shows that it was decoded from a lossy file. Fed
// with the counting pass's frames: a mono mix of blocks of about 21.5 Hz a
// bin, every block at the start and then two neighbours in sixteen, so
// that a long file costs an eighth of its transforms; and a few loud excerpts
// for the grid search (origingrid.h), made once after the pass. Memory
// stays flat. The answer is decided in steps (originsteps.h). The blocks'
// transforms and sums run on a thread of the meter's own, in the order of
// the blocks, so that the pass waits for none of them and the sums are the
// same to the bit.
//
// The answer leans to "undecided": calling a genuine file lossy is the
// worst mistake it can make, so "lossy" needs a codec's grid standing out
// far beyond what recordings show on several excerpts, a codec's wall
// holding over most loud blocks where no lower sample rate explains it, or
// the top band switching abruptly; and "lossless" needs a file that could
// have shown those signs and did not: enough loud material, content past
// every codec's low-pass with no wall, a grid search on several excerpts,
// and no stationary floor over the treble that could hide a wall.
#include "analysis/spectrum/CooleyFFTunit.h"
#include "analysis/framelistener.h"
#include "analysis/origin/origingrid.h"
#include "analysis/origin/originkernels.h"
#include "analysis/origin/originnames.h"
#include "analysis/origin/originsteps.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TOrigin {
  // Significant bits of the samples as stored; none for digital silence.
  std::optional<int32_t> bitsused;
  // The highest frequency of the long-term spectrum above its floor; none
  // when no block had sound.
  std::optional<int32_t> bandwidthhz;
  // The lower standard rate the file was made at: for a file above 48 kHz,
  // where its spectrum and floor step down (44100, 48000, 88200); for any
  // file not read lossy, where its content ends in a resampler's wall
  // (16000, 22050, 32000, 44100, 48000).
  std::optional<int32_t> upsampledfromhz;
  TOriginAnswer origin = TOriginAnswer::undecided;
  std::optional<TCodec> codec;  // when the evidence names one
  std::string evidence;         // what the answer rests on, for a person to check
  // Where the named codec's encoder set its low-pass by its bitrate.
  std::optional<TBitrateClass> bitrateclass;
};

class TOriginMeter : public TFrameListener {
public:
  // `bits`: bits per sample stored in the file; `frames`: the frames the
  // source announces (-1 when not known), which tells which excerpts will
  // be searched, so that their first look can be made as they come.
  // Without `ahead`, the blocks are analysed in the pass, as where no
  // thread can be had.
  TOriginMeter(int32_t samplerate, int32_t bits, int64_t frames = -1, bool ahead = true);
  // Waits for the thread; blocks not yet analysed are dropped.
  ~TOriginMeter() override;
  TOriginMeter(const TOriginMeter&) = delete;
  TOriginMeter& operator=(const TOriginMeter&) = delete;

  void add(const unsigned char* frames, std::size_t count) override;
  // `lowbits`: the source's lowbits() after the pass.
  TOrigin finish(uint16_t lowbits) const;

  // Per-bin level below which a bin holds no content, dB re a full-scale
  // sine: some 24 dB above the rounding noise of 16-bit samples.
  static constexpr double contentdb = origincontentdb;
  // The bits used, from the OR of every 16-bit sample delivered and the OR
  // of the bits narrowing dropped below them.
  static std::optional<int32_t> bitsused(uint16_t samples, uint16_t lowbits);
  // What the pass gathered, for the steps of originsteps.h.
  const TOriginSums& sums() const {
    settle();
    return sums_;
  }

private:
  // A block with sound, mixed to mono: where it lies in the file and the
  // sum of its squares, which the pass needs at once (blocks with sound
  // decide which blocks are transformed).
  struct TBlock {
    std::vector<float> mono;
    int64_t index = 0;
    double sumsquares = 0;
  };
  // The sum of squares, and the block handed over where it has sound.
  void soundcheck(TBlock& b);
  void analyse(TBlock& b);
  void takeexcerpt();
  void judgetopband(const std::vector<float>& power, double content, int64_t block);
  bool transformed(int64_t block) const;
  // The slot the pass mixes the next transformed block into, waiting for
  // one while every slot is handed over.
  TBlock& freeslot();
  void handover(TBlock& b);
  void analyseahead();
  // Returns once every block handed over is analysed.
  void settle() const;

  int32_t bits_;
  TOrValues orvalues_;  // at the processor's level
  int64_t blocks_;  // announced, or -1
  std::vector<float> window_, re_, im_;
  std::vector<double> bandmean_;
  TOriginSums sums_;
  int32_t filled_ = 0;
  int64_t blockindex_ = 0;
  uint16_t samples_ = 0;
  // The previous transformed block's bands around 16 kHz, for the switching.
  int64_t previousblock_ = -2;
  double previousmid_ = 0, previoushigh_ = 0;
  std::unique_ptr<TCooleyFFT> fft_;
  std::size_t firstspreadband_ = 0;
  // Loud stretches for the transform-grid search (44.1 and 48 kHz only):
  // three blocks from `nextexcerpt_` on, mixed as L + R.
  std::vector<float> capture_;
  int64_t nextexcerpt_ = 4;
  std::unique_ptr<TCodecGrid> grid_;  // searched in finish(), which leaves the figures alone
  // The blocks handed to the thread, a ring: slot i % slots holds block i
  // of those handed over. The pass wakes the thread only once half the ring
  // waits: a wake-up per block cost more than the transforms it moved, on
  // a long file.
  static constexpr int64_t ringframes = 131072;
  int64_t slots_ = 0, wakeafter_ = 0;
  std::vector<TBlock> ring_;
  int64_t handed_ = 0;  // moved by the pass alone, under the lock
  std::atomic<int64_t> analysed_{0};  // moved by the thread alone, under the lock
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool flush_ = false;
  bool stop_ = false, threadwaits_ = false;
  mutable bool passwaits_ = false;
  std::thread ahead_;  // none where no thread could be had: blocks are analysed in the pass
};
