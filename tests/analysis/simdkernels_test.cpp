// The one kernel chooser: which level's table a family runs, for the tables
// it has and the processors it may meet (one without AVX-512BW cannot be
// had here, so the choice takes that answer as an argument).
#include "analysis/simdtraits.h"

#include <gtest/gtest.h>

namespace {

struct TTable {
  const char* name;
};

const TTable scalar{"scalar"}, sse2{"sse2"}, avx2{"avx2"}, avx512{"avx512"};

struct TCase {
  const char* what;
  TSimdFamily<TTable> family;
  TSimdLevel level;
  bool bytesandwords;
  const char* want;
};

const TCase cases[] = {
    {"every level its own", {{&scalar, &sse2, &avx2, &avx512}, false}, TSimdLevel::sse2, false, "sse2"},
    {"avx512 on floats needs no BW", {{&scalar, &sse2, &avx2, &avx512}, false}, TSimdLevel::avx512, false, "avx512"},
    {"16-bit lanes with BW", {{&scalar, &sse2, &avx2, &avx512}, true}, TSimdLevel::avx512, true, "avx512"},
    {"16-bit lanes without BW: the avx2 body", {{&scalar, &sse2, &avx2, &avx512}, true}, TSimdLevel::avx512, false,
     "avx2"},
    {"16-bit lanes below avx512 are untouched", {{&scalar, &sse2, &avx2, &avx512}, true}, TSimdLevel::avx2, false,
     "avx2"},
    {"a level not built: the nearest below", {{&scalar, nullptr, &avx2, nullptr}, false}, TSimdLevel::avx512, true,
     "avx2"},
    {"only scalar built (not x86-64)", {{&scalar, nullptr, nullptr, nullptr}, true}, TSimdLevel::avx512, false,
     "scalar"},
    {"only scalar built, at sse2", {{&scalar, nullptr, nullptr, nullptr}, false}, TSimdLevel::sse2, true, "scalar"},
};

} // namespace

TEST(SimdKernels, TheChooserPicksTheTableALevelRuns) {
  for (const TCase& c : cases)
    EXPECT_STREQ(simdkernels(c.family, c.level, c.bytesandwords).name, c.want) << c.what;
}
