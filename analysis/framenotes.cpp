#include "analysis/framenotes.h"

#include "audio/readfile.h"

#include <algorithm>
#include <climits>

namespace {

// One frame at a time: the reference every vector kernel must agree with.
template <bool Squares>
void scalarsums(const unsigned char* frames, std::size_t n, TStretchSums& s) {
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

void scalarextremes(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high) {
  for (std::size_t k = 0; k < stretches; ++k) {
    TStretchSums s;
    scalarsums<false>(frames + 4 * stretchframes * k, stretchframes, s);
    low[k] = static_cast<int16_t>(std::min(s.low[0], s.low[1]));
    high[k] = static_cast<int16_t>(std::max(s.high[0], s.high[1]));
  }
}

// The 16-bit lanes of the vector kernels alternate left and right, so the
// lane-wise minimum and maximum keep the channels apart: even lanes are
// left samples.
void foldextremes(const int16_t* lows, const int16_t* highs, int lanes, TStretchSums& s) {
  for (int k = 0; k < lanes; ++k) {
    s.low[k % 2] = std::min<int32_t>(s.low[k % 2], lows[k]);
    s.high[k % 2] = std::max<int32_t>(s.high[k % 2], highs[k]);
  }
}

// The squares come from one signed multiply-add of 16-bit pairs, each
// 32-bit lane the sum of two squares: at most 2^31, exact as an unsigned
// bit pattern. Rather than widen every lane before adding, the 64-bit lanes
// are added as they are (low lane + 2^32 x high lane, modulo 2^64), and the
// high lanes on their own beside them; the two sums then give each half's
// total exactly, since neither exceeds 64 bits.
inline uint64_t lowhalves(uint64_t whole, uint64_t highs) { return whole - (highs << 32); }

} // namespace

#if defined(__x86_64__)
namespace {

// Four frames a step. Each 64-bit lane is shuffled to (left, left, right,
// right) of two frames, so that the multiply-add gives the left squares in
// its low half and the right ones in its high half.
template <bool Squares>
void sse2sums(const unsigned char* frames, std::size_t n, TStretchSums& s) {
  __m128i lo = _mm_set1_epi16(32767), hi = _mm_set1_epi16(-32768);
  __m128i whole = _mm_setzero_si128(), highs = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i));
    lo = _mm_min_epi16(lo, a);
    hi = _mm_max_epi16(hi, a);
    if constexpr (Squares) {
      const __m128i t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i m = _mm_madd_epi16(t, t);
      whole = _mm_add_epi64(whole, m);
      highs = _mm_add_epi64(highs, _mm_srli_epi64(m, 32));
    }
  }
  alignas(16) int16_t lows[8], highvalues[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(highvalues), hi);
  foldextremes(lows, highvalues, 8, s);
  if constexpr (Squares) {
    alignas(16) uint64_t w[2], h[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), whole);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
    for (int k = 0; k < 2; ++k) {
      s.squares[0] += lowhalves(w[k], h[k]);
      s.squares[1] += h[k];
    }
  }
  scalarsums<Squares>(frames + 4 * i, n - i, s);
}

// The smallest and the largest of a register's eight lanes, by halves.
int16_t smallestlane(__m128i m) {
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(m));
}

int16_t largestlane(__m128i m) {
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(m));
}

void sse2extremes(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high) {
  static_assert(stretchframes % 8 == 0, "a stretch is whole steps of two registers");
  for (std::size_t k = 0; k < stretches; ++k, frames += 4 * stretchframes) {
    __m128i lo = _mm_set1_epi16(32767), hi = _mm_set1_epi16(-32768);
    for (int64_t i = 0; i < stretchframes; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i + 16));
      lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
      hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
    }
    low[k] = smallestlane(lo);
    high[k] = largestlane(hi);
  }
}

} // namespace

CLIPSCOPE_TARGET_AVX2
namespace {

// Eight frames a step. Each 128-bit half is shuffled to four left samples,
// then four right ones: after the multiply-add its low 64-bit lane holds
// left squares, its high lane right ones.
template <bool Squares>
void avx2sums(const unsigned char* frames, std::size_t n, TStretchSums& s) {
  const __m256i apart = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                         0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  __m256i lo = _mm256_set1_epi16(32767), hi = _mm256_set1_epi16(-32768);
  __m256i whole = _mm256_setzero_si256(), highs = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * i));
    lo = _mm256_min_epi16(lo, a);
    hi = _mm256_max_epi16(hi, a);
    if constexpr (Squares) {
      const __m256i t = _mm256_shuffle_epi8(a, apart);
      const __m256i m = _mm256_madd_epi16(t, t);
      whole = _mm256_add_epi64(whole, m);
      highs = _mm256_add_epi64(highs, _mm256_srli_epi64(m, 32));
    }
  }
  alignas(32) int16_t lows[16], highvalues[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highvalues), hi);
  foldextremes(lows, highvalues, 16, s);
  if constexpr (Squares) {
    alignas(32) uint64_t w[4], h[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), whole);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), highs);
    for (int k = 0; k < 4; ++k)
      s.squares[k % 2] += lowhalves(w[k], h[k]) + h[k];
  }
  scalarsums<Squares>(frames + 4 * i, n - i, s);
}

void avx2extremes(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high) {
  static_assert(stretchframes % 16 == 0, "a stretch is whole steps of two registers");
  for (std::size_t k = 0; k < stretches; ++k, frames += 4 * stretchframes) {
    __m256i lo = _mm256_set1_epi16(32767), hi = _mm256_set1_epi16(-32768);
    for (int64_t i = 0; i < stretchframes; i += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * i + 32));
      lo = _mm256_min_epi16(lo, _mm256_min_epi16(a, b));
      hi = _mm256_max_epi16(hi, _mm256_max_epi16(a, b));
    }
    const __m128i lows = _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    const __m128i highs = _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    low[k] = smallestlane(lows);
    high[k] = largestlane(highs);
  }
}

} // namespace
CLIPSCOPE_TARGET_END
#endif

TStretchKernel stretchkernel(TSimdLevel level, bool squares) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
    break;
  case TSimdLevel::sse2:
    return squares ? sse2sums<true> : sse2sums<false>;
  case TSimdLevel::avx2:
  case TSimdLevel::avx512:
    return squares ? avx2sums<true> : avx2sums<false>;
  }
#else
  (void)level;
#endif
  return squares ? scalarsums<true> : scalarsums<false>;
}

TExtremesKernel extremeskernel(TSimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
    break;
  case TSimdLevel::sse2:
    return sse2extremes;
  case TSimdLevel::avx2:
  case TSimdLevel::avx512:
    return avx2extremes;
  }
#else
  (void)level;
#endif
  return scalarextremes;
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

TFrameNotes::TFrameNotes(TStretchListener* sums)
    : sums_(sums), kernel_(stretchkernel(sums != nullptr)), extremes_(extremeskernel()) {}

void TFrameNotes::add(const unsigned char* frames, std::size_t count) {
  const auto stretch = static_cast<std::size_t>(stretchframes);
  while (count > 0) {
    if (!sums_ && inopen_ == 0 && count >= stretch) {
      // Whole stretches that need no sums: noted straight into the tables.
      const std::size_t whole = count / stretch;
      const std::size_t at = low_.size();
      low_.resize(at + whole);
      high_.resize(at + whole);
      extremes_(frames, whole, low_.data() + at, high_.data() + at);
      noted_ += static_cast<int64_t>(whole * stretch);
      frames += 4 * whole * stretch;
      count -= whole * stretch;
      continue;
    }
    const std::size_t n = std::min(count, stretch - static_cast<std::size_t>(inopen_));
    kernel_(frames, n, open_);
    inopen_ += static_cast<int64_t>(n);
    if (inopen_ == stretchframes)
      close();
    frames += 4 * n;
    count -= n;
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

int64_t TFrameNotes::clippingupto(int64_t frame, const TClippingLevels& levels) const {
  if (frame >= noted_)
    return INT64_MAX;
  std::size_t k = static_cast<std::size_t>(std::max<int64_t>(frame, 0) / stretchframes);
  while (k < low_.size() && canclip(k, levels))
    ++k;
  return k >= low_.size() ? INT64_MAX : static_cast<int64_t>(k) * stretchframes;
}
