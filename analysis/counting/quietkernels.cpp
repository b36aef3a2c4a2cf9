#include "analysis/counting/quietkernels.h"

#include "analysis/simdtraits.h"
#include "audio/readfile.h"

#include <algorithm>

TQuietRange TQuietRange::between(int64_t first, int64_t last) {
  first = std::max<int64_t>(first, -32768);
  last = std::min<int64_t>(last, 32767);
  TQuietRange r;
  r.none = first > last;
  if (!r.none) {
    r.start = static_cast<uint16_t>(first);
    r.span = static_cast<uint16_t>(last - first);
  }
  return r;
}

TQuietRange TQuietRange::notclipping(const TClippingLevels& levels) {
  return between(static_cast<int64_t>(levels.lowerthreshold()) + 1, static_cast<int64_t>(levels.upperthreshold()) - 1);
}

namespace quietscalar {
// One lane: the reference the vector kernels must agree with.
struct I {
  using reg = uint16_t;
  static constexpr int W = 1;
  static reg load(const unsigned char* p) { return le16(p); }
  static reg set1(uint16_t a) { return a; }
  static reg zero() { return 0; }
  static reg sub(reg a, reg b) { return static_cast<uint16_t>(a - b); }
  static reg excess(reg a, reg b) { return a > b ? static_cast<uint16_t>(a - b) : 0; }
  static reg bitor_(reg a, reg b) { return a | b; }
  static bool any(reg a) { return a != 0; }
};
#include "analysis/counting/quietkernels.inc"
} // namespace quietscalar

#if defined(__x86_64__)
namespace quietsse2 {
using I = simdsse2::I16;
#include "analysis/counting/quietkernels.inc"
} // namespace quietsse2

CLIPSCOPE_TARGET_AVX2
namespace quietavx2 {
using I = simdavx2::I16;
#include "analysis/counting/quietkernels.inc"
} // namespace quietavx2
CLIPSCOPE_TARGET_END
#endif

TQuietScan quietscan(TSimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
  case TSimdLevel::scalar:
    return quietscalar::anyoutside;
  case TSimdLevel::sse2:
    return quietsse2::anyoutside;
  case TSimdLevel::avx2:
  case TSimdLevel::avx512:
    return quietavx2::anyoutside;
  }
#else
  (void)level;
#endif
  return quietscalar::anyoutside;
}

TQuietScan quietscan() {
  static const TQuietScan scan = quietscan(bestlevel());
  return scan;
}
