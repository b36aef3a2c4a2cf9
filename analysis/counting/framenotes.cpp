#include "analysis/counting/framenotes.h"

#include "audio/readfile.h"

#include <algorithm>

namespace {

// One frame at a time: the tail of every level's sums, and the scalar
// level's kernels.
template <bool Squares>
void addframes(const unsigned char* frames, std::size_t n, TStretchSums& s) {
  for (std::size_t i = 0; i < n; ++i, frames += 4) {
    const int32_t v[2] = {les16(frames), les16(frames + 2)};
    for (int c = 0; c < 2; ++c) {
      s.low[c] = std::min(s.low[c], v[c]);
      s.high[c] = std::max(s.high[c], v[c]);
      if constexpr (Squares)
        s.squares[c] += static_cast<uint64_t>(v[c] * v[c]);
    }
  }
}

void plainextremes(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high) {
  for (std::size_t k = 0; k < stretches; ++k) {
    TStretchSums s;
    addframes<false>(frames + 4 * stretchframes * k, stretchframes, s);
    low[k] = static_cast<int16_t>(std::min(s.low[0], s.low[1]));
    high[k] = static_cast<int16_t>(std::max(s.high[0], s.high[1]));
  }
}

void plainstretches(const unsigned char* frames, std::size_t stretches, TStretchSums* out) {
  for (std::size_t k = 0; k < stretches; ++k) {
    out[k] = TStretchSums();
    addframes<true>(frames + 4 * stretchframes * k, stretchframes, out[k]);
  }
}

// The scalar level: the frames one by one, which the compiler vectorises for
// whatever processor it targets (twice as fast as the body on one-frame
// lanes, where the scalar level is the one a build without x86-64 runs).
const TStretchKernels plainkernels{addframes<false>, addframes<true>, plainstretches, plainextremes};

} // namespace

#define CLIPSCOPE_KERNELS_SCALAR plainkernels
#define CLIPSCOPE_KERNELS_BODY "analysis/counting/framenoteskernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TStretchKernels
#define CLIPSCOPE_KERNELS_WORDS 1
#include "analysis/simdkernels.inc"

TStretchKernel stretchkernel(TSimdLevel level, bool squares) {
  const TStretchKernels& k = simdkernels(simdfamily, level);
  return squares ? k.squaresums : k.sums;
}

TExtremesKernel extremeskernel(TSimdLevel level) { return simdkernels(simdfamily, level).extremes; }

TStretchesKernel stretcheskernel(TSimdLevel level) { return simdkernels(simdfamily, level).stretches; }

TStretchesKernel stretcheskernel() {
  static const TStretchesKernel kernel = stretcheskernel(bestlevel());
  return kernel;
}

TExtremesKernel extremeskernel() {
  static const TExtremesKernel kernel = extremeskernel(bestlevel());
  return kernel;
}

TStretchKernel stretchkernel(bool squares) {
  static const TStretchKernel with = stretchkernel(bestlevel(), true);
  static const TStretchKernel without = stretchkernel(bestlevel(), false);
  return squares ? with : without;
}

TFrameNotes::TFrameNotes(TStretchListener* sums, TFlatTops* tops)
    : sums_(sums), tops_(tops), kernel_(stretchkernel(sums != nullptr)), stretches_(stretcheskernel()),
      extremes_(extremeskernel()) {}

void TFrameNotes::add(const unsigned char* frames, std::size_t count) {
  const auto stretch = static_cast<std::size_t>(stretchframes);
  while (count > 0) {
    if (inopen_ == 0 && count >= stretch) {
      // Whole stretches, many to a call: noted straight into the tables,
      // or with their sums, a batch at a time, for the meter.
      const std::size_t whole = sums_ ? std::min(count / stretch, batch_.size()) : count / stretch;
      const std::size_t at = low_.size();
      low_.resize(at + whole);
      high_.resize(at + whole);
      if (sums_) {
        stretches_(frames, whole, batch_.data());
        for (std::size_t k = 0; k < whole; ++k) {
          low_[at + k] = static_cast<int16_t>(std::min(batch_[k].low[0], batch_[k].low[1]));
          high_[at + k] = static_cast<int16_t>(std::max(batch_[k].high[0], batch_[k].high[1]));
        }
        sums_->addstretches(batch_.data(), whole);
      } else {
        extremes_(frames, whole, low_.data() + at, high_.data() + at);
      }
      if (tops_)
        tellflattops(frames, at, whole);
      noted_ += static_cast<int64_t>(whole * stretch);
      frames += 4 * whole * stretch;
      count -= whole * stretch;
      continue;
    }
    const std::size_t n = std::min(count, stretch - static_cast<std::size_t>(inopen_));
    kernel_(frames, n, open_);
    if (tops_)
      tops_->add(frames, n);
    inopen_ += static_cast<int64_t>(n);
    if (inopen_ == stretchframes)
      close();
    frames += 4 * n;
    count -= n;
  }
}

void TFrameNotes::tellflattops(const unsigned char* frames, std::size_t at, std::size_t stretches) {
  const auto stretch = static_cast<std::size_t>(stretchframes);
  for (std::size_t k = 0; k < stretches; ++k) {
    const unsigned char* p = frames + 4 * stretch * k;
    if (low_[at + k] <= -levelfloor || high_[at + k] >= levelfloor)
      tops_->add(p, stretch);
    else
      tops_->addnear(p, stretch);
  }
}

void TFrameNotes::finish() {
  if (inopen_ > 0)
    close();
}

void TFrameNotes::close() {
  low_.push_back(static_cast<int16_t>(std::min(open_.low[0], open_.low[1])));
  high_.push_back(static_cast<int16_t>(std::max(open_.high[0], open_.high[1])));
  if (sums_)
    sums_->addstretch(open_, inopen_);
  noted_ += inopen_;
  open_ = TStretchSums();
  inopen_ = 0;
}

int64_t TFrameNotes::clippingfrom(int64_t frame, const TClippingLevels& levels) const {
  frame = std::max<int64_t>(frame, 0);
  std::size_t k = static_cast<std::size_t>(frame / stretchframes);
  while (k < low_.size() && !canclip(k, levels))
    ++k;
  if (k >= low_.size())
    return std::max(frame, noted_);
  return std::max(frame, static_cast<int64_t>(k) * stretchframes);
}
