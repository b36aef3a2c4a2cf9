#include "analysis/counting/flattops.h"

#include "audio/readfile.h"

#include <algorithm>

namespace {
inline bool farout(int32_t v) { return v >= levelfloor || v <= -levelfloor; }
} // namespace

#define CLIPSCOPE_KERNELS_BODY "analysis/counting/flattopskernels.inc"
#define CLIPSCOPE_KERNELS_TABLE TFlatTopKernels
#define CLIPSCOPE_KERNELS_WORDS 1
#include "analysis/simdkernels.inc"

TFlatTopScan flattopscan(TSimdLevel level) { return simdkernels(simdfamily, level).quietgroups; }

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
