#include "viewer/clipsearch.h"

#include "viewer/wavwindow.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t blockbytes = 4 * searchblockframes;  // 2048
constexpr std::size_t areabytes = 4 * clipareaframes;      // 256
constexpr std::size_t areavalues = areabytes / 2;          // 128

int32_t threshold(int32_t level, int32_t none) {
  if (level == -1)
    return none;
  // A level outside the slot range still means "everything beyond it", and
  // the subtraction must not overflow.
  const int64_t value = static_cast<int64_t>(level) - 32768;
  return static_cast<int32_t>(std::clamp<int64_t>(value, -32769, 32769));
}

// Branch-free, so that the compiler vectorises the common case: a block
// without a single clipping value is passed over at the speed of memory.
bool anyclipping(const unsigned char* p, std::size_t nvalues, const TClipThresholds& t) {
  const int32_t up = t.upperthreshold;
  const int32_t lo = t.lowerthreshold;
  int hits = 0;
  for (std::size_t k = 0; k < nvalues; ++k) {
    const int32_t s = les16(p + 2 * k);
    hits |= static_cast<int>(s >= up) | static_cast<int>(s <= lo);
  }
  return hits != 0;
}

} // namespace

TClipThresholds clippingthresholds(int32_t clippingmin, int32_t clippingmax) {
  TClipThresholds t;
  t.upperthreshold = threshold(clippingmax, 32769);
  t.lowerthreshold = threshold(clippingmin, -32769);
  return t;
}

bool hasclippinglevel(int32_t clippingmin, int32_t clippingmax) { return clippingmin != -1 || clippingmax != -1; }

TDataChunk::TDataChunk(const TReadFile& file, const TWavFormat& format, std::size_t bufsize)
    : file_(file), dataoffset_(format.dataoffset), datasize_(format.datasize), buf_(bufsize) {}

const unsigned char* TDataChunk::view(int64_t pos, std::size_t n, std::size_t& got) {
  got = 0;
  if (pos < 0 || pos >= datasize_ || n == 0)
    return buf_.data();
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(std::min(n, buf_.size())), datasize_ - pos);
  const int64_t bufend = bufstart_ + static_cast<int64_t>(buflen_);
  // Held when the whole range is in the buffer, or when the buffer already
  // reaches the end of a file that stops short of the declared data size.
  const bool held = pos >= bufstart_ && (pos + want <= bufend || (bufshort_ && pos <= bufend));
  if (!held) {
    const std::size_t fill =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(buf_.size()), datasize_ - pos));
    bufstart_ = pos;
    buflen_ = file_.readAt(dataoffset_ + pos, buf_.data(), fill);
    bufshort_ = buflen_ < fill;
  }
  const int64_t avail = bufstart_ + static_cast<int64_t>(buflen_) - pos;
  got = static_cast<std::size_t>(std::max<int64_t>(0, std::min(want, avail)));
  return buf_.data() + (pos - bufstart_);
}

bool isclippingarea(TDataChunk& data, const TClipThresholds& t, int32_t clippingareasize, int64_t frame) {
  std::size_t got = 0;
  const unsigned char* p = data.view(4 * frame, areabytes, got);
  int32_t count = 0;
  for (std::size_t k = 0; k < got / 2; ++k)
    count += isclippingsample(t, les16(p + 2 * k)) ? 1 : 0;
  return count > clippingareasize;
}

TSearchResult searchclipping(TDataChunk& data, const TClipThresholds& t, int32_t clippingareasize, int64_t start) {
  TSearchResult result;
  int64_t position = std::max<int64_t>(start, 0);
  // clipped[k] = clipping values among the first k values of the block and
  // of the areas that reach past its end.
  std::array<uint16_t, blockbytes / 2 + areavalues + 1> clipped;
  for (;;) {
    std::size_t got = 0;
    const unsigned char* p = data.view(4 * position, blockbytes + areabytes, got);
    const std::size_t n = std::min(got, blockbytes);
    const std::size_t nvalues = n / 2;
    if (anyclipping(p, nvalues, t)) {
      const std::size_t total = got / 2;
      clipped[0] = 0;
      for (std::size_t k = 0; k < total; ++k)
        clipped[k + 1] = static_cast<uint16_t>(clipped[k] + (isclippingsample(t, les16(p + 2 * k)) ? 1 : 0));
      for (std::size_t i = 0; i < nvalues; ++i) {
        if (clipped[i + 1] == clipped[i])
          continue;
        // The area of a frame: its 128 values, fewer where the data ends.
        const std::size_t first = 2 * (i / 2);
        const std::size_t last = std::min(first + areavalues, total);
        if (static_cast<int32_t>(clipped[last] - clipped[first]) > clippingareasize) {
          result.found = true;
          result.position = position + static_cast<int64_t>(i / 2);
          return result;
        }
      }
    }
    position += searchblockframes;
    if (n < blockbytes)
      break;
  }
  result.position = position;
  return result;
}

std::vector<int64_t> clippingareapositions(const TReadFile& file, const TWavFormat& format, int32_t clippingmin,
                                           int32_t clippingmax, int32_t clippingareasize, int32_t width,
                                           std::size_t limit) {
  std::vector<int64_t> positions;
  if (!hasclippinglevel(clippingmin, clippingmax) || width < 1)
    return positions;
  const TClipThresholds t = clippingthresholds(clippingmin, clippingmax);
  const int64_t framecount = format.channels ? static_cast<int64_t>(format.datasize) / format.channels / 2 : 0;
  TDataChunk data(file, format);
  int64_t position = 0;
  int64_t laststart = -1;
  while (positions.size() < limit) {
    const int64_t start = clampposition(position, framecount, width) + width - 1;
    // A found position in the last window clamps back to the same start: the
    // next press would find it again.
    if (start <= laststart)
      break;
    const TSearchResult r = searchclipping(data, t, clippingareasize, start);
    if (!r.found)
      break;
    positions.push_back(r.position);
    laststart = start;
    position = r.position;
  }
  return positions;
}
