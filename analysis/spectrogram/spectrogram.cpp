#include "analysis/spectrogram/spectrogram.h"

#include "analysis/listenerthread.h"
#include "analysis/spectrum/CooleyFFTunit.h"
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

int64_t TColumnPlan::columnof(int64_t block, bool& halve) {
  halve = block / perblocks >= TSpectrogramMeter::maxcolumns;
  if (halve) {
    perblocks *= 2;
    stride = std::max<int64_t>(1, perblocks / TSpectrogramMeter::blockspercolumn);
  }
  return block / perblocks;
}

TColumnPlan TColumnPlan::forblocks(int64_t blocks) {
  TColumnPlan plan;
  while (blocks > 0 && (blocks - 1) / plan.perblocks >= TSpectrogramMeter::maxcolumns)
    plan.perblocks *= 2;
  plan.stride = std::max<int64_t>(1, plan.perblocks / TSpectrogramMeter::blockspercolumn);
  return plan;
}

// The transforming half of the meter, on the meter's thread: it hears the
// frames of the transformed blocks only, one block after another, and
// steps its plan as the meter does to know each block's column. Blocks
// come in order, so only the column being filled is kept as power; each
// one before it is in dB, a quarter of the memory a table of powers took,
// touched for the first time on every file.
class TSpectrogramBlocks : public TFrameListener {
public:
  TSpectrogramBlocks(int32_t n, TColumnPlan plan, int64_t columns);
  void add(const unsigned char* frames, std::size_t count) override;
  // The partly filled block, with silence after it.
  void transformpartial();
  // The last column in dB too.
  void finishcolumns();

  int32_t n_;
  double reference_;  // the power of a full-scale sine
  std::vector<float> window_, mono_, re_, im_;
  std::vector<double> power_;    // of the bins below the Nyquist frequency
  std::vector<double> sum_;      // of the column being filled, a row's power each
  // The columns begun, rows a column: grown as they are, so that the pages
  // are first touched on this thread, not before the pass.
  std::vector<float> db_;
  std::vector<int32_t> counts_;  // blocks transformed per column
  std::unique_ptr<TCooleyFFT> fft_;
  TColumnPlan plan_;
  int64_t block_ = 0;       // index of the block being filled, among all
  int32_t filled_ = 0;      // its frames so far
  int32_t columns_ = 0;     // columns begun
  int32_t current_ = -1;    // the column in sum_

private:
  void transformblock();
  void closecolumn();
  void merge();
};

TSpectrogramBlocks::TSpectrogramBlocks(int32_t n, TColumnPlan plan, int64_t columns)
    : n_(n), reference_(std::pow(32767.0 * n / 4.0, 2)), window_(n_), mono_(n_), re_(n_ / 2 + 1), im_(n_ / 2 + 1),
      power_(n_ / 2), sum_(TSpectrogram::rows, 0.0), counts_(TSpectrogramMeter::maxcolumns, 0),
      fft_(std::make_unique<TCooleyFFT>(n_)), plan_(plan) {
  for (int32_t i = 0; i < n_; ++i) {
    const double s = std::sin(static_cast<double>(clipscope::pi) * (i + 0.5) / n_);
    window_[i] = static_cast<float>(s * s);
  }
  // Reserved here, on the thread that makes the meter, but not yet touched:
  // grown on the meter's thread, the table would be copied at each growth
  // into a heap of that thread's own, and kept. As many columns as the
  // announced length needs, so that a short file holds little.
  db_.reserve(static_cast<std::size_t>(std::clamp<int64_t>(columns, 1, TSpectrogramMeter::maxcolumns)) *
              TSpectrogram::rows);
}

void TSpectrogramBlocks::add(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, static_cast<std::size_t>(n_ - filled_));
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
      transformblock();
      filled_ = 0;
      // The next block the plan, perhaps just halved, transforms.
      block_ = (block_ / plan_.stride + 1) * plan_.stride;
    }
  }
}

void TSpectrogramBlocks::transformpartial() {
  std::fill(mono_.begin() + filled_, mono_.end(), 0.0f);
  transformblock();
}

void TSpectrogramBlocks::transformblock() {
  bool halve = false;
  const int64_t column = plan_.columnof(block_, halve);
  if (halve)
    merge();
  if (column != current_) {
    closecolumn();
    current_ = static_cast<int32_t>(column);
    db_.resize(static_cast<std::size_t>(column + 1) * TSpectrogram::rows, TSpectrogram::lowestdb);
  }
  fft_->transform(mono_.data(), re_.data(), im_.data());
  // The bins' powers first, in a loop the compiler vectorises, then their
  // sums per row in the order they always had: the same bits.
  const int32_t bins = n_ / 2, binsperrow = bins / TSpectrogram::rows;
  for (int32_t k = 0; k < bins; ++k)
    power_[k] = static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
  for (int32_t r = 0; r < TSpectrogram::rows; ++r) {
    double p = 0;
    for (int32_t k = r * binsperrow; k < (r + 1) * binsperrow; ++k)
      p += power_[k];
    sum_[r] += p;
  }
  ++counts_[column];
  columns_ = static_cast<int32_t>(std::max<int64_t>(columns_, column + 1));
}

void TSpectrogramBlocks::closecolumn() {
  if (current_ < 0)
    return;
  float* db = db_.data() + static_cast<std::size_t>(current_) * TSpectrogram::rows;
  if (counts_[current_] > 0) {
    const double scale = 1.0 / (counts_[current_] * reference_);
    for (int32_t r = 0; r < TSpectrogram::rows; ++r)
      db[r] = fastdb(static_cast<float>(sum_[r] * scale));
  }
  std::fill(sum_.begin(), sum_.end(), 0.0);
  current_ = -1;
}

void TSpectrogramBlocks::finishcolumns() {
  closecolumn();
  db_.resize(static_cast<std::size_t>(columns_) * TSpectrogram::rows);
}

void TSpectrogramBlocks::merge() {
  // Neighbours become one column, the mean of their power weighed by their
  // blocks: through the levels, which hold the power to a thousandth of a
  // dB, so that no table of powers need be kept for a file whose length
  // was not known or not true.
  constexpr int32_t rows = TSpectrogram::rows, maxcolumns = TSpectrogramMeter::maxcolumns;
  const int32_t open = current_;
  closecolumn();
  db_.resize(static_cast<std::size_t>(maxcolumns) * rows, TSpectrogram::lowestdb);
  const auto power = [](float db) { return std::exp2(static_cast<double>(db) * (std::log2(10.0) / 10)); };
  for (int32_t c = 0; c < maxcolumns / 2; ++c) {
    const int32_t a = counts_[2 * c], b = counts_[2 * c + 1];
    for (int32_t r = 0; r < rows; ++r) {
      const double pa = a > 0 ? power(db_[2 * c * rows + r]) * a : 0.0;
      const double pb = b > 0 ? power(db_[(2 * c + 1) * rows + r]) * b : 0.0;
      db_[c * rows + r] = a + b > 0 ? fastdb(static_cast<float>((pa + pb) / (a + b))) : TSpectrogram::lowestdb;
    }
    counts_[c] = a + b;
  }
  db_.resize(static_cast<std::size_t>(maxcolumns / 2) * rows);
  std::fill(counts_.begin() + maxcolumns / 2, counts_.end(), 0);
  columns_ = maxcolumns / 2;
  // The column being filled goes on filling, as its half.
  if (open >= 0) {
    current_ = open / 2;
    for (int32_t r = 0; r < rows; ++r)
      sum_[r] = power(db_[current_ * rows + r]) * counts_[current_] * reference_;
  }
}

TSpectrogramMeter::TSpectrogramMeter(int32_t samplerate, int64_t frames)
    : rate_(samplerate), n_(blocklength(samplerate)), plan_(TColumnPlan::forblocks(frames < 0 ? -1 : frames / n_)) {
  const int64_t columns = frames < 0 ? maxcolumns : (frames / n_ + plan_.perblocks - 1) / plan_.perblocks;
  blocks_ = std::make_unique<TSpectrogramBlocks>(n_, plan_, columns);
  thread_ = std::make_unique<TListenerThread>(*blocks_, slotframes);
}

TSpectrogramMeter::~TSpectrogramMeter() = default;

void TSpectrogramMeter::add(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, static_cast<std::size_t>(n_ - filled_));
    const bool wanted = plan_.wanted(block_);
    if (wanted)
      thread_->add(frames, take);
    filled_ += static_cast<int32_t>(take);
    frames += 4 * take;
    count -= take;
    if (filled_ == n_) {
      bool halve = false;
      if (wanted)
        plan_.columnof(block_, halve);
      filled_ = 0;
      ++block_;
    }
  }
}

TSpectrogram TSpectrogramMeter::finish() {
  thread_->wait();
  TSpectrogramBlocks& b = *blocks_;
  // A last block that is partly filled is left out (its sudden end would
  // splash over every row), unless it is the only one: then it is
  // transformed with silence after it.
  const bool alone = block_ == 0 && filled_ > 0;
  if (alone)
    b.transformpartial();
  b.finishcolumns();
  TSpectrogram s;
  s.samplerate = rate_;
  s.frames = alone ? filled_ : block_ * n_;
  s.framespercolumn = b.plan_.perblocks * n_;
  s.binsperrow = n_ / 2 / TSpectrogram::rows;
  s.columns = b.columns_;
  s.db = std::move(b.db_);
  return s;
}
