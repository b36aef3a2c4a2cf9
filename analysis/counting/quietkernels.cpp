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

#define CLIPSCOPE_KERNELS_BODY "analysis/counting/quietkernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TQuietKernels
#define CLIPSCOPE_KERNELS_WORDS 1
#include "analysis/simdkernels.inc"

TQuietScan quietscan(TSimdLevel level) { return simdkernels(simdfamily, level).anyoutside; }

TQuietScan quietscan() {
  static const TQuietScan scan = quietscan(bestlevel());
  return scan;
}
