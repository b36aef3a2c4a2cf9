// The quiet-range scan that the clipping search and the flat-top runs share:
// every kernel this processor runs against the scalar one and against the
// rule read literally, on planted outliers at every position (vector bodies
// and tails), random data and the edge ranges the clipping levels produce.
#include "analysis/counting/quietkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Range {
  int64_t first, last;  // quiet sample values, both inclusive
  const char* what;
};

// What levels at the slot ends and missing levels come to, and plain ones.
const Range ranges[] = {
    {-32768, 32767, "no level: nothing clips"},
    {1, 0, "empty: everything clips"},
    {-32767, 32767, "lower level at slot 0"},
    {-32768, 32766, "upper level at slot 65535"},
    {-32767, 32766, "both levels at the slot ends"},
    {-30000, 29000, "ordinary levels"},
    {0, 0, "one quiet value"},
    {-32768, -32768, "only the lowest value quiet"},
    {32767, 32767, "only the highest value quiet"},
    {-40000, 40000, "bounds beyond 16 bits"},
    {500, -500, "crossed bounds"},
};

bool literallyquiet(const Range& r, int v) { return r.first <= v && v <= r.last; }

bool literallyany(const Range& r, const std::vector<int>& values) {
  for (int v : values)
    if (!literallyquiet(r, v))
      return true;
  return false;
}

// The values little-endian in a buffer of exactly their size (after `skew`
// bytes), so that a kernel reading past the end trips the sanitizers.
bool scan(TQuietScan s, const std::vector<int>& values, const TQuietRange& q, std::size_t skew) {
  std::vector<unsigned char> bytes(skew + 2 * values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto raw = static_cast<uint16_t>(values[k]);
    bytes[skew + 2 * k] = static_cast<unsigned char>(raw & 0xFF);
    bytes[skew + 2 * k + 1] = static_cast<unsigned char>(raw >> 8);
  }
  return s(bytes.data() + skew, values.size(), q);
}

std::vector<std::size_t> lengths() {
  std::vector<std::size_t> n;
  for (std::size_t k = 0; k <= 70; ++k)
    n.push_back(k);
  for (std::size_t k : {127, 128, 129, 255, 511, 512, 513, 1000})
    n.push_back(k);
  return n;
}

} // namespace

TEST(QuietRange, HoldsExactlyTheValuesItNames) {
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.what);
    const TQuietRange q = TQuietRange::between(r.first, r.last);
    for (int v = -32768; v <= 32767; ++v)
      ASSERT_EQ(q.quiet(static_cast<uint16_t>(v)), literallyquiet(r, v)) << v;
  }
}

TEST(QuietScan, EveryKernelFindsAnOutlierAtEveryPosition) {
  std::mt19937 random(7);
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.what);
    const TQuietRange q = TQuietRange::between(r.first, r.last);
    const int lo = static_cast<int>(std::max<int64_t>(r.first, -32768));
    const int hi = static_cast<int>(std::min<int64_t>(r.last, 32767));
    // The values just outside the range, where one exists.
    std::vector<int> outliers;
    if (lo <= hi && lo > -32768)
      outliers.push_back(lo - 1);
    if (lo <= hi && hi < 32767)
      outliers.push_back(hi + 1);
    if (lo > hi)
      outliers = {-32768, 0, 32767};
    for (std::size_t n : lengths()) {
      // Quiet values, the range's ends among them; noise where nothing is quiet.
      std::vector<int> values(n);
      for (std::size_t k = 0; k < n; ++k) {
        if (lo > hi)
          values[k] = static_cast<int>(random() % 65536) - 32768;
        else
          values[k] = k % 5 == 0 ? lo : k % 5 == 1 ? hi : lo + static_cast<int>(random() % (hi - lo + 1));
      }
      for (TSimdLevel kernel : supportedlevels()) {
        SCOPED_TRACE(levelname(kernel));
        const TQuietScan s = quietscan(kernel);
        const std::size_t skew = n % 3;  // odd addresses too
        ASSERT_EQ(scan(s, values, q, skew), literallyany(r, values)) << "n " << n;
        for (int outlier : outliers)
          for (std::size_t at = 0; at < n; ++at) {
            std::vector<int> planted = values;
            planted[at] = outlier;
            ASSERT_TRUE(scan(s, planted, q, skew)) << "n " << n << " at " << at << " value " << outlier;
          }
      }
    }
  }
}

TEST(QuietScan, EveryKernelAgreesWithScalarOnRandomData) {
  std::mt19937 random(11);
  const TQuietScan reference = quietscan(TSimdLevel::scalar);
  for (int round = 0; round < 3000; ++round) {
    const int a = static_cast<int>(random() % 65536) - 32768;
    const int b = static_cast<int>(random() % 65536) - 32768;
    const int lo = std::min(a, b), hi = std::max(a, b);
    // Now and then crossed bounds: nothing is quiet.
    const Range r = round % 11 == 0 ? Range{hi + 1, lo, "crossed"} : Range{lo, hi, "random"};
    // Values inside lo .. hi, and in two rounds of three a few anywhere, so
    // that both answers come up often.
    const std::size_t n = random() % 300;
    std::vector<int> values(n);
    for (int& v : values)
      v = round % 3 != 0 && random() % 64 == 0 ? static_cast<int>(random() % 65536) - 32768
                                                : lo + static_cast<int>(random() % (hi - lo + 1));
    const TQuietRange q = TQuietRange::between(r.first, r.last);
    const bool expected = literallyany(r, values);
    ASSERT_EQ(scan(reference, values, q, 0), expected) << "round " << round;
    for (TSimdLevel kernel : supportedlevels())
      ASSERT_EQ(scan(quietscan(kernel), values, q, round % 2), expected) << levelname(kernel) << " round " << round;
  }
}

TEST(QuietScan, EmptyInputHasNothingOutside) {
  for (TSimdLevel kernel : supportedlevels())
    for (const Range& r : ranges) {
      const unsigned char byte = 0;
      EXPECT_FALSE(quietscan(kernel)(&byte, 0, TQuietRange::between(r.first, r.last))) << r.what;
    }
}
