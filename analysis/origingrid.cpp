#include "analysis/origingrid.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double pi = static_cast<double>(clipscope::pi);

// A coefficient counts as quantised to zero below this many times the rms
// that the rounding of L and R to 16 bits alone leaves in a coefficient
// (sqrt(lines / 12) for the unnormalised transform of L + R): enough to take
// in a decode turned down and dithered, far below any sounding line.
constexpr double zerothreshold = 4.0;
// Only lines from a quarter of the band up are counted: codecs zero the
// high lines; the low ones sound at every offset.
constexpr int32_t lowestlinedivisor = 4;
// Offsets this close to the best one share part of its sparseness; the
// comparison leaves them out.
constexpr int32_t neighbourhood = 8;
// Vorbis's grid moves by multiples of a short block's quarter.
constexpr int32_t vorbisphase = 64;
// How far the best offset must stand above the typical one, in units of
// how far the best of the others does: a recording measures 1.0 to 1.4.
constexpr double aaccontrast = 3.0;
constexpr double vorbiscontrast = 3.3;
constexpr double mp3contrast = 3.0;
// ... and the least share of the counted lines it must gain, so that a few
// lines more in a nearly silent file are not a grid.
constexpr double leastgain = 0.01;
// Vorbis's is a mean over the sixteen offsets of a phase.
constexpr double vorbisleastgain = 0.004;

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int i = 1; i < 60; ++i) {
    term *= x / (2.0 * i);
    sum += term * term;
  }
  return sum;
}

std::vector<double> sinewindow(int32_t length) {
  std::vector<double> w(length);
  for (int32_t n = 0; n < length; ++n)
    w[n] = std::sin(pi * (n + 0.5) / length);
  return w;
}

std::vector<double> vorbiswindow(int32_t length) {
  std::vector<double> w(length);
  for (int32_t n = 0; n < length; ++n) {
    const double s = std::sin(pi * (n + 0.5) / length);
    w[n] = std::sin(pi / 2 * s * s);
  }
  return w;
}

// Kaiser-Bessel-derived, alpha 4: AAC's long window.
std::vector<double> kbdwindow(int32_t length) {
  const int32_t half = length / 2;
  std::vector<double> kaiser(half + 1), cumulative(half + 2, 0.0), w(length);
  for (int32_t n = 0; n <= half; ++n) {
    const double r = 2.0 * n / half - 1.0;
    kaiser[n] = besselI0(pi * 4.0 * std::sqrt(std::max(0.0, 1.0 - r * r)));
    cumulative[n + 1] = cumulative[n] + kaiser[n];
  }
  for (int32_t n = 0; n < half; ++n) {
    w[n] = std::sqrt(cumulative[n + 1] / cumulative[half + 1]);
    w[length - 1 - n] = w[n];
  }
  return w;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

int32_t circulardistance(int32_t a, int32_t b, int32_t period) {
  const int32_t d = std::abs(a - b) % period;
  return std::min(d, period - d);
}

} // namespace

TDctIV::TDctIV(int32_t n) : n_(n), m_(n / 2), pre_(m_), post_(m_), twiddle_(m_), buffer_(m_), work_(m_), reverse_(m_) {
  int32_t rest = m_;
  while (rest % 2 == 0)
    radices_.push_back(2), rest /= 2;
  while (rest % 3 == 0)
    radices_.push_back(3), rest /= 3;
  if (rest != 1 || n % 2 != 0)
    throw std::invalid_argument("DCT-IV length must be twice a product of 2s and 3s");
  for (int32_t j = 0; j < m_; ++j) {
    pre_[j] = std::polar(1.0, -pi * (j + 0.25) / n_);
    post_[j] = std::polar(1.0, -pi * j / n_);
    twiddle_[j] = std::polar(1.0, -2.0 * pi * j / m_);
  }
  // Decimation in time: the input is read in the digit-reversed order of
  // the radices taken from the first.
  for (int32_t j = 0; j < m_; ++j) {
    int32_t from = j, to = 0, weight = m_;
    for (int32_t r : radices_) {
      weight /= r;
      to += (from % r) * weight;
      from /= r;
    }
    reverse_[j] = to;
  }
}

void TDctIV::fft(std::complex<double>* a) {
  for (int32_t j = 0; j < m_; ++j)
    buffer_[reverse_[j]] = a[j];
  std::copy(buffer_.begin(), buffer_.end(), a);
  // The radices were taken from the first for the reversal, so the stages
  // run from the last: spans of `span` points become spans of span * r.
  int32_t span = 1;
  for (auto it = radices_.rbegin(); it != radices_.rend(); ++it) {
    const int32_t r = *it;
    const int32_t stride = m_ / (span * r);
    for (int32_t start = 0; start < m_; start += span * r)
      for (int32_t k = 0; k < span; ++k) {
        std::complex<double>* p = a + start + k;
        if (r == 2) {
          const std::complex<double> t = p[span] * twiddle_[k * stride];
          p[span] = p[0] - t;
          p[0] += t;
        } else {
          const std::complex<double> x0 = p[0];
          const std::complex<double> x1 = p[span] * twiddle_[k * stride];
          const std::complex<double> x2 = p[2 * span] * twiddle_[2 * k * stride];
          // The cube roots of unity, exp(-2 pi i / 3) and its conjugate.
          const std::complex<double> w1(-0.5, -std::sqrt(3.0) / 2), w2(-0.5, std::sqrt(3.0) / 2);
          p[0] = x0 + x1 + x2;
          p[span] = x0 + w1 * x1 + w2 * x2;
          p[2 * span] = x0 + w2 * x1 + w1 * x2;
        }
      }
    span *= r;
  }
}

void TDctIV::transform(const double* in, double* out) {
  // The usual folding of a DCT-IV into a complex FFT of half its length:
  // even inputs as the real parts, the odd ones from the end as the
  // imaginary parts, a quarter-sample twist before and after.
  std::vector<std::complex<double>>& v = work_;
  for (int32_t j = 0; j < m_; ++j)
    v[j] = std::complex<double>(in[2 * j], in[n_ - 1 - 2 * j]) * pre_[j];
  fft(v.data());
  for (int32_t k = 0; k < m_; ++k) {
    const std::complex<double> c = v[k] * post_[k];
    out[2 * k] = c.real();
    out[n_ - 1 - 2 * k] = -c.imag();
  }
}

TCodecGrid::TCodecGrid() : dct1024_(1024), dct576_(576), folded_(1024), coefficients_(1024) {
  grids_.push_back({"aac", 1024, kbdwindow(2048)});
  grids_.push_back({"vorbis", 1024, vorbiswindow(2048)});
  grids_.push_back({"mp3", 576, sinewindow(1152)});
}

void TCodecGrid::addexcerpt(const float* mono, int64_t position) {
  if (!wantsexcerpt())
    return;
  excerpts_.emplace_back(mono, mono + excerptframes);
  positions_.push_back(position);
}

TDctIV& TCodecGrid::dct(int32_t lines) { return lines == 1024 ? dct1024_ : dct576_; }

void TCodecGrid::mdct(const TGrid& g, const float* x, double* out) {
  // Folded into a DCT-IV: with the windowed input in quarters a b c d,
  // the DCT-IV of (-c reversed - d, a - b reversed).
  const int32_t n = g.lines, h = n / 2;
  const double* w = g.window.data();
  for (int32_t j = 0; j < h; ++j) {
    folded_[j] = -w[3 * h - 1 - j] * x[3 * h - 1 - j] - w[3 * h + j] * x[3 * h + j];
    folded_[h + j] = w[j] * x[j] - w[n - 1 - j] * x[n - 1 - j];
  }
  dct(n).transform(folded_.data(), out);
}

double TCodecGrid::sparseness(const TGrid& g, const std::vector<float>& excerpt, int32_t offset, int32_t frames) {
  const int32_t n = g.lines;
  const double threshold = zerothreshold * std::sqrt(n / 12.0);
  int64_t zeros = 0;
  for (int32_t f = 0; f < frames; ++f) {
    const int64_t start = offset + static_cast<int64_t>(f) * n;
    if (start + 2 * n > static_cast<int64_t>(excerpt.size()))
      break;
    mdct(g, excerpt.data() + start, coefficients_.data());
    for (int32_t k = n / lowestlinedivisor; k < n; ++k)
      zeros += std::fabs(coefficients_[k]) < threshold;
  }
  return static_cast<double>(zeros);
}

std::vector<double> TCodecGrid::profile(const std::string& codec) {
  std::vector<double> share;
  for (const TGrid& g : grids_)
    if (g.codec == codec) {
      const int32_t n = g.lines;
      share.assign(n, 0.0);
      double counted = 0;
      for (std::size_t e = 0; e < excerpts_.size(); ++e) {
        const int32_t frames = (excerptframes - n) / n - 1;
        for (int32_t o = 0; o < n; ++o) {
          const int32_t local = static_cast<int32_t>(((o - positions_[e]) % n + n) % n);
          share[o] += sparseness(g, excerpts_[e], local, frames);
        }
        counted += static_cast<double>(frames) * (n - n / lowestlinedivisor);
      }
      for (double& s : share)
        s = counted > 0 ? s / counted : 0.0;
    }
  return share;
}

std::vector<double> TCodecGrid::offsetcounts(const TGrid& g, std::size_t count, int32_t frames) {
  const int32_t n = g.lines;
  std::vector<double> counts(n, 0.0);
  for (std::size_t e = 0; e < std::min(count, excerpts_.size()); ++e)
    for (int32_t o = 0; o < n; ++o) {
      // The same file offset in every excerpt, wherever it started.
      const int32_t local = static_cast<int32_t>(((o - positions_[e]) % n + n) % n);
      counts[o] += sparseness(g, excerpts_[e], local, frames);
    }
  return counts;
}

namespace {

// How far the best of `counts` stands above their median, in units of how
// far the best outside its neighbourhood does; `best` gets its index.
double standout(const std::vector<double>& counts, int32_t neighbours, int32_t& best) {
  const int32_t n = static_cast<int32_t>(counts.size());
  best = static_cast<int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  const double middle = median(counts);
  double second = middle;
  for (int32_t o = 0; o < n; ++o)
    if (circulardistance(o, best, n) > neighbours)
      second = std::max(second, counts[o]);
  const double gain = counts[best] - middle;
  return gain <= 0 ? 0.0 : gain / std::max(second - middle, 1.0);
}

} // namespace

std::optional<TGridEvidence> TCodecGrid::search() {
  std::optional<TGridEvidence> found;
  double strongest = 0;
  for (const TGrid& g : grids_) {
    const int32_t n = g.lines;
    const bool vorbis = g.codec == "vorbis";
    // Every offset on a few frames; the grid's own offset outnumbers the
    // others by far where there is one.
    const std::vector<double> counts = offsetcounts(g, vorbis ? 3 : 2, 2);
    const double counted = 2.0 * static_cast<double>(std::min<std::size_t>(vorbis ? 3 : 2, excerpts_.size())) *
                           (n - n / lowestlinedivisor);
    int32_t best = 0;
    double contrast = 0, gain = 0;
    if (vorbis) {
      std::vector<double> phases(vorbisphase, 0.0);
      for (int32_t o = 0; o < n; ++o)
        phases[o % vorbisphase] += counts[o];
      contrast = standout(phases, 2, best);
      gain = (phases[best] - median(phases)) / (n / vorbisphase);
    } else {
      // What the content does changes smoothly with the offset; a grid is
      // one offset sharp. So each offset is measured against the offsets a
      // few samples either side of it.
      std::vector<double> sharp(n);
      for (int32_t o = 0; o < n; ++o) {
        std::vector<double> around;
        for (int32_t d = 4; d <= 12; ++d)
          around.push_back(counts[(o + d) % n]), around.push_back(counts[(o - d + n) % n]);
        sharp[o] = counts[o] - median(around);
      }
      contrast = standout(sharp, neighbourhood, best);
      gain = sharp[best];
    }
    if (std::getenv("ORIGIN_DEBUG"))
      std::fprintf(stderr, "%s best %d contrast %.2f gain %.4f excerpts %zu\n", g.codec.c_str(), best, contrast, gain / counted, excerpts_.size());
    const double needed = vorbis ? vorbiscontrast : g.codec == "aac" ? aaccontrast : mp3contrast;
    if (contrast < needed || gain < (vorbis ? vorbisleastgain : leastgain) * counted)
      continue;
    if (!vorbis && excerpts_.size() > 2) {
      // Confirmed on the other excerpts, against offsets spread over the
      // rest of the grid: the best of a few frames can be chance.
      const int32_t frames = (excerptframes - n) / n - 1;
      std::vector<double> others;
      double at = 0;
      for (int32_t j = 0; j <= 32; ++j) {
        const int32_t o = (best + j * n / 33 + (j > 0 ? neighbourhood : 0)) % n;
        double c = 0;
        for (std::size_t e = 2; e < excerpts_.size(); ++e)
          c += sparseness(g, excerpts_[e], static_cast<int32_t>(((o - positions_[e]) % n + n) % n), frames);
        (j == 0 ? at : others.emplace_back(c)) = c;
      }
      const double middle = median(others);
      const double top = *std::max_element(others.begin(), others.end());
      if (std::getenv("ORIGIN_DEBUG"))
        std::fprintf(stderr, "  stage2 %.2f\n", (at - middle) / std::max(top - middle, 1.0));
      if (at - middle < needed / 2 * std::max(top - middle, 1.0))
        continue;
    }
    if (contrast / needed > strongest) {
      strongest = contrast / needed;
      found = TGridEvidence{g.codec, best, contrast};
    }
  }
  return found;
}
