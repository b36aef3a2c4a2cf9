// The functions with memory, and that an evaluation allocates nothing.
#include "exprsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

using namespace exprtest;

// Counts the allocations of the whole test program while armed.
namespace {
// Atomic, because the replaced operator new serves every thread of the program. It is set only
// around the loop under test, so allocations by the test framework are not counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

// Replaces the global operator for the whole program; the array form ends up here by default. A
// request for 0 bytes is raised to 1, since malloc(0) may return null and would look like
// exhausted memory.
void* operator new(std::size_t size) {
  if (counting)
    ++allocations;
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
// Both forms must use free, to match the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// ------------------------------------------------------------------ Memory

TEST(Memory, RndHoldKeepsItsValueWhileTheLow16BitsStay) {
  Dialogs dialogs;
  Tparser parser("RNDHOLD(X)", {"X"});
  EXPECT_EQ(parser.evaluate({0.5L}), 0);  // a fresh state: key 0, value 0
  // The key is X cut off towards zero: -0.9 still has key 0, where rounding would give -1.
  // Likewise 1.2 and 1.9 share key 1.
  EXPECT_EQ(parser.evaluate({-0.9L}), 0);
  const long double v = parser.evaluate({1.2L});
  EXPECT_GE(v, -1);
  EXPECT_LT(v, 1);
  EXPECT_EQ(parser.evaluate({1.9L}), v);
  EXPECT_EQ(parser.evaluate({65537}), v);  // same lowest 16 bits as 1
  // -65535 is -65536 + 1, so its lowest 16 bits are also 1.
  EXPECT_EQ(parser.evaluate({-65535}), v);
  const long double w = parser.evaluate({2});
  EXPECT_NE(w, v);
  // A failure leaves the state alone.
  EXPECT_EQ(parser.evaluate({1e30L}), 0);
  EXPECT_EQ(parser.getlasterror(), 38);
  EXPECT_EQ(parser.evaluate({2.5L}), w);
  EXPECT_EQ(parser.geterrorcount(), 1);
  // The value was stored as a double.
  EXPECT_EQ(w, static_cast<long double>(static_cast<double>(w)));
}

TEST(Memory, RndHoldValuesAreUniformInMinusOneToOne) {
  Dialogs dialogs;
  Tparser parser("RNDHOLD(X)", {"X"});
  long double low = 1, high = -1, sum = 0;
  constexpr int draws = 5000;
  // Successive whole numbers change the key each time, so every pass draws a new value. The
  // standard error of the mean is about 0.577/sqrt(5000) = 0.008, well below the limit of 0.05.
  for (int i = 1; i <= draws; ++i) {
    const long double v = parser.evaluate({static_cast<long double>(i)});
    low = std::min(low, v);
    high = std::max(high, v);
    sum += v;
  }
  EXPECT_GE(low, -1);
  EXPECT_LT(high, 1);
  EXPECT_LT(low, -0.99L);
  EXPECT_GT(high, 0.99L);
  EXPECT_LT(std::fabs(sum / draws), 0.05L);
}

TEST(Memory, IntgrIntegratesOverOneSecond) {
  Dialogs dialogs;
  Tparser parser("INTGR(X)", {"X"});
  long double v = 0;
  for (int i = 0; i < 44100; ++i)
    v = parser.evaluate({1});
  EXPECT_NEAR(static_cast<double>(v), 1.0, 1e-15);
  Tparser fresh("INTGR(X)", {"X"});
  EXPECT_EQ(fresh.evaluate({1}), timestep);
}

TEST(Memory, EachCallHasItsOwnState) {
  Dialogs dialogs;
  Tparser parser("INTGR(1)+INTGR(2)*1000", {});
  parser.evaluate({});
  // After two evaluations the sums are 2 and 4, so the result is (2 + 4*1000)/44100. A shared
  // state would mix them.
  EXPECT_NEAR(static_cast<double>(parser.evaluate({})), (2 + 4000) / 44100.0, 1e-15);
}

TEST(Memory, IntgrOverflowKeepsTheSumSoFar) {
  Dialogs dialogs;
  Tparser parser("INTGR(X)", {"X"});
  parser.evaluate({LDBL_MAX});
  // The state must add up unscaled inputs for this to fail: LDBL_MAX/44100 taken twice would still
  // fit.
  EXPECT_EQ(parser.evaluate({LDBL_MAX}), 0);
  EXPECT_EQ(parser.getlasterror(), 39);
  EXPECT_EQ(parser.evaluate({-LDBL_MAX}), 0);  // back to 0: the failed sum was not stored
  EXPECT_EQ(parser.geterrorcount(), 1);
}

TEST(Memory, EntryPointsStartFromAFreshState) {
  Dialogs dialogs;
  // Asked twice on purpose: a state kept between calls would make the second result two time
  // steps.
  EXPECT_EQ(texttofloat("INTGR(1)"), timestep);
  EXPECT_EQ(texttofloat("INTGR(1)"), timestep);
  EXPECT_EQ(texttofloat("RNDHOLD(0.5)"), 0);
}

TEST(Memory, EvaluationAllocatesNothing) {
  Dialogs dialogs;
  Tparser sine("SIN(X)*2+1", {"X"});
  Tparser stateful("RNDHOLD(X*100)+INTGR(X)+RND(1)+RNDG(1)-X^Y/3", {"X", "Y"});
  Tparser failing("LN(X)+SQRT(Y)", {"X", "Y"});
  Tparser escaping("X+X", {"X"});
  Tparser folded("SQRT(2)/2+1", {});
  Tparser foldfailed("X+LN(0)", {"X"});
  std::vector<long double> values{0.5L, 2};
  // Built before counting starts, as are the parsers and the other vector, so that only evaluate()
  // itself is measured. The loop covers successes, routine failures, an overflow in "+" and a
  // folded failure.
  const std::vector<long double> huge{LDBL_MAX};
  counting = true;
  for (int i = 0; i < 1000; ++i) {
    values[0] = i * 0.01L - 5;
    sine.evaluate(values);
    stateful.evaluate(values);
    failing.evaluate(values);  // fails for X <= 0
    escaping.evaluate(huge);
    folded.evaluate({});
    foldfailed.evaluate(values);
  }
  // Disarmed before the checks, which may allocate themselves.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GT(failing.geterrorcount(), 0);
  EXPECT_EQ(escaping.geterrorcount(), 1000);
  EXPECT_EQ(foldfailed.geterrorcount(), 1000);
}

} // namespace
