#include "analysis/timetext.h"

#include <charconv>
#include <cmath>

std::string secondstext(int64_t position, int32_t samplerate) {
  const float seconds = static_cast<float>(position) / static_cast<float>(samplerate);
  if (!std::isfinite(seconds))
    return "0.00000";
  char text[64];
  // A scan row holds hundreds of these. A single-precision value times
  // 100000 (2^5 * 3125) needs at most 24 + 12 bits, so the product is exact
  // in a double, and rounding it to an integer, halves to even as the
  // rounding mode stands, gives the digits of the correctly rounded
  // fixed-point conversion below at a fraction of its cost.
  const double scaled = static_cast<double>(seconds) * 100000.0;
  if (!std::signbit(seconds) && scaled < 0x1p62) {
    const auto units = static_cast<uint64_t>(std::llrint(scaled));
    char* end = std::to_chars(text, text + sizeof text, units / 100000).ptr;
    *end++ = '.';
    for (uint64_t rest = units % 100000, unit = 10000; unit > 0; rest %= unit, unit /= 10)
      *end++ = static_cast<char>('0' + rest / unit);
    return std::string(text, end);
  }
  const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(seconds), std::chars_format::fixed, 5);
  return std::string(text, r.ptr);
}
