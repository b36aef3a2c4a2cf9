#include "analysis/dynamics/limiting.h"

#include "analysis/counting/scanverdict.h"

#include <algorithm>
#include <cmath>

namespace {

// Counts by magnitude, both signs together, of slots that do not clip.
std::vector<uint64_t> bymagnitude(const uint32_t* a, const uint32_t* b, const TClippingLevels& levels, uint64_t& all) {
  std::vector<uint64_t> out(32769, 0);
  all = 0;
  for (int32_t slot = 0; slot < histogramslots; ++slot) {
    const int32_t value = slot - 32768;
    const uint64_t n = static_cast<uint64_t>(a[slot]) + (b ? b[slot] : 0);
    all += n;
    if (n == 0 || levels.clips(static_cast<int16_t>(value)))
      continue;
    out[static_cast<std::size_t>(value < 0 ? -value : value)] += n;
  }
  return out;
}

template <typename Count>
int32_t topof(const std::vector<Count>& m) {
  int32_t top = 32768;
  while (top > 0 && m[static_cast<std::size_t>(top)] == 0)
    --top;
  return top;
}

struct TPeakLook {
  int32_t top = 0, loudest = 0;  // the loudest peak and the least of the loudest share
  std::optional<double> spreaddb;
};

// The loudest `loudestshare` of the stretch peaks and their span in dB.
TPeakLook peaklook(const std::vector<uint32_t>& peaks) {
  uint64_t n = 0;
  for (int32_t a = 1; a <= 32768; ++a)
    n += peaks[static_cast<std::size_t>(a)];
  TPeakLook out;
  const auto loudest = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(n) * TLimiting::loudestshare));
  const int32_t top = topof(peaks);
  if (n == 0 || top < 1)
    return out;
  uint64_t taken = 0;
  int32_t a = top;
  for (; a > 1; --a) {
    taken += peaks[static_cast<std::size_t>(a)];
    if (taken >= loudest)
      break;
  }
  out.top = top;
  out.loudest = a;
  out.spreaddb = 20 * std::log10(static_cast<double>(top) / a);
  return out;
}

// The top dB's samples per unit over those per unit from 1 to 4 dB under
// the top; none when the top dB holds under `mintop`.
std::optional<double> shoulderof(const std::vector<uint64_t>& m, int32_t top) {
  auto under = [&](double db) { return static_cast<int32_t>(std::ceil(top * std::pow(10.0, -db / 20))); };
  const int32_t upper = under(1), lower = under(4);
  uint64_t nupper = 0, nlower = 0;
  for (int32_t a = lower; a <= top; ++a)
    (a >= upper ? nupper : nlower) += m[static_cast<std::size_t>(a)];
  if (nupper < TLimiting::mintop || nlower == 0)
    return std::nullopt;
  return (static_cast<double>(nupper) / (top - upper + 1)) / (static_cast<double>(nlower) / (upper - lower));
}

} // namespace

TLimiting limiting(const THistogram& left, const THistogram& right, const TClippingLevels& levels,
                   const std::vector<uint32_t>& stretchpeaks) {
  uint64_t counted = 0;
  const std::vector<uint64_t> samples =
      bymagnitude(reinterpret_cast<const uint32_t*>(left.data()), reinterpret_cast<const uint32_t*>(right.data()),
                  levels, counted);
  TLimiting out;
  const int32_t top = topof(samples);
  // A few notes are not a master: a short excerpt's values crowd under its
  // peak like a steady tone's, and read limited whatever was done to them.
  if (top < 256 || counted < TLimiting::minsamples || stretchpeaks.size() != TLimiting::peakslots)
    return out;
  // Every peak, clipped or not: a clipped file's peaks are copies of its
  // level or held under it, and a steady tone's copies of its own.
  const TPeakLook look = peaklook(stretchpeaks);
  // The samples of the loudest peaks and of the top dB under the loudest,
  // each sign and each channel alone (exactcopies): a loop or a hit copied
  // again and again peaks where its first copy did, limited or not, so its
  // peaks say nothing of a ceiling.
  if (look.top > 0) {
    const auto onedb = static_cast<int32_t>(std::ceil(look.top * std::pow(10.0, -1.0 / 20)));
    const int32_t first = std::min(look.loudest, onedb);
    if (exactcopies(left, right, 32768 + first, std::min(32768 + look.top, histogramslots - 1)) &&
        exactcopies(left, right, std::max(32768 - look.top, 0), 32768 - first))
      return out;
  }
  double score = 0;
  if (look.spreaddb)
    score = *look.spreaddb > 0 ? TLimiting::spreaddb / *look.spreaddb : 100;
  if (const std::optional<double> s = shoulderof(samples, top))
    score = std::max(score, *s / TLimiting::shoulder);
  out.score = std::min(score, 100.0);
  out.limited = *out.score >= 1;
  return out;
}
