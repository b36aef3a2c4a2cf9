// The whole-file mean and maximum power spectrum.
#include "analysis/spectrum/CooleyFFTunit.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "analysis/spectrum/spectrumkernels.h"
#include "audio/wavfile.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using clipscope::pi;

class TPowerToDb {
public:
  explicit TPowerToDb(int32_t n)
      : floor_(static_cast<float>(spectrumfloorpower(n))),
        logreference_(static_cast<float>(std::log10(spectrumreferencepower()))) {}
  float operator()(float x) const {
    const float y = x > floor_ ? x : floor_;
    return static_cast<float>(10.0L * (std::log10(static_cast<long double>(y)) - logreference_));
  }

private:
  float floor_;
  float logreference_;  // held in single precision
};

// The first half of the sin^2 window at half-integer points, mirrored to the
// full block: weight n and weight N - 1 - n are the same float.
std::vector<float> sinsquaredwindow(int32_t n) {
  std::vector<float> w(static_cast<std::size_t>(n));
  double a = static_cast<double>((pi / n) * 0.5L);
  const double d = static_cast<double>(pi / n);
  for (int32_t i = 0; i < n / 2; ++i) {
    const long double s = std::sin(static_cast<long double>(a));
    w[i] = static_cast<float>(s * s);
    w[n - 1 - i] = w[i];
    a = a + d;
  }
  return w;
}

// The running sums of one calculation, one entry per bin: the first
// listener of the block pass.
class TSpectrumSums : public TBlockListener {
public:
  TSpectrumSums(int32_t n, float* mean, float* max)
      : n_(n), bins_(n / 2 + 1), fft_(n), kernels_(spectrumkernels(fft_.level())),
        window_(sinsquaredwindow(n)), left_(n), right_(n), re_(bins_), im_(bins_), mean_(mean), max_(max) {
    std::fill(mean_, mean_ + bins_, 0.0f);
    std::fill(max_, max_ + bins_, 0.0f);
  }

  // frames: N stereo frames of little-endian 16-bit samples.
  void addblock(const unsigned char* frames, int32_t) override {
    kernels_.windowframes(frames, window_.data(), left_.data(), right_.data(), n_);
    addspectrum(left_.data());
    addspectrum(right_.data());
  }

private:
  // A sum of two floats taken in extended precision and rounded back to
  // single is the single-precision sum (64 bits hold more than twice 24 plus
  // two, so the double rounding never differs): the mean adds in single.
  void addspectrum(const float* block) {
    fft_.transform(block, re_.data(), im_.data());
    kernels_.addpower(re_.data(), im_.data(), mean_, max_, bins_);
  }

  int32_t n_;
  int32_t bins_;
  TCooleyFFT fft_;
  const TSpectrumKernels& kernels_;
  std::vector<float> window_;
  std::vector<float> left_, right_, re_, im_;
  float* mean_;
  float* max_;
};

// The data as a stream of blocks of N frames that start every N/2 frames:
// each step keeps the second half of the last block and reads the next half.
// Bytes past the end of the data read as zero samples.
class TBlockReader {
public:
  TBlockReader(TFrameSource& source, int32_t n)
      : source_(source), half_(2 * static_cast<std::size_t>(n)), block_(2 * half_, 0) {}

  // Slides by half a block; the block then starts where the last one's
  // second half did. The bytes read.
  std::size_t next() {
    std::memcpy(block_.data(), block_.data() + half_, half_);
    std::size_t got = 0;
    while (got < half_) {
      const std::size_t more = source_.read(block_.data() + half_ + got, half_ - got);
      if (more == 0)
        break;
      got += more;
    }
    // 16-bit values from (bytes read) div 2 on are zero: an odd last byte is dropped.
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(half_ + got / 2 * 2), block_.end(), 0);
    return got;
  }
  const unsigned char* frames() const { return block_.data(); }

private:
  TFrameSource& source_;
  std::size_t half_;  // bytes in half a block: 2N
  std::vector<unsigned char> block_;
};

} // namespace

float spectrumfloordb(int32_t n) { return TPowerToDb(n)(0.0f); }

long double spectrumreferencepower() {
  const long double fullscale = 32767.0L * spectrumfftsize;
  return fullscale * fullscale / (3.0L * pi);
}

// Powers at or below this count as this: no dB value lies below the floor.
long double spectrumfloorpower(int32_t n) { return (524288.0L / (3.0L * pi)) / (n / 2); }

namespace {

// The block pass: every block to every listener, in order. The blocks handed out.
int32_t blockpass(TFrameSource& source, int32_t n, const std::vector<TBlockListener*>& listeners,
                  TProgress& progress) {
  const auto hand = [&](const unsigned char* frames) {
    for (TBlockListener* l : listeners)
      l->addblock(frames, n);
  };
  source.rewind();
  TBlockReader blocks(source, n);
  // Lead-in: half a block of silence, then the first N/2 frames.
  std::size_t got = blocks.next();
  hand(blocks.frames());
  int32_t count = 1;
  // A read that delivered anything asks for one more block: the data that
  // sits in its second half still has to be the first half of a block.
  int64_t before = 0;  // bytes read before this block's new half
  while (got > 0 && !progress.breakrequested()) {
    got = blocks.next();
    hand(blocks.frames());
    progress.updateinfovalue(static_cast<float>(source.fraction(before)));
    before += 2 * static_cast<int64_t>(n);
    ++count;
  }
  return count;
}

// `source` is null for a file that holds no 16-bit stereo samples.
TSpectrumResult spectrumof(TFrameSource* source, float* spectrummean, float* spectrummax, int32_t n,
                           TProgress& progress, const std::vector<TBlockListener*>& more) {
  progress.nulstelling();
  progress.start("Calculating spectrum");

  TSpectrumResult result;
  const int32_t bins = n / 2 + 1;
  TSpectrumSums sums(n, spectrummean, spectrummax);  // refuses a bad n first

  if (source) {
    std::vector<TBlockListener*> listeners{&sums};
    listeners.insert(listeners.end(), more.begin(), more.end());
    // Two spectra, left and right, per block.
    result.blockcount = 2 * blockpass(*source, n, listeners, progress);
  }
  result.cancelled = progress.breakrequested();
  progress.setaction(result.cancelled ? "Cancelled" : "Calculating spectrum ready");

  const TPowerToDb todb(n);
  for (int32_t k = 0; k < bins; ++k) {
    if (result.blockcount > 0)
      spectrummean[k] = spectrummean[k] / static_cast<float>(result.blockcount);
    spectrummean[k] = todb(spectrummean[k]);
    spectrummax[k] = todb(spectrummax[k]);
  }
  return result;
}

} // namespace

TSpectrumResult calcspectrum(TFrameSource& source, float* spectrummean, float* spectrummax, int32_t n,
                             TProgress& progress) {
  return spectrumof(&source, spectrummean, spectrummax, n, progress, {});
}

TSpectrumResult calcspectrum(TFrameSource& source, float* spectrummean, float* spectrummax, int32_t n,
                             TProgress& progress, const std::vector<TBlockListener*>& more) {
  return spectrumof(&source, spectrummean, spectrummax, n, progress, more);
}

TSpectrumResult calcspectrum(const std::string& filename, float* spectrummean, float* spectrummax, int32_t n,
                             TProgress& progress) {
  TWavFile file(filename);
  // Nothing but 16-bit stereo is read as samples: the spectra stay at the floor.
  return spectrumof(file.check() == TCdWavCheck::cdwav ? &file : nullptr, spectrummean, spectrummax, n, progress, {});
}
