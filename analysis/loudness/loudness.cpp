#include "analysis/loudness/loudness.h"

#include "analysis/listenerthread.h"
#include "analysis/loudness/loudnesskernels.h"
#include "base/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using namespace loudnessfilter;

using clipscope::pi;
constexpr int history = taps - 1;
constexpr int32_t chunkframes = 2048;
constexpr float fullscale = 32768.0f;
// The K-weighting's offset: a 997 Hz sine at full scale in one channel
// reads -3.01 LUFS.
constexpr double offset = -0.691;
constexpr double absolutegate = -70.0;

// Kaiser window shape; 0th-order modified Bessel function by its series.
long double besseli0(long double x) {
  long double sum = 1, term = 1;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-21L)
      break;
  }
  return sum;
}

// A Kaiser-windowed sinc cut off at the input's Nyquist frequency, in four
// phases. Every phase sums to one (a constant stays constant between the
// samples); phase 0 would be the sample itself, which the meter takes as it
// is, so the oversampled peak is never below the sample peak.
TInterpolator designinterpolator() {
  constexpr long double beta = 7.0L;
  constexpr long double halfwidth = delay + 0.25L;
  long double g[4][taps];
  for (int p = 1; p < 4; ++p) {
    long double total = 0;
    for (int k = 0; k < taps; ++k) {
      const long double t = delay - k - p / 4.0L;  // input samples from the point
      const long double r = t / halfwidth;
      const long double w = besseli0(beta * std::sqrt(std::max(0.0L, 1 - r * r))) / besseli0(beta);
      const long double sinc = std::sin(pi * t) / (pi * t);
      g[p][k] = w * sinc;
      total += g[p][k];
    }
    for (int k = 0; k < taps; ++k)
      g[p][k] /= total;
  }
  TInterpolator f{};
  for (int j = 0; j < pairs; ++j) {
    const long double u = g[1][j], v = g[1][taps - 1 - j];
    f.sum[j] = static_cast<float>((u + v) / 2);
    f.diff[j] = static_cast<float>((u - v) / 2);
    f.half[j] = static_cast<float>(g[2][j]);
  }
  return f;
}

// Block loudness in bins of 0.01 LU from the absolute gate up, each with the
// count, the summed mean square and the summed loudness of its blocks. The
// top bin takes everything louder (16-bit audio stays far below it).
class TBlockHistogram {
public:
  static constexpr int binsperlu = 100;
  static constexpr int bins = 100 * binsperlu;  // -70 to +30 LUFS

  // meansquare: of the K-weighted channels summed, relative to full scale.
  void add(double meansquare) {
    if (!(meansquare > 0))
      return;
    const double loudness = offset + 10 * std::log10(meansquare);
    if (!(loudness > absolutegate))
      return;
    const int bin = static_cast<int>(std::min<double>(bins - 1, std::floor((loudness - absolutegate) * binsperlu)));
    ++count_[bin];
    energy_[bin] += meansquare;
    loudness_[bin] += loudness;
  }

  // The first bin of the blocks above `gate` LU under the mean loudness of
  // all blocks (by energy); bins - 1 + 1 when there are none.
  int relativegate(double gate) const {
    uint64_t n = 0;
    double e = 0;
    for (int b = 0; b < bins; ++b) {
      n += count_[b];
      e += energy_[b];
    }
    if (n == 0)
      return bins;
    const double threshold = offset + 10 * std::log10(e / static_cast<double>(n)) + gate;
    for (int b = 0; b < bins; ++b)
      if (centre(b) > threshold)
        return b;
    return bins;
  }

  std::optional<double> gatedloudness(double gate) const {
    uint64_t n = 0;
    double e = 0;
    for (int b = relativegate(gate); b < bins; ++b) {
      n += count_[b];
      e += energy_[b];
    }
    if (n == 0)
      return std::nullopt;
    return offset + 10 * std::log10(e / static_cast<double>(n));
  }

  // The loudness at rank round((n - 1) * fraction) of the n blocks from bin
  // `first` up, in loudness order: the mean of its bin's blocks.
  double percentile(int first, double fraction) const {
    uint64_t n = 0;
    for (int b = first; b < bins; ++b)
      n += count_[b];
    const uint64_t rank = static_cast<uint64_t>(std::llrint(static_cast<double>(n - 1) * fraction));
    uint64_t seen = 0;
    for (int b = first; b < bins; ++b) {
      seen += count_[b];
      if (seen > rank)
        return loudness_[b] / static_cast<double>(count_[b]);
    }
    return 0;
  }

  double range(double gate, double low, double high) const {
    const int first = relativegate(gate);
    uint64_t n = 0;
    for (int b = first; b < bins; ++b)
      n += count_[b];
    if (n < 2)
      return 0;
    return percentile(first, high) - percentile(first, low);
  }

  // The same blocks in coarse bins, those that hold blocks.
  TLoudnessBins coarse() const {
    constexpr int merge = binsperlu / TLoudnessBins::shorttermperlu;
    TLoudnessBins out;
    out.binsperlu = TLoudnessBins::shorttermperlu;
    for (int b = 0; b < bins; ++b) {
      if (count_[b] == 0)
        continue;
      if (out.bins.empty() || out.bins.back() != b / merge) {
        out.bins.push_back(b / merge);
        out.counts.push_back(0);
        out.meansquares.push_back(0.0);
      }
      out.counts.back() += static_cast<uint32_t>(count_[b]);
      out.meansquares.back() += energy_[b];
    }
    return out;
  }

private:
  static double centre(int b) { return absolutegate + (b + 0.5) / binsperlu; }
  std::array<uint64_t, bins> count_{};
  std::array<double, bins> energy_{};
  std::array<double, bins> loudness_{};
};

// The 400 ms blocks again in bins of 0.001 LU from the absolute gate up,
// each with its count and summed mean square, for gating an album: its
// relative gate falls anywhere, also among the blocks of one track, and a
// bin is then taken whole. 1.2 MB whatever the stream's length.
class TFineBins {
public:
  static constexpr int perlu = TLoudnessBins::momentaryperlu;
  static constexpr int bins = 100 * perlu;  // -70 to +30 LUFS

  void add(double meansquare) {
    if (!(meansquare > 0))
      return;
    const double loudness = offset + 10 * std::log10(meansquare);
    if (!(loudness > absolutegate))
      return;
    const auto bin =
        static_cast<std::size_t>(std::min<double>(bins - 1, std::floor((loudness - absolutegate) * perlu)));
    ++count_[bin];
    energy_[bin] += meansquare;
  }

  TLoudnessBins used() const {
    TLoudnessBins out;
    out.binsperlu = perlu;
    for (int b = 0; b < bins; ++b)
      if (count_[static_cast<std::size_t>(b)] > 0) {
        out.bins.push_back(b);
        out.counts.push_back(count_[static_cast<std::size_t>(b)]);
        out.meansquares.push_back(energy_[static_cast<std::size_t>(b)]);
      }
    return out;
  }

private:
  std::vector<uint32_t> count_ = std::vector<uint32_t>(bins);
  std::vector<double> energy_ = std::vector<double>(bins);
};

double decibels(double ratio) {
  return ratio > 0 ? 20 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// Sample magnitudes of the oversampled signal are over when above full scale.
struct TOvers {
  TOvers() { starts.reserve(TLoudness::maxtruepeakoverstarts); }  // no allocation on the meter's thread
  int64_t count = 0;
  // The first points of the first stretches, in quarter frames from frame 0.
  std::vector<int64_t> starts;

  // Points m1[i], m2[i], m3[i] follow the sample of frame `frame0 + i`; that
  // sample is never over, so a stretch never spans two frames.
  void scan(const float* m1, const float* m2, const float* m3, int32_t n, int64_t frame0) {
    for (int32_t i = 0; i < n; ++i) {
      const bool o[3] = {m1[i] > fullscale, m2[i] > fullscale, m3[i] > fullscale};
      bool previous = false;
      for (int p = 0; p < 3; ++p) {
        if (o[p] && !previous) {
          ++count;
          if (starts.size() < TLoudness::maxtruepeakoverstarts)
            starts.push_back(4 * (frame0 + i) + p + 1);
        }
        previous = o[p];
      }
    }
  }
};

// The sample peak, the oversampled peak and its overs: what the meter
// measures without the K-weighting. It can run on a thread of its own (it
// is a listener), since it shares nothing with the loudness.
class TTruePeak : public TFrameListener {
public:
  TTruePeak() {
    interpolator = designinterpolator();
    double bound1 = 0, bound2 = 0;
    for (int j = 0; j < pairs; ++j) {
      const double c = interpolator.sum[j], e = interpolator.diff[j];
      bound1 += std::fabs(c + e) + std::fabs(c - e);
      bound2 += 2 * std::fabs(static_cast<double>(interpolator.half[j]));
    }
    gainbound = std::max(bound1, bound2) * 1.001;
  }

  void add(const unsigned char* frames, std::size_t nframes) override {
    while (nframes > 0) {
      const int32_t n = static_cast<int32_t>(std::min<std::size_t>(nframes, chunkframes));
      float chunkpeak = 0;
      kernels->deinterleave(frames, n, left.data() + history, right.data() + history, chunkpeak);
      samplepeak = std::max(samplepeak, chunkpeak);
      oversamplechunk(n, chunkpeak);
      std::memmove(left.data(), left.data() + n, history * sizeof(float));
      std::memmove(right.data(), right.data() + n, history * sizeof(float));
      this->frames += n;
      frames += 4 * static_cast<std::size_t>(n);
      nframes -= static_cast<std::size_t>(n);
    }
  }

  TInterpolator interpolator{};
  const TLoudnessKernels* kernels = nullptr;
  int64_t frames = 0;
  float samplepeak = 0;
  float oversampledpeak = 0;
  TOvers overs;

private:
  // The chunk's n frames are at history in left and right, `frames` the
  // first. Only points whose filter sees samples of the stream alone are
  // measured: what lies before and after a track is unknown, and silence
  // assumed there would ring above the samples at a loud cut. That leaves
  // out the points within about `delay` samples of either end, whose
  // samples still count for the peak.
  //
  // No point can be larger than the largest sample its filter sees times
  // the filter's gain bound: a chunk that cannot raise the peak nor reach
  // an over is left out, which gives the same figures at a fraction of the
  // work on the quieter parts of a recording.
  void oversamplechunk(int32_t n, float chunkpeak) {
    const int64_t frame0 = frames;
    float seen = chunkpeak;
    for (int k = 0; k < history; ++k)
      seen = std::max({seen, std::fabs(left[k]), std::fabs(right[k])});
    if (static_cast<double>(seen) * gainbound <= std::min(oversampledpeak, fullscale))
      return;
    const int32_t skip =
        frame0 < history ? static_cast<int32_t>(std::min<int64_t>(n, history - frame0)) : 0;
    if (skip == n)
      return;
    float top = 0;
    kernels->oversample(left.data() + history + skip, right.data() + history + skip, n - skip, interpolator,
                        m1.data(), m2.data(), m3.data(), top);
    if (top > fullscale)
      overs.scan(m1.data(), m2.data(), m3.data(), n - skip, frame0 + skip - delay);
    oversampledpeak = std::max(oversampledpeak, top);
  }

  // Above the sum of the magnitudes of any phase's coefficients, with room
  // for the rounding of the single-precision sums.
  double gainbound = 0;
  // The samples of a chunk, after `history` earlier ones, per channel.
  std::vector<float> left = std::vector<float>(history + chunkframes);
  std::vector<float> right = std::vector<float>(history + chunkframes);
  std::vector<float> m1 = std::vector<float>(chunkframes), m2 = m1, m3 = m1;
};

// The K-weighted energy of every 100 ms, and the 400 ms and 3 s blocks made
// of it: the loudness without the peaks, a listener of its own as well.
struct TBlockLoudness : public TFrameListener {
  int32_t subframes = 0;  // frames in 100 ms
  TKWeighting weighting{};
  const TLoudnessKernels* kernels = nullptr;
  TKState filter{};
  double sum[2] = {0, 0};  // squared outputs of the current 100 ms
  int32_t subfill = 0;
  // Energies of the last 30 stretches of 100 ms (both channels summed).
  std::array<double, 30> recent{};
  int64_t subblocks = 0;
  TBlockHistogram momentary;  // 400 ms blocks
  TFineBins finemomentary;    // the same, for gating with other streams
  TBlockHistogram shortterm;  // 3 s blocks

  void add(const unsigned char* frames, std::size_t nframes) override {
    for (std::size_t done = 0; done < nframes;) {
      const int32_t part = static_cast<int32_t>(
          std::min<std::size_t>(nframes - done, static_cast<std::size_t>(subframes - subfill)));
      kernels->kweight(frames + 4 * done, part, weighting, filter, sum);
      subfill += part;
      done += static_cast<std::size_t>(part);
      if (subfill == subframes)
        endsubblock();
    }
  }

  void endsubblock() {
    recent[static_cast<std::size_t>(subblocks % 30)] = sum[0] + sum[1];
    ++subblocks;
    sum[0] = sum[1] = 0;
    subfill = 0;
    // A silent stretch lets the filters decay into subnormal numbers, which
    // are slow; values this small weigh nothing against 16-bit samples.
    for (double* v : {filter.x1, filter.x2, filter.y1, filter.y2, filter.z1, filter.z2})
      for (int c = 0; c < 2; ++c)
        if (std::fabs(v[c]) < 1e-200)
          v[c] = 0;
    const double scale = static_cast<double>(fullscale) * fullscale * subframes;
    auto blockenergy = [&](int n) {
      double e = 0;
      for (int64_t k = subblocks - n; k < subblocks; ++k)
        e += recent[static_cast<std::size_t>(k % 30)];
      return e / (scale * n);
    };
    if (subblocks >= 4) {
      const double e = blockenergy(4);
      momentary.add(e);
      finemomentary.add(e);
    }
    if (subblocks >= 30)
      shortterm.add(blockenergy(30));
  }
};

// Past this many frames the loudness and the peaks are each measured on a
// thread of their own, beside the pass that feeds the meter: below it,
// starting the threads costs more than it saves.
constexpr int64_t threadfrom = 1 << 18;

} // namespace

struct TLoudnessMeter::TState {
  int32_t rate = 0;
  TSimdLevel level = TSimdLevel::scalar;
  int64_t frames = 0;
  TBlockLoudness blocks;
  TTruePeak peak;
  // Run `blocks` and `peak` once the stream is long enough; until wait()
  // returns, each belongs to its thread. Declared after them, so that they
  // stop first.
  std::unique_ptr<TListenerThread> blockthread, peakthread;
  bool nothreads = false;  // threads refused, or not wanted: measured here

  // Everything added so far is measured; blocks and peak may be read here.
  void wait() {
    if (blockthread)
      blockthread->wait();
    if (peakthread)
      peakthread->wait();
  }
};

TLoudnessMeter::TBiquad TLoudnessMeter::shelf(int32_t samplerate) {
  // The analog high shelf of the K-weighting, through the bilinear
  // transform with the frequency prewarped to the rate.
  const long double f0 = 1681.974450955533L, gain = 3.999843853973347L, q = 0.7071752369554196L;
  const long double k = std::tan(pi * f0 / samplerate);
  const long double vh = std::pow(10.0L, gain / 20);
  const long double vb = std::pow(vh, 0.4996667741545416L);
  const long double a0 = 1 + k / q + k * k;
  return {static_cast<double>((vh + vb * k / q + k * k) / a0), static_cast<double>(2 * (k * k - vh) / a0),
          static_cast<double>((vh - vb * k / q + k * k) / a0), static_cast<double>(2 * (k * k - 1) / a0),
          static_cast<double>((1 - k / q + k * k) / a0)};
}

TLoudnessMeter::TBiquad TLoudnessMeter::highpass(int32_t samplerate) {
  // The second-order high-pass (revised low-frequency B curve); its
  // numerator stays 1, -2, 1 as in the 48 kHz table.
  const long double f0 = 38.13547087602444L, q = 0.5003270373238773L;
  const long double k = std::tan(pi * f0 / samplerate);
  const long double a0 = 1 + k / q + k * k;
  return {1.0, -2.0, 1.0, static_cast<double>(2 * (k * k - 1) / a0), static_cast<double>((1 - k / q + k * k) / a0)};
}

TLoudnessMeter::TLoudnessMeter(int32_t samplerate) : s_(std::make_unique<TState>()) {
  if (samplerate < minsamplerate || samplerate > maxsamplerate)
    throw std::invalid_argument("sample rate " + std::to_string(samplerate) + " Hz outside " +
                                std::to_string(minsamplerate) + " to " + std::to_string(maxsamplerate) + " Hz");
  TState& s = *s_;
  s.rate = samplerate;
  s.blocks.subframes = (samplerate + 5) / 10;
  const TBiquad sh = shelf(samplerate), hp = highpass(samplerate);
  s.blocks.weighting = {sh.b0, sh.b1, sh.b2, sh.a1, sh.a2, hp.a1, hp.a2};
  uselevel(bestlevel());
}

TLoudnessMeter::~TLoudnessMeter() = default;

int32_t TLoudnessMeter::samplerate() const { return s_->rate; }

void TLoudnessMeter::uselevel(TSimdLevel level) {
  if (!supportslevel(level))
    throw std::invalid_argument("loudness kernel not supported by this processor");
  TState& s = *s_;
  s.wait();
  s.level = level;
  s.blocks.kernels = s.peak.kernels = &loudnesskernels(level);
}

TSimdLevel TLoudnessMeter::level() const { return s_->level; }

void TLoudnessMeter::usethreads(bool on) {
  TState& s = *s_;
  s.wait();
  if (!on) {
    s.blockthread.reset();
    s.peakthread.reset();
  }
  s.nothreads = !on;
}

void TLoudnessMeter::add(const unsigned char* frames, std::size_t nframes) {
  TState& s = *s_;
  if (!s.peakthread && !s.nothreads && s.frames + static_cast<int64_t>(nframes) > threadfrom) {
    try {
      s.blockthread = std::make_unique<TListenerThread>(s.blocks);
      s.peakthread = std::make_unique<TListenerThread>(s.peak);
    } catch (const std::system_error&) {
      // No thread to be had (a limit on them): the same figures, measured here.
      s.blockthread.reset();
      s.nothreads = true;
    }
  }
  if (s.peakthread) {
    s.blockthread->add(frames, nframes);
    s.peakthread->add(frames, nframes);
  } else {
    s.blocks.add(frames, nframes);
    s.peak.add(frames, nframes);
  }
  s.frames += static_cast<int64_t>(nframes);
}

TLoudness TLoudnessMeter::finish() const {
  TState& s = *s_;
  s.wait();
  const TTruePeak& peak = s.peak;
  TLoudness out;
  out.frames = s.frames;
  out.integratedlufs = s.blocks.momentary.gatedloudness(-10.0);
  out.loudnessrangelu = s.blocks.shortterm.range(-20.0, 0.10, 0.95);
  out.samplepeak = static_cast<int32_t>(peak.samplepeak);
  out.truepeak = std::max(peak.samplepeak, peak.oversampledpeak);
  out.samplepeakdbfs = decibels(peak.samplepeak / 32768.0);
  out.truepeakdbtp = decibels(out.truepeak / 32768.0);
  out.momentaryblocks = s.blocks.finemomentary.used();
  out.shorttermblocks = s.blocks.shortterm.coarse();
  out.truepeakovers = peak.overs.count;
  for (int64_t start : peak.overs.starts)
    out.truepeakoverstarts.push_back(static_cast<double>(start) / (4.0 * s.rate));
  if (!out.truepeakoverstarts.empty())
    out.firsttruepeakover = out.truepeakoverstarts.front();
  return out;
}

// ---- Several measurements as one ------------------------------------------------

void TLoudnessBins::add(const TLoudnessBins& other) {
  if (other.empty())
    return;
  if (empty()) {
    *this = other;
    return;
  }
  TLoudnessBins out;
  out.binsperlu = binsperlu;
  std::size_t i = 0, j = 0;
  while (i < bins.size() || j < other.bins.size()) {
    const bool mine = j == other.bins.size() || (i < bins.size() && bins[i] <= other.bins[j]);
    const bool theirs = i == bins.size() || (j < other.bins.size() && other.bins[j] <= bins[i]);
    out.bins.push_back(mine ? bins[i] : other.bins[j]);
    out.counts.push_back((mine ? counts[i] : 0) + (theirs ? other.counts[j] : 0));
    out.meansquares.push_back((mine ? meansquares[i] : 0.0) + (theirs ? other.meansquares[j] : 0.0));
    i += mine, j += theirs;
  }
  *this = std::move(out);
}

namespace {

double bincentre(const TLoudnessBins& b, std::size_t i) {
  return absolutegate + (static_cast<double>(b.bins[i]) + 0.5) / b.binsperlu;
}

// The first bin above `gate` LU under the blocks' mean loudness (by energy).
std::size_t relativegate(const TLoudnessBins& b, double gate) {
  double n = 0, e = 0;
  for (std::size_t i = 0; i < b.counts.size(); ++i) {
    n += b.counts[i];
    e += b.meansquares[i];
  }
  if (!(n > 0 && e > 0))
    return b.counts.size();
  const double threshold = offset + 10 * std::log10(e / n) + gate;
  for (std::size_t i = 0; i < b.counts.size(); ++i)
    if (bincentre(b, i) > threshold)
      return i;
  return b.counts.size();
}

} // namespace

std::optional<double> gatedloudness(const TLoudnessBins& momentary) {
  double n = 0, e = 0;
  for (std::size_t i = relativegate(momentary, -10.0); i < momentary.counts.size(); ++i) {
    n += momentary.counts[i];
    e += momentary.meansquares[i];
  }
  if (!(n > 0 && e > 0))
    return std::nullopt;
  return offset + 10 * std::log10(e / n);
}

double loudnessrange(const TLoudnessBins& shortterm) {
  const std::size_t first = relativegate(shortterm, -20.0);
  uint64_t n = 0;
  for (std::size_t i = first; i < shortterm.counts.size(); ++i)
    n += shortterm.counts[i];
  if (n < 2)
    return 0;
  auto percentile = [&](double fraction) {
    const auto rank = static_cast<uint64_t>(std::llrint(static_cast<double>(n - 1) * fraction));
    uint64_t seen = 0;
    for (std::size_t i = first; i < shortterm.counts.size(); ++i) {
      seen += shortterm.counts[i];
      if (seen > rank)
        return bincentre(shortterm, i);
    }
    return 0.0;
  };
  return percentile(0.95) - percentile(0.10);
}
