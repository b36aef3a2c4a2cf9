#include "analysis/counting/flattops.h"

#include "audio/readfile.h"

#include <algorithm>

namespace {

inline bool farout(int32_t v) { return v >= levelfloor || v <= -levelfloor; }

// One frame at a time: the reference every vector kernel must agree with.
std::size_t scalarscan(const unsigned char* frames, std::size_t n) {
  std::size_t done = 0;
  for (; done + flattopgroup <= n; done += flattopgroup)
    for (std::size_t i = done; i < done + flattopgroup; ++i)
      for (int c = 0; c < 2; ++c) {
        const int32_t v = les16(frames + 4 * i + 2 * c);
        if (v == les16(frames + 4 * i - 4 + 2 * c) && farout(v))
          return done;
      }
  return done;
}

} // namespace

#if defined(__x86_64__)
CLIPSCOPE_TARGET_AVX2
namespace {

// Each lane against the same channel's lane one frame earlier: the load from
// 4 bytes before. The magnitude of -32768 is 0x8000, which the unsigned
// maximum takes as 32768.
std::size_t avx2scan(const unsigned char* frames, std::size_t n) {
  const __m256i floor = _mm256_set1_epi16(static_cast<short>(levelfloor));
  std::size_t done = 0;
  for (; done + flattopgroup <= n; done += flattopgroup) {
    __m256i hits = _mm256_setzero_si256();
    for (std::size_t half = 0; half < flattopgroup; half += 8) {
      const unsigned char* p = frames + 4 * (done + half);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
      const __m256i magnitude = _mm256_abs_epi16(a);
      const __m256i far = _mm256_cmpeq_epi16(_mm256_max_epu16(magnitude, floor), magnitude);
      hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi16(a, before), far));
    }
    if (!_mm256_testz_si256(hits, hits))
      return done;
  }
  return done;
}

} // namespace
CLIPSCOPE_TARGET_END

CLIPSCOPE_TARGET_AVX512BW
namespace {

std::size_t avx512scan(const unsigned char* frames, std::size_t n) {
  static_assert(flattopgroup == 16, "a group is one 512-bit register");
  const __m512i floor = _mm512_set1_epi32(levelfloor * 0x10001);  // in both 16-bit halves
  std::size_t done = 0;
  for (; done + flattopgroup <= n; done += flattopgroup) {
    const unsigned char* p = frames + 4 * done;
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i before = _mm512_loadu_si512(p - 4);
    if (_mm512_cmpeq_epi16_mask(a, before) & _mm512_cmpge_epu16_mask(_mm512_abs_epi16(a), floor))
      return done;
  }
  return done;
}

} // namespace
CLIPSCOPE_TARGET_END
#endif

TFlatTopScan flattopscan(TSimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
  case TSimdLevel::sse2:  // SSE2 has neither the magnitude nor the unsigned maximum
    break;
  case TSimdLevel::avx512:
    if (avx512hasbytesandwords())
      return avx512scan;
    [[fallthrough]];
  case TSimdLevel::avx2:
    return avx2scan;
  }
#else
  (void)level;
#endif
  return scalarscan;
}

TFlatTopScan flattopscan() {
  static const TFlatTopScan scan = flattopscan(bestlevel());
  return scan;
}

TFlatTops::TFlatTops() : scan_(flattopscan()), longest_(histogramslots, 0) {}

void TFlatTops::add(const unsigned char* frames, std::size_t count) {
  std::size_t i = 0;
  // The counting starts at the first frame whose left sample is not 0; the
  // runs start there too, so the pair it ends is not taken.
  while (silent_ && i < count) {
    if (le16(frames + 4 * i) != 0) {
      silent_ = false;
      last_ = le32(frames + 4 * i);
    }
    ++i;
  }
  if (silent_ || i >= count)
    return;
  step(le32(frames + 4 * i), last_);
  ++i;
  while (i < count) {
    // Groups without an equal pair far out end every run, and most of a
    // recording is such groups: they go at the scan's speed.
    const std::size_t quiet = scan_(frames + 4 * i, (count - i) / flattopgroup * flattopgroup);
    if (quiet > 0) {
      endruns();
      i += quiet;
    }
    const std::size_t m = std::min(flattopgroup, count - i);
    for (std::size_t k = i; k < i + m; ++k)
      step(le32(frames + 4 * k), le32(frames + 4 * k - 4));
    i += m;
  }
  last_ = le32(frames + 4 * (count - 1));
}

void TFlatTops::addnear(const unsigned char* frames, std::size_t count) {
  // The leading silence ends at a frame whose left sample is not 0, which
  // only a look at each frame finds.
  if (silent_ || count == 0) {
    add(frames, count);
    return;
  }
  endruns();
  last_ = le32(frames + 4 * (count - 1));
}

void TFlatTops::step(uint32_t frame, uint32_t before) {
  for (int c = 0; c < 2; ++c) {
    const auto v = static_cast<uint16_t>(c ? frame >> 16 : frame & 0xFFFFu);
    const auto u = static_cast<uint16_t>(c ? before >> 16 : before & 0xFFFFu);
    if (v == u && farout(static_cast<int16_t>(v))) {
      ++pairs_[c];
      value_[c] = v;
    } else if (pairs_[c] > 0) {
      endrun(c);
    }
  }
}

void TFlatTops::endrun(int c) {
  int32_t& longest = longest_[value_[c] ^ 0x8000u];  // the raw bits with the sign flipped: the slot
  longest = std::max(longest, static_cast<int32_t>(pairs_[c] + 1));
  pairs_[c] = 0;
}

void TFlatTops::endruns() {
  for (int c = 0; c < 2; ++c)
    if (pairs_[c] > 0)
      endrun(c);
}

void TFlatTops::finish() { endruns(); }

int64_t TFlatTops::longest(const TClippingLevels& levels, bool anyclips) const {
  int64_t best = anyclips ? 1 : 0;
  for (int32_t s = 0; s < histogramslots; ++s)
    if (longest_[s] > best && levels.clips(static_cast<int16_t>(slotvalue(s))))
      best = longest_[s];
  return best;
}
