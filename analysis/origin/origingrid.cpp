#include "analysis/origin/origingrid.h"

#include "base/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <stdexcept>
#include <system_error>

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
// how far the best of the others does, once confirmed on every frame of
// every excerpt: recordings of the corpus measure 1.0 to 1.9.
constexpr double aaccontrast = 3.0;
constexpr double mp3contrast = 3.0;
// A grid is the codec's, the same wherever the file is cut: it must show,
// alone, on this many of the excerpts (taken far apart in the file). One
// excerpt can fake it: frames that end where digital silence starts are
// sparse at the offset that lines up with the silence.
constexpr int32_t leastexcerpts = 3;
// A Vorbis phase, measured on the first look alone.
constexpr double vorbiscontrast = 2.6;
// Where one offset holds, the window leaving it standing out this many
// times as far as the other's names AAC or Vorbis. The right window gives
// the quantised lines back exactly and the wrong one only nearly; on the
// tuning half the right one wins by 1.2 to 1.4 times on weak grids of
// either codec (the wrong one won on a Vorbis file held out), by 3.7 to
// 19 times on strong AAC grids.
constexpr double windowmargin = 2.0;
// The first look, one frame from each of the last excerpts, only picks the
// candidate to confirm; the confirmation measures it against offsets spread
// over the rest of the grid.
constexpr double scoutcontrast = 2.0;
constexpr std::size_t scoutexcerpts = 4;
constexpr int32_t scoutframes = 1;
constexpr int32_t confirmcontrols = 32;
// ... and the least share of the counted lines it must gain, so that a few
// lines more in a nearly silent file are not a grid.
constexpr double leastgain = 0.01;
// Vorbis's is a mean over the sixteen offsets of a phase.
constexpr double vorbisleastgain = 0.004;
// Under shaped dither only the lines below 9/16 of the band are counted
// (up to 12.4 kHz at 44.1 kHz): shaped dither (SoX's, madplay's,
// opusdec's) lies at or under a flat dither's level below about 12 kHz
// and rises far above the zero threshold over it, so that the lines a
// codec zeroed up there no longer count as zeros at any offset.
constexpr int32_t shapedlines = 9;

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

TDctIV::TDctIV(int32_t n) : re_(n / 2), im_(n / 2) {
  TDctPlan& p = plan_;
  p.n = n, p.m = n / 2;
  std::vector<int32_t> radices;
  int32_t rest = p.m;
  while (rest % 2 == 0)
    radices.push_back(2), rest /= 2;
  while (rest % 3 == 0)
    radices.push_back(3), rest /= 3;
  if (rest != 1 || n % 2 != 0 || p.m < 2)
    throw std::invalid_argument("DCT-IV length must be twice a product of 2s and 3s");
  for (int32_t j = 0; j < p.m; ++j) {
    const double before = -pi * (j + 0.25) / n, after = -pi * j / n;
    p.prer.push_back(std::cos(before)), p.prei.push_back(std::sin(before));
    p.postr.push_back(std::cos(after)), p.posti.push_back(std::sin(after));
  }
  // Decimation in time: the input is read in the digit-reversed order of
  // the radices taken from the first, and the stages run from the last.
  p.reverse.resize(p.m);
  for (int32_t j = 0; j < p.m; ++j) {
    int32_t from = j, to = 0, weight = p.m;
    for (int32_t r : radices) {
      weight /= r;
      to += (from % r) * weight;
      from /= r;
    }
    p.reverse[j] = to;
  }
  p.source.resize(p.m);
  for (int32_t j = 0; j < p.m; ++j)
    p.source[p.reverse[j]] = j;
  // Each stage's twiddles side by side, so that its inner loop reads them
  // in order (and the compiler may run it two lanes at a time: the same
  // operations in the same order, so the same bits).
  int32_t span = 1;
  for (auto it = radices.rbegin(); it != radices.rend(); ++it) {
    TDctPlan::TStage st{*it, span, {}, {}, {}, {}};
    for (int32_t k = 0; k < span; ++k) {
      const double turn = -2.0 * pi * k / (span * *it);
      st.wr.push_back(std::cos(turn)), st.wi.push_back(std::sin(turn));
      st.w2r.push_back(std::cos(2 * turn)), st.w2i.push_back(std::sin(2 * turn));
    }
    p.stages.push_back(std::move(st));
    span *= *it;
  }
}

void TDctIV::fft() {
  double* re = re_.data();
  double* im = im_.data();
  const int32_t m_ = plan_.m;
  // The cube roots of unity, exp(-2 pi i / 3) = c - i s and its conjugate.
  const double c = -0.5, sn = std::sqrt(3.0) / 2;
  for (const TDctPlan::TStage& st : plan_.stages) {
    const int32_t span = st.span;
    const double* wr = st.wr.data();
    const double* wi = st.wi.data();
    if (st.radix == 2 && span == 1) {
      // Twiddle 1 throughout: sums and differences alone.
      for (int32_t i = 0; i < m_; i += 2) {
        const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
        re[i] = ar + br, im[i] = ai + bi;
        re[i + 1] = ar - br, im[i + 1] = ai - bi;
      }
    } else if (st.radix == 2) {
      for (int32_t start = 0; start < m_; start += 2 * span) {
        double* r0 = re + start;
        double* i0 = im + start;
        double* r1 = r0 + span;
        double* i1 = i0 + span;
        for (int32_t k = 0; k < span; ++k) {
          const double tr = r1[k] * wr[k] - i1[k] * wi[k];
          const double ti = r1[k] * wi[k] + i1[k] * wr[k];
          r1[k] = r0[k] - tr, i1[k] = i0[k] - ti;
          r0[k] = r0[k] + tr, i0[k] = i0[k] + ti;
        }
      }
    } else {
      const double* w2r = st.w2r.data();
      const double* w2i = st.w2i.data();
      for (int32_t start = 0; start < m_; start += 3 * span)
        for (int32_t k = 0; k < span; ++k) {
          const int32_t i0 = start + k, i1 = i0 + span, i2 = i1 + span;
          const double ar = re[i1] * wr[k] - im[i1] * wi[k], ai = re[i1] * wi[k] + im[i1] * wr[k];
          const double br = re[i2] * w2r[k] - im[i2] * w2i[k], bi = re[i2] * w2i[k] + im[i2] * w2r[k];
          const double sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
          const double mr = re[i0] + c * sr, mi = im[i0] + c * si;
          re[i0] = re[i0] + sr, im[i0] = im[i0] + si;
          // x0 + w x1 + conj(w) x2 and its mirror, w = c - i sn.
          re[i1] = mr + sn * di, im[i1] = mi - sn * dr;
          re[i2] = mr - sn * di, im[i2] = mi + sn * dr;
        }
    }
  }
}

void TDctIV::transform(const double* in, double* out) {
  // The usual folding of a DCT-IV into a complex FFT of half its length:
  // even inputs as the real parts, the odd ones from the end as the
  // imaginary parts, a quarter-sample twist before and after.
  const TDctPlan& p = plan_;
  const int32_t n = p.n;
  for (int32_t j = 0; j < p.m; ++j) {
    const double xr = in[2 * j], xi = in[n - 1 - 2 * j];
    const int32_t to = p.reverse[j];
    re_[to] = xr * p.prer[j] - xi * p.prei[j];
    im_[to] = xr * p.prei[j] + xi * p.prer[j];
  }
  fft();
  for (int32_t k = 0; k < p.m; ++k) {
    const double cr = re_[k] * p.postr[k] - im_[k] * p.posti[k];
    const double ci = re_[k] * p.posti[k] + im_[k] * p.postr[k];
    out[2 * k] = cr;
    out[n - 1 - 2 * k] = -ci;
  }
}

TCodecGrid::TCodecGrid()
    : dct1024_(1024), dct576_(576), kernels_(gridkernels(bestlevel())), scratch_(newscratch()),
      aheadscratch_(newscratch()) {
  grids_.push_back({TCodec::aac, 1024, kbdwindow(2048)});
  grids_.push_back({TCodec::vorbis, 1024, vorbiswindow(2048)});
  grids_.push_back({TCodec::mp3, 576, sinewindow(1152)});
}

TCodecGrid::~TCodecGrid() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (ahead_.joinable())
    ahead_.join();
}

TCodecGrid::TScratch TCodecGrid::newscratch() const {
  TScratch s;
  s.work.resize(2 * 1024 * static_cast<std::size_t>(kernels_.lanes));
  s.zeros.resize(static_cast<std::size_t>(kernels_.lanes));
  return s;
}

void TCodecGrid::addexcerpt(const float* mono, int64_t position, bool scoutnow) {
  // The latest ones are kept: offered at positions that double, they then
  // spread over the whole of a long file.
  auto e = std::make_shared<TExcerpt>();
  e->mono.assign(mono, mono + excerptframes);
  e->position = position;
  e->scouted.resize(grids_.size());
  std::unique_lock<std::mutex> lock(mutex_);
  if (excerpts_.size() == maxexcerpts) {
    // No search reads a dropped excerpt: the thread need not look at it.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), excerpts_.front()), queue_.end());
    excerpts_.erase(excerpts_.begin());
  }
  excerpts_.push_back(e);
  if (!scoutnow)
    return;
  if (!ahead_.joinable()) {
    try {
      ahead_ = std::thread([this] { scoutahead(); });
    } catch (const std::system_error&) {
      // No thread to be had: the search makes the counts when it needs them.
      return;
    }
  }
  queue_.push_back(std::move(e));
  lock.unlock();
  changed_.notify_all();
}

void TCodecGrid::scoutahead() {
  for (;;) {
    std::shared_ptr<TExcerpt> e;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_)
        return;
      e = queue_.front();
      queue_.pop_front();
      busy_ = true;
    }
    // The rows go in whole or not at all: where memory ran out, the search
    // makes them itself.
    std::vector<std::vector<double>> rows;
    try {
      for (const TGrid& g : grids_)
        rows.push_back(scoutcounts(g, *e, aheadscratch_));
    } catch (const std::bad_alloc&) {
      rows.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rows.size() == grids_.size())
        e->scouted = std::move(rows);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

void TCodecGrid::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::vector<double> TCodecGrid::scoutcounts(const TGrid& g, const TExcerpt& e, TScratch& scratch) const {
  std::vector<int32_t> offsets(g.lines);
  for (int32_t o = 0; o < g.lines; ++o)
    offsets[o] = o;
  const TExcerpt* one = &e;
  return zerocounts(g, offsets, &one, 1, scoutframes, nullptr, scratch);
}

std::vector<double>& TCodecGrid::scouted(std::size_t excerpt, std::size_t grid) {
  TExcerpt& e = *excerpts_[excerpt];
  std::vector<double>& counts = e.scouted[grid];
  if (counts.empty())
    counts = scoutcounts(grids_[grid], e, scratch_);
  return counts;
}

std::vector<double> TCodecGrid::totals(const TGrid& g, const std::vector<int32_t>& offsets, std::size_t first,
                                       int32_t frames, std::vector<double>* byexcerpt, std::size_t last) {
  last = std::min(last, excerpts_.size());
  std::vector<const TExcerpt*> list;
  for (std::size_t e = first; e < last; ++e)
    list.push_back(excerpts_[e].get());
  return zerocounts(g, offsets, list.data(), list.size(), frames, byexcerpt, scratch_);
}

std::vector<double> TCodecGrid::zerocounts(const TGrid& g, const std::vector<int32_t>& offsets,
                                           const TExcerpt* const* from, std::size_t count, int32_t frames,
                                           std::vector<double>* byexcerpt, TScratch& scratch) const {
  const int32_t n = g.lines;
  const double threshold = zerothreshold * std::sqrt(n / 12.0);
  // Every frame to transform, with the offset it counts for; the kernel
  // takes them a lane each, whichever excerpt or offset they come from,
  // fastest where neighbouring offsets of one excerpt fill its lanes.
  std::vector<const float*>& starts = scratch.starts;
  std::vector<int32_t>& owners = scratch.owners;
  starts.clear(), owners.clear();
  for (int32_t f = 0; f < frames; ++f)
    for (std::size_t e = 0; e < count; ++e)
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        // The same file offset in every excerpt, wherever it started.
        const int32_t local = static_cast<int32_t>(((offsets[i] - from[e]->position) % n + n) % n);
        const int64_t start = local + static_cast<int64_t>(f) * n;
        if (start + 2 * n > static_cast<int64_t>(from[e]->mono.size()))
          continue;
        starts.push_back(from[e]->mono.data() + start);
        owners.push_back(static_cast<int32_t>(e * offsets.size() + i));
      }
  // Counts are whole numbers, so their sums are exact in any order.
  std::vector<double> sums(offsets.size(), 0.0);
  if (byexcerpt)
    byexcerpt->assign(count * offsets.size(), 0.0);
  const std::size_t lanes = static_cast<std::size_t>(kernels_.lanes);
  const TDctPlan& plan = (n == 1024 ? dct1024_ : dct576_).plan();
  const float* batch[8];
  for (std::size_t at = 0; at < starts.size(); at += lanes) {
    // A last batch short of lanes repeats its last frame, counted once.
    for (std::size_t l = 0; l < lanes; ++l)
      batch[l] = starts[std::min(at + l, starts.size() - 1)];
    kernels_.sparse(plan, g.window.data(), batch, threshold, n / lowestlinedivisor, topline(n),
                    scratch.work.data(), scratch.zeros.data(), nullptr);
    for (std::size_t l = 0; l < lanes && at + l < starts.size(); ++l) {
      sums[owners[at + l] % offsets.size()] += static_cast<double>(scratch.zeros[l]);
      if (byexcerpt)
        (*byexcerpt)[owners[at + l]] += static_cast<double>(scratch.zeros[l]);
    }
  }
  return sums;
}

std::vector<double> TCodecGrid::profile(TCodec codec) {
  settle();
  std::vector<double> share;
  for (const TGrid& g : grids_)
    if (g.codec == codec) {
      const int32_t n = g.lines;
      const int32_t frames = (excerptframes - n) / n - 1;
      std::vector<int32_t> offsets(n);
      for (int32_t o = 0; o < n; ++o)
        offsets[o] = o;
      share = totals(g, offsets, 0, frames);
      const double counted = static_cast<double>(excerpts_.size()) * frames * (topline(n) - n / lowestlinedivisor);
      for (double& s : share)
        s = counted > 0 ? s / counted : 0.0;
    }
  return share;
}

std::vector<double> TCodecGrid::offsetcounts(const TGrid& g, std::size_t count) {
  // The latest excerpts: the farthest apart, so the most unlike.
  const std::size_t index = static_cast<std::size_t>(&g - grids_.data());
  std::vector<double> sums(g.lines, 0.0);
  for (std::size_t e = excerpts_.size() - std::min(count, excerpts_.size()); e < excerpts_.size(); ++e) {
    const std::vector<double>& counts = scouted(e, index);
    for (int32_t o = 0; o < g.lines; ++o)
      sums[o] += counts[o];
  }
  return sums;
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

const TCodecGrid::TGrid& TCodecGrid::grid(TCodec codec) const {
  for (const TGrid& g : grids_)
    if (g.codec == codec)
      return g;
  return grids_.front();
}

TCodecGrid::TConfirmed TCodecGrid::confirm(const TGrid& g, int32_t offset) {
  // The candidate against offsets spread over the rest of the grid, on
  // every excerpt and every frame: the best of a few frames can be chance.
  const int32_t n = g.lines;
  const int32_t frames = (excerptframes - n) / n - 1;
  std::vector<int32_t> offsets{offset};
  for (int32_t j = 1; j <= confirmcontrols; ++j)
    offsets.push_back((offset + neighbourhood + j * (n - 2 * neighbourhood) / (confirmcontrols + 1)) % n);
  std::vector<double> byexcerpt;
  const std::vector<double> counts = totals(g, offsets, 0, frames, &byexcerpt);
  const double at = counts.front();
  const std::vector<double> others(counts.begin() + 1, counts.end());
  const double middle = median(others);
  const double top = *std::max_element(others.begin(), others.end());
  TConfirmed c;
  c.contrast = at <= middle ? 0.0 : (at - middle) / std::max(top - middle, 1.0);
  for (std::size_t row = 0; row + offsets.size() <= byexcerpt.size(); row += offsets.size()) {
    const auto first = byexcerpt.begin() + static_cast<std::ptrdiff_t>(row);
    c.excerpts += *first > *std::max_element(first + 1, first + static_cast<std::ptrdiff_t>(offsets.size()));
  }
  return c;
}

TCodecGrid::TScout TCodecGrid::scout(const TGrid& g) {
  const int32_t n = g.lines;
  const std::size_t used = std::min(scoutexcerpts, excerpts_.size());
  const std::vector<double> counts = offsetcounts(g, used);
  const double counted = static_cast<double>(scoutframes * used) * (topline(n) - n / lowestlinedivisor);
  TScout s;
  // What the content does changes smoothly with the offset; a grid is one
  // offset sharp. So each offset is measured against the offsets a few
  // samples either side of it.
  // (A fixed array: this runs for every offset of every grid.)
  std::vector<double> sharp(n);
  std::array<double, 18> around;
  for (int32_t o = 0; o < n; ++o) {
    for (int32_t d = 4; d <= 12; ++d)
      around[2 * (d - 4)] = counts[(o + d) % n], around[2 * (d - 4) + 1] = counts[(o - d + n) % n];
    std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
    sharp[o] = counts[o] - around[around.size() / 2];
  }
  s.contrast = standout(sharp, neighbourhood, s.offset);
  s.gain = sharp[s.offset] / counted;
  if (n % vorbisphase == 0) {
    std::vector<double> phases(vorbisphase, 0.0);
    for (int32_t o = 0; o < n; ++o)
      phases[o % vorbisphase] += counts[o];
    s.phasecontrast = standout(phases, 2, s.phase);
    s.phasegain = (phases[s.phase] - median(phases)) / (n / vorbisphase) / counted;
  }
  return s;
}

std::optional<TGridEvidence> TCodecGrid::search() {
  settle();
  if (excerpts_.empty())
    return std::nullopt;
  // AAC and Vorbis share the 1024-line grid, and a Vorbis stream of long
  // blocks only holds one offset as AAC does: the window that leaves the
  // sparser transform at the offset names the codec.
  std::optional<TGridEvidence> found;
  const TScout aac = scout(grid(TCodec::aac));
  firstlook_ = std::max(firstlook_, aac.contrast);
  if (aac.contrast >= scoutcontrast && aac.gain >= leastgain) {
    const TConfirmed k = confirm(grid(TCodec::aac), aac.offset);
    const TConfirmed v = confirm(grid(TCodec::vorbis), aac.offset);
    const TConfirmed& best = k.contrast >= v.contrast ? k : v;
    if (best.contrast >= aaccontrast && best.excerpts >= leastexcerpts) {
      found = k.contrast >= v.contrast ? TGridEvidence{TCodec::aac, aac.offset, k.contrast, k.excerpts}
                                       : TGridEvidence{TCodec::vorbis, aac.offset % vorbisphase, v.contrast, v.excerpts};
      found->named = best.contrast >= windowmargin * std::min(k.contrast, v.contrast);
      if (!found->named)
        found->offset = aac.offset;
    }
  }
  // Short blocks move a Vorbis stream's long-block grid by multiples of 64
  // samples: its offsets share a phase, which the same counts show.
  if (!found && excerpts_.size() >= leastexcerpts && aac.phasecontrast >= vorbiscontrast &&
      aac.phasegain >= vorbisleastgain)
    found = TGridEvidence{TCodec::vorbis, aac.phase, aac.phasecontrast, 0};
  if (found)
    return found;
  const TScout mp3 = scout(grid(TCodec::mp3));
  firstlook_ = std::max(firstlook_, mp3.contrast);
  if (mp3.contrast >= scoutcontrast && mp3.gain >= leastgain) {
    const TConfirmed c = confirm(grid(TCodec::mp3), mp3.offset);
    if (c.contrast >= mp3contrast && c.excerpts >= leastexcerpts)
      found = TGridEvidence{TCodec::mp3, mp3.offset, c.contrast, c.excerpts};
  }
  return found;
}

int32_t TCodecGrid::topline(int32_t n) const { return belowshaped_ ? n * shapedlines / 16 : n; }

std::optional<TGridEvidence> TCodecGrid::searchbelowshaped() {
  // Every count is made again on the lower lines: the first look's too.
  // The first looks made ahead counted the whole band: they must be done
  // before the band changes under them.
  settle();
  const auto recount = [&](bool below) {
    belowshaped_ = below;
    for (auto& e : excerpts_)
      for (std::vector<double>& counts : e->scouted)
        counts.clear();
  };
  recount(true);
  std::optional<TGridEvidence> found = search();
  if (!found)
    found = searchvorbis();
  if (found)
    found->belowshaped = true;
  recount(false);
  return found;
}

std::optional<TGridEvidence> TCodecGrid::searchvorbis() {
  settle();
  if (excerpts_.empty())
    return std::nullopt;
  const TScout vorbis = scout(grid(TCodec::vorbis));
  firstlook_ = std::max(firstlook_, vorbis.contrast);
  if (excerpts_.size() >= leastexcerpts && vorbis.phasecontrast >= vorbiscontrast &&
      vorbis.phasegain >= vorbisleastgain)
    return TGridEvidence{TCodec::vorbis, vorbis.phase, vorbis.phasecontrast, 0};
  // Long blocks throughout the excerpts: one offset, as for AAC.
  if (vorbis.contrast >= scoutcontrast && vorbis.gain >= leastgain) {
    const TConfirmed v = confirm(grid(TCodec::vorbis), vorbis.offset);
    const double k = confirm(grid(TCodec::aac), vorbis.offset).contrast;
    if (v.contrast >= aaccontrast && v.excerpts >= leastexcerpts && v.contrast > k) {
      TGridEvidence found{TCodec::vorbis, vorbis.offset % vorbisphase, v.contrast, v.excerpts};
      found.named = v.contrast >= windowmargin * k;
      if (!found.named)
        found.offset = vorbis.offset;
      return found;
    }
  }
  return std::nullopt;
}
