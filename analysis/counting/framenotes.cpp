#include "analysis/counting/framenotes.h"

#include "audio/readfile.h"

#include <algorithm>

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

// Whole stretches, one call of a sums kernel each.
template <void (*Sums)(const unsigned char*, std::size_t, TStretchSums&)>
void eachstretch(const unsigned char* frames, std::size_t stretches, TStretchSums* out) {
  for (std::size_t k = 0; k < stretches; ++k) {
    out[k] = TStretchSums();
    Sums(frames + 4 * stretchframes * k, stretchframes, out[k]);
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

// One stretch's registers of the AVX2 layout folded into its sums, lanes of
// a channel onto each other: a swap of 32-bit pairs keeps the channels apart.
void foldavx2(__m256i lo, __m256i hi, __m256i whole, __m256i highs, TStretchSums& s) {
  __m128i l = _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
  __m128i h = _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
  l = _mm_min_epi16(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2)));
  h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
  l = _mm_min_epi16(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
  h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
  const auto lows = static_cast<uint32_t>(_mm_cvtsi128_si32(l)), his = static_cast<uint32_t>(_mm_cvtsi128_si32(h));
  s.low[0] = static_cast<int16_t>(lows & 0xFFFFu);
  s.low[1] = static_cast<int16_t>(lows >> 16);
  s.high[0] = static_cast<int16_t>(his & 0xFFFFu);
  s.high[1] = static_cast<int16_t>(his >> 16);
  // 64-bit lanes: left, right, left, right.
  const __m128i w = _mm_add_epi64(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
  const __m128i g = _mm_add_epi64(_mm256_castsi256_si128(highs), _mm256_extracti128_si256(highs, 1));
  const auto w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(w)), w1 = static_cast<uint64_t>(_mm_extract_epi64(w, 1));
  const auto g0 = static_cast<uint64_t>(_mm_cvtsi128_si64(g)), g1 = static_cast<uint64_t>(_mm_extract_epi64(g, 1));
  s.squares[0] = lowhalves(w0, g0) + g0;
  s.squares[1] = lowhalves(w1, g1) + g1;
}

void avx2stretches(const unsigned char* frames, std::size_t stretches, TStretchSums* out) {
  const __m256i apart = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                         0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  for (std::size_t k = 0; k < stretches; ++k, frames += 4 * stretchframes) {
    __m256i lo = _mm256_set1_epi16(32767), hi = _mm256_set1_epi16(-32768);
    __m256i whole = _mm256_setzero_si256(), highs = _mm256_setzero_si256();
    for (int64_t i = 0; i < stretchframes; i += 8) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * i));
      lo = _mm256_min_epi16(lo, a);
      hi = _mm256_max_epi16(hi, a);
      const __m256i t = _mm256_shuffle_epi8(a, apart);
      const __m256i m = _mm256_madd_epi16(t, t);
      whole = _mm256_add_epi64(whole, m);
      highs = _mm256_add_epi64(highs, _mm256_srli_epi64(m, 32));
    }
    foldavx2(lo, hi, whole, highs, out[k]);
  }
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

// GCC 12 warns of an uninitialized value inside its own AVX-512 headers,
// where some intrinsics start from a register left undefined on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
CLIPSCOPE_TARGET_AVX512BW
namespace {

// Sixteen frames a step, the AVX2 kernels' layout in each 128-bit quarter.
template <bool Squares>
void avx512sums(const unsigned char* frames, std::size_t n, TStretchSums& s) {
  const __m512i apart = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
  __m512i lo = _mm512_set1_epi16(32767), hi = _mm512_set1_epi16(-32768);
  __m512i whole = _mm512_setzero_si512(), highs = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i a = _mm512_loadu_si512(frames + 4 * i);
    lo = _mm512_min_epi16(lo, a);
    hi = _mm512_max_epi16(hi, a);
    if constexpr (Squares) {
      const __m512i t = _mm512_shuffle_epi8(a, apart);
      const __m512i m = _mm512_madd_epi16(t, t);
      whole = _mm512_add_epi64(whole, m);
      highs = _mm512_add_epi64(highs, _mm512_srli_epi64(m, 32));
    }
  }
  alignas(64) int16_t lows[32], highvalues[32];
  _mm512_store_si512(lows, lo);
  _mm512_store_si512(highvalues, hi);
  foldextremes(lows, highvalues, 32, s);
  if constexpr (Squares) {
    alignas(64) uint64_t w[8], h[8];
    _mm512_store_si512(w, whole);
    _mm512_store_si512(h, highs);
    for (int k = 0; k < 8; ++k)
      s.squares[k % 2] += lowhalves(w[k], h[k]) + h[k];
  }
  scalarsums<Squares>(frames + 4 * i, n - i, s);
}

// The upper half of each register folded onto the lower, by a swap of the
// halves, then the AVX2 fold.
__m256i lowerhalf(__m512i a) { return _mm512_castsi512_si256(a); }
__m512i swappedhalves(__m512i a) { return _mm512_shuffle_i64x2(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }

void avx512stretches(const unsigned char* frames, std::size_t stretches, TStretchSums* out) {
  const __m512i apart = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
  static_assert(stretchframes % 16 == 0, "a stretch is whole steps");
  for (std::size_t k = 0; k < stretches; ++k, frames += 4 * stretchframes) {
    __m512i lo = _mm512_set1_epi16(32767), hi = _mm512_set1_epi16(-32768);
    __m512i whole = _mm512_setzero_si512(), highs = _mm512_setzero_si512();
    for (int64_t i = 0; i < stretchframes; i += 16) {
      const __m512i a = _mm512_loadu_si512(frames + 4 * i);
      lo = _mm512_min_epi16(lo, a);
      hi = _mm512_max_epi16(hi, a);
      const __m512i t = _mm512_shuffle_epi8(a, apart);
      const __m512i m = _mm512_madd_epi16(t, t);
      whole = _mm512_add_epi64(whole, m);
      highs = _mm512_add_epi64(highs, _mm512_srli_epi64(m, 32));
    }
    foldavx2(lowerhalf(_mm512_min_epi16(lo, swappedhalves(lo))), lowerhalf(_mm512_max_epi16(hi, swappedhalves(hi))),
             lowerhalf(_mm512_add_epi64(whole, swappedhalves(whole))),
             lowerhalf(_mm512_add_epi64(highs, swappedhalves(highs))), out[k]);
  }
}

void avx512extremes(const unsigned char* frames, std::size_t stretches, int16_t* low, int16_t* high) {
  static_assert(stretchframes % 32 == 0, "a stretch is whole steps of two registers");
  for (std::size_t k = 0; k < stretches; ++k, frames += 4 * stretchframes) {
    __m512i lo = _mm512_set1_epi16(32767), hi = _mm512_set1_epi16(-32768);
    for (int64_t i = 0; i < stretchframes; i += 32) {
      const __m512i a = _mm512_loadu_si512(frames + 4 * i);
      const __m512i b = _mm512_loadu_si512(frames + 4 * i + 64);
      lo = _mm512_min_epi16(lo, _mm512_min_epi16(a, b));
      hi = _mm512_max_epi16(hi, _mm512_max_epi16(a, b));
    }
    const __m256i lo256 = lowerhalf(_mm512_min_epi16(lo, swappedhalves(lo)));
    const __m256i hi256 = lowerhalf(_mm512_max_epi16(hi, swappedhalves(hi)));
    low[k] = smallestlane(_mm_min_epi16(_mm256_castsi256_si128(lo256), _mm256_extracti128_si256(lo256, 1)));
    high[k] = largestlane(_mm_max_epi16(_mm256_castsi256_si128(hi256), _mm256_extracti128_si256(hi256, 1)));
  }
}

} // namespace
CLIPSCOPE_TARGET_END
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

TStretchKernel stretchkernel(TSimdLevel level, bool squares) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
    break;
  case TSimdLevel::sse2:
    return squares ? sse2sums<true> : sse2sums<false>;
  case TSimdLevel::avx512:
    if (avx512hasbytesandwords())
      return squares ? avx512sums<true> : avx512sums<false>;
    [[fallthrough]];
  case TSimdLevel::avx2:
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
  case TSimdLevel::avx512:
    if (avx512hasbytesandwords())
      return avx512extremes;
    [[fallthrough]];
  case TSimdLevel::avx2:
    return avx2extremes;
  }
#else
  (void)level;
#endif
  return scalarextremes;
}

TStretchesKernel stretcheskernel(TSimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
    break;
  case TSimdLevel::sse2:
    return eachstretch<sse2sums<true>>;
  case TSimdLevel::avx512:
    if (avx512hasbytesandwords())
      return avx512stretches;
    [[fallthrough]];
  case TSimdLevel::avx2:
    return avx2stretches;
  }
#else
  (void)level;
#endif
  return eachstretch<scalarsums<true>>;
}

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
          sums_->addstretch(batch_[k], stretchframes);
        }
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
