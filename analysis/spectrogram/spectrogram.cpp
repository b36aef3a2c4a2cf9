#include "analysis/spectrogram/spectrogram.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>

namespace {

// Bins of about 43 Hz at 44.1 kHz, as wide at the higher rates.
int32_t blocklength(int32_t rate) {
  if (rate <= 50000)
    return 1024;
  if (rate <= 100000)
    return 2048;
  return 4096;
}


} // namespace

int32_t TSpectrogram::rowof(double hz) const {
  if (samplerate <= 0)
    return 0;
  // The row of the bin nearest hz.
  const double r = std::floor(hz / (samplerate / 2.0) * rows + 0.5 / std::max(binsperrow, 1));
  return static_cast<int32_t>(std::clamp(r, 0.0, static_cast<double>(rows - 1)));
}

int32_t TSpectrogram::columnof(int64_t frame) const {
  if (framespercolumn <= 0 || columns <= 0)
    return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(frame / framespercolumn, 0, columns - 1));
}

TSpectrogramMeter::TSpectrogramMeter(int32_t samplerate)
    : rate_(samplerate), n_(blocklength(samplerate)), window_(n_), mono_(n_), re_(n_ / 2 + 1), im_(n_ / 2 + 1),
      sums_(static_cast<std::size_t>(maxcolumns) * TSpectrogram::rows, 0.0), counts_(maxcolumns, 0),
      fft_(std::make_unique<TCooleyFFT>(n_)) {
  for (int32_t i = 0; i < n_; ++i) {
    const double s = std::sin(static_cast<double>(clipscope::pi) * (i + 0.5) / n_);
    window_[i] = static_cast<float>(s * s);
  }
}

TSpectrogramMeter::~TSpectrogramMeter() = default;

void TSpectrogramMeter::add(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, static_cast<std::size_t>(n_ - filled_));
    // Only the blocks that are transformed are mixed.
    if (block_ % stride_ == 0)
      for (std::size_t f = 0; f < take; ++f) {
        const unsigned char* p = frames + 4 * f;
        const int16_t l = static_cast<int16_t>(p[0] | p[1] << 8);
        const int16_t r = static_cast<int16_t>(p[2] | p[3] << 8);
        mono_[filled_ + f] = 0.5f * (static_cast<float>(l) + static_cast<float>(r)) * window_[filled_ + f];
      }
    filled_ += static_cast<int32_t>(take);
    frames += 4 * take;
    count -= take;
    if (filled_ == n_) {
      if (block_ % stride_ == 0)
        transformblock();
      filled_ = 0;
      ++block_;
    }
  }
}

void TSpectrogramMeter::transformblock() {
  int64_t column = block_ / perblocks_;
  if (column >= maxcolumns) {
    merge();
    column = block_ / perblocks_;
  }
  fft_->transform(mono_.data(), re_.data(), im_.data());
  double* into = sums_.data() + column * TSpectrogram::rows;
  const int32_t binsperrow = n_ / 2 / TSpectrogram::rows;
  for (int32_t r = 0; r < TSpectrogram::rows; ++r) {
    double p = 0;
    for (int32_t k = r * binsperrow; k < (r + 1) * binsperrow; ++k)
      p += static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
    into[r] += p;
  }
  ++counts_[column];
  columns_ = static_cast<int32_t>(std::max<int64_t>(columns_, column + 1));
}

void TSpectrogramMeter::merge() {
  constexpr int32_t rows = TSpectrogram::rows;
  for (int32_t c = 0; c < maxcolumns / 2; ++c) {
    for (int32_t r = 0; r < rows; ++r)
      sums_[c * rows + r] = sums_[2 * c * rows + r] + sums_[(2 * c + 1) * rows + r];
    counts_[c] = counts_[2 * c] + counts_[2 * c + 1];
  }
  std::fill(sums_.begin() + static_cast<std::ptrdiff_t>(maxcolumns / 2) * rows, sums_.end(), 0.0);
  std::fill(counts_.begin() + maxcolumns / 2, counts_.end(), 0);
  columns_ = maxcolumns / 2;
  perblocks_ *= 2;
  stride_ = std::max<int64_t>(1, perblocks_ / blockspercolumn);
}

TSpectrogram TSpectrogramMeter::finish() {
  // A last block that is partly filled is left out (its sudden end would
  // splash over every row), unless it is the only one: then it is
  // transformed with silence after it.
  const bool alone = block_ == 0 && filled_ > 0;
  if (alone) {
    std::fill(mono_.begin() + filled_, mono_.end(), 0.0f);
    transformblock();
  }
  TSpectrogram s;
  s.samplerate = rate_;
  s.frames = alone ? filled_ : block_ * n_;
  s.framespercolumn = perblocks_ * n_;
  s.binsperrow = n_ / 2 / TSpectrogram::rows;
  s.columns = columns_;
  constexpr int32_t rows = TSpectrogram::rows;
  s.db.assign(static_cast<std::size_t>(columns_) * rows, TSpectrogram::lowestdb);
  // A full-scale sine of the mono mix under the window: amplitude 32767
  // times the window's sum, halved.
  const double reference = std::pow(32767.0 * n_ / 4.0, 2);
  for (int32_t c = 0; c < columns_; ++c) {
    if (counts_[c] == 0)
      continue;
    for (int32_t r = 0; r < rows; ++r) {
      // Single precision is plenty for a picture, and twice as quick.
      const auto p = static_cast<float>(sums_[c * rows + r] / counts_[c] / reference);
      s.db[c * rows + r] = p > 0 ? std::max(10.0f * std::log10(p), TSpectrogram::lowestdb) : TSpectrogram::lowestdb;
    }
  }
  return s;
}
