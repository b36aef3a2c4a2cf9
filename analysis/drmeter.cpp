/*
 * Measures the dynamic range of 16-bit stereo frames without keeping the samples. The add method
 * splits incoming frames at block borders and has sums gather squares and peaks per channel;
 * closeblock reduces each full block to an RMS and a peak per channel in blocks_. Integer totals
 * carry an unfinished block from one add to the next, so the size of the caller's chunks does not
 * change the result. At the end finish ranks the stored blocks and turns them into decibels.
 */
#include "analysis/drmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double fullscale = 32768.0;

// The cast through int16_t brings back the sign: bytes FF FF make 65535, which becomes -1.
int32_t sample(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// The ratio must be above zero; finish tests for that before each call.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace

int64_t TDrMeter::blockframes(int32_t samplerate) {
  // A rate of zero or below counts as 1, so a block is never empty. At 44100, 132300 + 959 =
  // 133259 holds 138 whole 960s, hence 132480 frames.
  const int64_t three = 3 * static_cast<int64_t>(std::max(samplerate, 1));
  return (three + 959) / 960 * 960;
}

int32_t TDrMeter::rounded(double exact) { return static_cast<int32_t>(std::nearbyint(exact)); }

TDrMeter::TDrMeter(int32_t samplerate) : blockframes_(blockframes(samplerate)) {}

namespace {

// Sums of squares and peaks of each channel over n frames, exactly: every
// square fits 31 bits, a block's sum 48.
struct TBlockSums {
  uint64_t squares[2] = {0, 0};
  int32_t peak[2] = {0, 0};
};

void scalarsums(const unsigned char* frames, std::size_t n, TBlockSums& s) {
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t l = sample(frames + 4 * i), r = sample(frames + 4 * i + 2);
    s.squares[0] += static_cast<uint64_t>(l * l);
    s.squares[1] += static_cast<uint64_t>(r * r);
    s.peak[0] = std::max(s.peak[0], l < 0 ? -l : l);
    s.peak[1] = std::max(s.peak[1], r < 0 ? -r : r);
  }
}

#if defined(__SSE2__)
// Eight frames a step. Each 32-bit lane holds a frame, left in its low half:
// masked to (left, 0) or shifted to (right, 0), one multiply-add gives the
// channel's square exactly, and two of them still fit 32 bits unsigned
// before they are widened into the 64-bit sums. Peaks from the lanes'
// maxima and minima.
void sums(const unsigned char* frames, std::size_t n, TBlockSums& s) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  __m128i accl = _mm_setzero_si128(), accr = _mm_setzero_si128(), zero = _mm_setzero_si128();
  __m128i hi = _mm_set1_epi16(0), lo = _mm_set1_epi16(0);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i + 16));
    hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
    lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
    const __m128i la = _mm_and_si128(a, low), lb = _mm_and_si128(b, low);
    // The logical shift leaves the upper half zero; an arithmetic one would fill it with -1 for
    // negative samples, and the multiply-add would count 1 too many.
    const __m128i ra = _mm_srli_epi32(a, 16), rb = _mm_srli_epi32(b, 16);
    const __m128i l2 = _mm_add_epi32(_mm_madd_epi16(la, la), _mm_madd_epi16(lb, lb));
    const __m128i r2 = _mm_add_epi32(_mm_madd_epi16(ra, ra), _mm_madd_epi16(rb, rb));
    // Two squares of -32768 make 2^31, too large for a signed lane, so interleaving with zeros
    // widens them as unsigned.
    accl = _mm_add_epi64(accl, _mm_add_epi64(_mm_unpacklo_epi32(l2, zero), _mm_unpackhi_epi32(l2, zero)));
    accr = _mm_add_epi64(accr, _mm_add_epi64(_mm_unpacklo_epi32(r2, zero), _mm_unpackhi_epi32(r2, zero)));
  }
  alignas(16) uint64_t l64[2], r64[2];
  alignas(16) int16_t his[8], los[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(l64), accl);
  _mm_store_si128(reinterpret_cast<__m128i*>(r64), accr);
  _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
  s.squares[0] += l64[0] + l64[1];
  s.squares[1] += r64[0] + r64[1];
  for (int k = 0; k < 8; ++k) {
    const int c = k % 2;  // even halves are left samples
    // Negated in 32 bits, since -32768 has no positive counterpart in 16.
    s.peak[c] = std::max({s.peak[c], static_cast<int32_t>(his[k]), -static_cast<int32_t>(los[k])});
  }
  scalarsums(frames + 4 * i, n - i, s);
}
#else
void sums(const unsigned char* frames, std::size_t n, TBlockSums& s) { scalarsums(frames, n, s); }
#endif

} // namespace

void TDrMeter::add(const unsigned char* frames, std::size_t nframes) {
  while (nframes > 0) {
    // Stops at the block's end: with 100 frames still to fill, 250 new ones go in as 100 and then
    // 150.
    const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(nframes), blockframes_ - inblock_));
    TBlockSums s;
    // Peaks continue from the open block's maximum, while the squares start at zero and are added
    // on below.
    s.peak[0] = peak_[0];
    s.peak[1] = peak_[1];
    sums(frames, n, s);
    for (int c = 0; c < 2; ++c) {
      sumsquares_[c] += static_cast<int64_t>(s.squares[c]);
      peak_[c] = s.peak[c];
    }
    inblock_ += static_cast<int64_t>(n);
    if (inblock_ == blockframes_)
      closeblock();
    frames += 4 * n;
    nframes -= n;
  }
}

// Needs inblock_ above zero, as both callers ensure; it is cleared only after the loop because
// both channels divide by it.
void TDrMeter::closeblock() {
  TBlock b;
  for (int c = 0; c < 2; ++c) {
    const double meansquare = static_cast<double>(sumsquares_[c]) / static_cast<double>(inblock_) / (fullscale * fullscale);
    b.rms[c] = std::sqrt(2.0 * meansquare);
    b.peak[c] = peak_[c] / fullscale;
    sumsquares_[c] = 0;
    peak_[c] = 0;
  }
  blocks_.push_back(b);
  inblock_ = 0;
}

TDynamicRange TDrMeter::finish() const {
  // The open block counts too, however short: a copy closes it.
  TDrMeter whole = *this;
  if (whole.inblock_ > 0)
    whole.closeblock();
  const std::vector<TBlock>& blocks = whole.blocks_;
  TDynamicRange out;
  out.blocks = static_cast<int64_t>(blocks.size());
  if (blocks.empty())
    return out;

  double drsum = 0, rmssum = 0, toppeak = 0;
  int sounding = 0;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> rms, peaks;
    double meanrms = 0;
    for (const TBlock& b : blocks) {
      rms.push_back(b.rms[c]);
      peaks.push_back(b.peak[c]);
      meanrms += b.rms[c];
      toppeak = std::max(toppeak, b.peak[c]);
    }
    rmssum += meanrms / static_cast<double>(blocks.size());
    // RMS values and peaks are sorted separately, so the second peak need not come from one of the
    // loudest blocks.
    std::sort(rms.begin(), rms.end(), std::greater<double>());
    std::sort(peaks.begin(), peaks.end(), std::greater<double>());
    // Integer division rounds down: 14 blocks give 2, and fewer than 5 would give 0, hence the
    // minimum of one.
    const std::size_t loudest = std::max<std::size_t>(1, rms.size() / 5);
    double squares = 0;
    for (std::size_t i = 0; i < loudest; ++i)
      squares += rms[i] * rms[i];
    const double toprms = std::sqrt(squares / static_cast<double>(loudest));
    const double secondpeak = peaks.size() >= 2 ? peaks[1] : peaks[0];
    // A silent channel, or one with a single sounding block among several, gives no usable ratio
    // and stays out of the mean.
    if (toprms > 0 && secondpeak > 0) {
      drsum += decibels(secondpeak / toprms);
      ++sounding;
    }
  }
  if (toppeak > 0)
    out.peakdbfs = decibels(toppeak);
  // Both channels count here, a silent one as zero.
  if (rmssum > 0)
    out.rmsdbfs = decibels(rmssum / 2.0);
  if (sounding > 0) {
    out.exact = drsum / sounding;
    out.dr = rounded(*out.exact);
  }
  return out;
}
