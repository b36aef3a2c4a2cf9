#include "spade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>

TSpadeSolver::TSpadeSolver(const TSpadeParams& params) : p_(params), fft_(2 * params.framelength) {
  const auto m = static_cast<std::size_t>(fft_.size());
  const auto bins = static_cast<std::size_t>(fft_.bins());
  x_.assign(m, 0.0f);
  for (auto* v : {&cre_, &cim_, &ure_, &uim_, &zre_, &zim_, &mag_, &sel_})
    v->assign(bins, 0.0f);
  key_.assign(bins, 0);
}

// Keeps the k bins of zre_/zim_ of largest magnitude (all of equal
// magnitude at the k-th), clearing the others. The k-th is found among the
// few of its own binade: the bit patterns of non-negative floats order as
// their values, so their top 12 bits (exponent and 3 bits of mantissa) sort
// the bins into 2048 buckets in one pass.
void TSpadeSolver::threshold(int32_t k) {
  const auto bins = zre_.size();
  if (static_cast<std::size_t>(k) >= bins)
    return;
  std::array<int32_t, 2048> count{};
  for (std::size_t i = 0; i < bins; ++i) {
    mag_[i] = zre_[i] * zre_[i] + zim_[i] * zim_[i];
    uint32_t bits;
    std::memcpy(&bits, &mag_[i], 4);
    key_[i] = static_cast<uint16_t>(bits >> 20);
    ++count[key_[i]];
  }
  int32_t bucket = 2047;
  int32_t above = 0;
  while (above + count[static_cast<std::size_t>(bucket)] < k)
    above += count[static_cast<std::size_t>(bucket--)];
  std::size_t n = 0;
  for (std::size_t i = 0; i < bins; ++i)
    if (key_[i] == bucket)
      sel_[n++] = mag_[i];
  auto kth = sel_.begin() + (k - above - 1);
  std::nth_element(sel_.begin(), kth, sel_.begin() + static_cast<std::ptrdiff_t>(n), std::greater<float>());
  const float tau = *kth;
  for (std::size_t i = 0; i < bins; ++i)
    if (mag_[i] < tau) {
      zre_[i] = 0.0f;
      zim_[i] = 0.0f;
    }
}

void TSpadeSolver::project(const float* y, const TSampleKind* kind) {
  const int32_t n = p_.framelength;
  const float scale = 1.0f / static_cast<float>(fft_.size());
  for (int32_t i = 0; i < n; ++i) {
    const float t = x_[static_cast<std::size_t>(i)] * scale;
    float v = y[i];
    if (kind[i] == TSampleKind::high)
      v = std::max(t, y[i]);
    else if (kind[i] == TSampleKind::low)
      v = std::min(t, y[i]);
    x_[static_cast<std::size_t>(i)] = v;
  }
  std::fill(x_.begin() + n, x_.end(), 0.0f);
}

int32_t TSpadeSolver::solve(const float* y, const TSampleKind* kind, float* out) {
  const int32_t n = p_.framelength;
  const auto bins = zre_.size();
  std::copy(y, y + n, x_.begin());
  std::fill(x_.begin() + n, x_.end(), 0.0f);
  fft_.forward(x_.data(), cre_.data(), cim_.data());
  std::fill(ure_.begin(), ure_.end(), 0.0f);
  std::fill(uim_.begin(), uim_.end(), 0.0f);
  // ||A x - z|| of the unscaled transform: every bin but the two real ones
  // stands for itself and its mirror.
  const double limit = static_cast<double>(p_.epsilon) * p_.epsilon * fft_.size();
  // The more of a frame is clipped, the looser its consistent set, which a
  // large support then fits at once, clipped samples and all: there the
  // support must grow one coefficient at a time, as published, for the
  // sparsest fit, and for longer. The proportional growth fades out and the
  // iterations allowed rise with the share clipped, to the published step
  // alone and `heavyiterations` at a half.
  int32_t clipped = 0;
  for (int32_t i = 0; i < n; ++i)
    clipped += kind[i] != TSampleKind::reliable;
  const double share = std::min(1.0, 2.0 * clipped / n);
  const auto maxiterations = static_cast<int32_t>(
      p_.maxiterations + std::llround(share * std::max(0, p_.heavyiterations - p_.maxiterations)));
  int32_t k = p_.sparsitystep;
  int32_t it = 0;
  while (true) {
    for (std::size_t i = 0; i < bins; ++i) {
      zre_[i] = cre_[i] + ure_[i];
      zim_[i] = cim_[i] + uim_[i];
    }
    threshold(k);
    for (std::size_t i = 0; i < bins; ++i) {
      mag_[i] = zre_[i] - ure_[i];
      sel_[i] = zim_[i] - uim_[i];
    }
    fft_.inverse(mag_.data(), sel_.data(), x_.data());
    project(y, kind);
    fft_.forward(x_.data(), cre_.data(), cim_.data());
    double residual = 0;
    for (std::size_t i = 0; i < bins; ++i) {
      const float dr = cre_[i] - zre_[i];
      const float di = cim_[i] - zim_[i];
      ure_[i] += dr;
      uim_[i] += di;
      const double w = (i == 0 || i + 1 == bins) ? 1.0 : 2.0;
      residual += w * (static_cast<double>(dr) * dr + static_cast<double>(di) * di);
    }
    ++it;
    if (residual <= limit || it >= maxiterations)
      break;
    if (it % p_.sparsityevery == 0)
      k += p_.sparsitystep + (p_.sparsitygrowth > 0 ? static_cast<int32_t>((1.0 - share) * k / p_.sparsitygrowth) : 0);
  }
  std::copy(x_.begin(), x_.begin() + n, out);
  return it;
}
