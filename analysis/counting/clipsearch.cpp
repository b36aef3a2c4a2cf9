#include "analysis/counting/clipsearch.h"

#include "analysis/counting/quietkernels.h"
#include "audio/readfile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t blockbytes = 4 * searchblockframes;  // 2048
constexpr std::size_t areabytes = 4 * clipareaframes;      // 256
constexpr std::size_t areavalues = areabytes / 2;          // 128

inline bool clips(const unsigned char* p, std::size_t k, const TQuietRange& q) {
  return !q.quiet(le16(p + 2 * k));
}

// Bytes from p on, up to n, before the first clipping value; whole values.
// The looks start small and grow, so that a clipping value close by costs
// little and a long quiet stretch goes at the speed of the vector loop.
std::size_t quietbytes(const unsigned char* p, std::size_t n, const TQuietRange& q) {
  const TQuietScan anyclipping = quietscan();
  const std::size_t nvalues = n / 2;
  std::size_t stride = 16;
  std::size_t k = 0;
  while (k < nvalues) {
    const std::size_t m = std::min(stride, nvalues - k);
    if (anyclipping(p + 2 * k, m, q)) {
      while (!clips(p, k, q))
        ++k;
      return 2 * k;
    }
    k += m;
    stride = std::min<std::size_t>(2 * stride, 512);
  }
  return 2 * nvalues;
}

constexpr std::size_t notfound = static_cast<std::size_t>(-1);

// The first clipping value among the block's `nvalues` (from value `i`, which
// clips) whose frame's area qualifies; `total` values are there, the block's
// and those of the areas reaching past its end. The area's count slides
// along with the candidates, so a block costs at most two passes whatever
// the number of candidates.
std::size_t findinblock(const unsigned char* p, std::size_t i, std::size_t nvalues, std::size_t total,
                        const TQuietRange& q, int32_t clippingareasize) {
  std::size_t lo = 0, hi = 0;  // the count covers values [lo, hi)
  int32_t count = 0;
  while (i < nvalues) {
    // The area of a frame: its 128 values, fewer where the data ends.
    const std::size_t first = 2 * (i / 2);
    const std::size_t last = std::min(first + areavalues, total);
    if (hi <= first) {
      lo = hi = first;
      count = 0;
    }
    for (; lo < first; ++lo)
      count -= clips(p, lo, q) ? 1 : 0;
    for (; hi < last; ++hi)
      count += clips(p, hi, q) ? 1 : 0;
    if (count > clippingareasize)
      return i;
    ++i;
    i += quietbytes(p + 2 * i, 2 * (nvalues - i), q) / 2;
  }
  return notfound;
}

} // namespace

int64_t clampposition(int64_t position, int64_t framecount, int32_t width) {
  if (position > framecount - width)
    position = framecount - width;
  if (position < 0)
    position = 0;
  return position;
}

bool isclippingarea(TFrameView& data, const TClippingLevels& levels, int32_t clippingareasize, int64_t frame) {
  const TQuietRange quiet = TQuietRange::notclipping(levels);
  std::size_t got = 0;
  const unsigned char* p = data.view(4 * frame, areabytes, got);
  int32_t count = 0;
  for (std::size_t k = 0; k < got / 2; ++k)
    count += clips(p, k, quiet) ? 1 : 0;
  return count > clippingareasize;
}

TSearchResult searchclipping(TFrameView& data, const TClippingLevels& levels, int32_t clippingareasize,
                             int64_t start, const TFrameNotes* notes) {
  TSearchResult result;
  const TQuietRange quiet = TQuietRange::notclipping(levels);
  int64_t position = std::max<int64_t>(start, 0);
  // Data bytes before `quietend` hold no clipping value: the scan looks ahead
  // through the whole buffer at once, and the blocks in that stretch are
  // passed over without a look of their own.
  int64_t quietend = 0;
  for (;;) {
    const int64_t blockstart = 4 * position;
    if (notes && blockstart >= quietend)
      quietend = 4 * notes->clippingfrom(position, levels);
    if (blockstart + static_cast<int64_t>(blockbytes) <= quietend) {
      // Every whole block before quietend at once, as one at a time would.
      position += searchblockframes * ((quietend - blockstart) / static_cast<int64_t>(blockbytes));
      continue;
    }
    std::size_t got = 0;
    const unsigned char* p = data.view(blockstart, blockbytes + areabytes, got);
    const std::size_t n = std::min(got, blockbytes);
    const std::size_t nvalues = n / 2;
    const std::size_t ahead = data.buffered(blockstart);
    const std::size_t firstclip = quietbytes(p, ahead, quiet);
    quietend = blockstart + static_cast<int64_t>(firstclip);
    if (firstclip < n) {
      const std::size_t i = findinblock(p, firstclip / 2, nvalues, got / 2, quiet, clippingareasize);
      if (i != notfound) {
        result.found = true;
        result.position = position + static_cast<int64_t>(i / 2);
        return result;
      }
    }
    position += searchblockframes;
    if (n < blockbytes)
      break;
  }
  result.position = position;
  return result;
}

std::vector<int64_t> clippingareapositions(TFrameView& data, const TClippingLevels& levels, int32_t clippingareasize,
                                           int32_t width, std::size_t limit, const TFrameNotes* notes) {
  std::vector<int64_t> positions;
  if (!levels.any() || width < 1)
    return positions;
  const int64_t framecount = data.viewframes();
  int64_t position = 0;
  int64_t laststart = -1;
  while (positions.size() < limit) {
    const int64_t start = clampposition(position, framecount, width) + width - 1;
    // A found position in the last window clamps back to the same start: the
    // next press would find it again.
    if (start <= laststart)
      break;
    const TSearchResult r = searchclipping(data, levels, clippingareasize, start, notes);
    if (!r.found)
      break;
    positions.push_back(r.position);
    laststart = start;
    position = r.position;
  }
  return positions;
}

TForwardView::TForwardView(TFrameSource& source, int64_t frames, std::size_t windowbytes)
    : source_(source), frames_(frames), window_(std::max<std::size_t>(windowbytes, 4096)) {}

void TForwardView::slide(int64_t pos, int64_t end) {
  // What lies before `pos` is never asked for again.
  if (pos > windowstart_) {
    const int64_t drop = std::min<int64_t>(pos - windowstart_, static_cast<int64_t>(held_));
    std::memmove(window_.data(), window_.data() + drop, held_ - static_cast<std::size_t>(drop));
    held_ -= static_cast<std::size_t>(drop);
    windowstart_ += drop;
    if (held_ == 0) {
      // Passed over without a look: read and pass on what lies before `pos`.
      while (windowstart_ < pos && !ended_) {
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(pos - windowstart_, window_.size()));
        const std::size_t got = source_.read(window_.data(), want);
        if (onread)
          onread(window_.data(), got);
        windowstart_ += static_cast<int64_t>(got);
        ended_ = got < want;
      }
    }
  }
  while (!ended_ && windowstart_ + static_cast<int64_t>(held_) < end && held_ < window_.size()) {
    const std::size_t want = window_.size() - held_;
    const std::size_t got = source_.read(window_.data() + held_, want);
    if (onread)
      onread(window_.data() + held_, got);
    held_ += got;
    ended_ = got < want;
  }
}

const unsigned char* TForwardView::view(int64_t pos, std::size_t n, std::size_t& got) {
  got = 0;
  if (pos < windowstart_)
    return window_.data();  // behind the window: never asked for by the search
  n = std::min(n, window_.size() / 2);
  if (pos + static_cast<int64_t>(n) > windowstart_ + static_cast<int64_t>(held_))
    slide(pos, pos + static_cast<int64_t>(n));
  got = buffered(pos) < n ? buffered(pos) : n;
  return window_.data() + (pos - windowstart_ < static_cast<int64_t>(held_) ? pos - windowstart_ : 0);
}

std::size_t TForwardView::buffered(int64_t pos) const {
  if (pos < windowstart_ || pos >= windowstart_ + static_cast<int64_t>(held_))
    return 0;
  return static_cast<std::size_t>(windowstart_ + static_cast<int64_t>(held_) - pos);
}

void TForwardView::drain() {
  std::vector<unsigned char> rest(1 << 16);
  while (!ended_) {
    const std::size_t got = source_.read(rest.data(), rest.size());
    if (onread)
      onread(rest.data(), got);
    ended_ = got < rest.size();
  }
}
