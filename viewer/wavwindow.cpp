/*
 * Turns a time into a frame number, reads that stretch of the file as interleaved samples, and
 * maps sample values to pixel rows. A paint takes one range over both channels from viewrange,
 * then passes it through tracescale to tracerow. Nothing is kept between calls, so the caller must
 * give both the same range.
 */
#include "viewer/wavwindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>


int64_t positionfromseconds(long double seconds, int32_t samplerate) {
  const long double frames = std::nearbyint(seconds * static_cast<long double>(samplerate));
  // Tested before the clamp, which would let NaN through to an undefined integer cast.
  if (std::isnan(frames))
    return 0;
  // Outside the signed 32-bit range the position saturates; clamping to the
  // file follows anyway.
  constexpr long double lo = std::numeric_limits<int32_t>::min();
  constexpr long double hi = std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(std::clamp(frames, lo, hi));
}

std::vector<int16_t> readviewsamples(TWavFile& file, int64_t position, int32_t count) {
  std::vector<int16_t> values(2 * static_cast<std::size_t>(std::max(count, 0)), 0);
  // A frame takes 4 bytes; the upper bound keeps 4 * position from overflowing.
  if (position < 0 || values.empty() || position > INT64_MAX / 4)
    return values;
  std::vector<unsigned char> raw(2 * values.size());
  const std::size_t got = file.readdata(4 * position, raw.data(), raw.size());
  // After a short read the remaining values stay 0; an odd last byte is dropped.
  for (std::size_t i = 0; i < got / 2; ++i)
    values[i] = les16(raw.data() + 2 * i);
  return values;
}

std::vector<bool> clippingmarks(const std::vector<int16_t>& values, int channel, int32_t columns,
                                const TClippingLevels& levels) {
  std::vector<bool> marks(static_cast<std::size_t>(std::max(columns, 0)));
  for (std::size_t x = 0; x < marks.size(); ++x) {
    const std::size_t k = 2 * x + static_cast<std::size_t>(channel);
    marks[x] = levels.clips(k < values.size() ? values[k] : int16_t{0});
  }
  return marks;
}

TMinMax findminmax(const int16_t* values, std::size_t n) {
  TMinMax mm;
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] < mm.min)
      mm.min = values[i];
    // Not an else: the first value has to replace both starting limits.
    if (values[i] > mm.max)
      mm.max = values[i];
  }
  return mm;
}

TMinMax viewrange(const int16_t* values, std::size_t n) {
  TMinMax mm = findminmax(values, n);
  if (mm.min == mm.max) {
    mm.min -= 1;
    mm.max += 1;
  }
  return mm;
}

float tracescale(int32_t height, const TMinMax& mm) {
  // Negative, as rows grow downwards: height 193 and range -1 to 1 give 192 / -2 = -96, so value 0
  // lands on row 96.
  return static_cast<float>(static_cast<double>(height - 1) / static_cast<double>(mm.min - mm.max));
}

int32_t tracerow(int32_t value, const TMinMax& mm, float scale) {
  const float row = static_cast<float>(value - mm.max) * scale;
  return static_cast<int32_t>(std::nearbyint(row));
}
