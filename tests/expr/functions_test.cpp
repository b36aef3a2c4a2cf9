// Every built-in against the C library on a grid of arguments, with its
// error code where it must fail; the named cases of the waveforms and the
// power rules.
#include "exprsupport.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>

using namespace exprtest;

namespace {

using clipscope::pi;
constexpr long double twopi = 2 * pi;
using Oracle = std::function<std::optional<long double>(long double)>;
const std::optional<long double> fails;

// 1755! is the first factorial beyond the extended range.
std::optional<long double> factorial(long double x) {
  // Infinity stops here too. NaN fails this comparison and the loop's, so it gives 1, as does
  // anything below 2. A fraction is cut off: for 5.9 the loop runs from 2 to 5 and gives 120.
  if (x >= 1755)
    return fails;
  long double f = 1;
  for (long double i = 2; i <= x; ++i)
    f *= i;
  return f;
}

// One expected table entry. The rows must stand in the order of builtinfunctions, because the
// table test compares the names index by index. A null oracle marks a function with random
// results, which the grid test skips.
struct BuiltinRow {
  const char* name;
  int32_t code;  // of a failure; 1 where the routine has none of its own
  Oracle oracle; // nullopt where the routine must fail
  // The waveforms divide x by 2 pi first: their error grows with x, not with
  // the result.
  bool periodic = false;
};

// Failure domains written out from the mathematics, not from the routines.
std::vector<BuiltinRow> rows() {
  // For large x, sinh and cosh are about e^x/2, so they overflow only ln 2, about 0.693, later
  // than exp. That is where the 0.7 added to this limit in their rows comes from.
  const long double expmax = std::log(LDBL_MAX);  // about 11356.5
  // The value is an ordinary argument, so it is computed even when failing is true. For LN( at -1
  // the library's NaN is worked out and then dropped.
  auto when = [](bool failing, long double v) { return failing ? fails : std::optional<long double>(v); };
  return {
      {"RND(", 1, nullptr},
      {"RNDG(", 1, nullptr},
      {"ABS(", 1, [](long double x) { return std::fabs(x); }},
      {"TANH(", 15, [](long double x) { return std::tanh(x); }},
      {"SINH(", 17, [=](long double x) { return when(std::fabs(x) > expmax + 0.7L, std::sinh(x)); }},
      {"COSH(", 16, [=](long double x) { return when(std::fabs(x) > expmax + 0.7L, std::cosh(x)); }},
      {"ARCTAN(", 20, [](long double x) { return std::atan(x); }},
      {"COS(", 1, [](long double x) { return std::cos(x); }},
      {"EXP(", 8, [=](long double x) { return when(x > expmax, std::exp(x)); }},
      {"LN(", 9, [=](long double x) { return when(x <= 0, std::log(x)); }},
      {"ROUND(", 10, [=](long double x) { return when(std::fabs(x) >= 0x1p63L, std::nearbyint(x)); }},
      {"SIN(", 1, [](long double x) { return std::sin(x); }},
      {"SQRT(", 12, [=](long double x) { return when(x < 0, std::sqrt(x)); }},
      {"SQR(", 13, [=](long double x) { return when(std::fabs(x) > 1e2466L, x * x); }},
      {"ARCSIN(", 19, [=](long double x) { return when(std::fabs(x) > 1, std::asin(x)); }},
      {"ARCCOS(", 18, [=](long double x) { return when(std::fabs(x) > 1, std::acos(x)); }},
      {"TRUNC(", 11, [=](long double x) { return when(std::fabs(x) >= 0x1p63L, std::trunc(x)); }},
      {"TAN(", 14, [](long double x) { return std::tan(x); }},
      {"LOG(", 21, [=](long double x) { return when(x <= 0, std::log(x) / std::log(10.0L)); }},
      {"COT(", 28, [=](long double x) { return when(x == 0, std::cos(x) / std::sin(x)); }},
      {"CSC(", 27, [=](long double x) { return when(x == 0, 1 / std::sin(x)); }},
      {"SEC(", 26, [](long double x) { return 1 / std::cos(x); }},
      {"ARCCSC(", 29, [=](long double x) { return when(std::fabs(x) < 1, std::asin(1 / x)); }},
      {"ARCSEC(", 30, [=](long double x) { return when(std::fabs(x) < 1, std::acos(1 / x)); }},
      {"ARCCOT(", 31, [](long double x) { return x == 0 ? pi / 2 : x > 0 ? std::atan(1 / x) : pi + std::atan(1 / x); }},
      {"ARCSINH(", 32, [](long double x) { return std::asinh(x); }},
      {"ARCCOSH(", 33, [=](long double x) { return when(x < 1, std::acosh(x)); }},
      {"ARCTANH(", 34, [=](long double x) { return when(std::fabs(x) >= 1, std::atanh(x)); }},
      {"COTH(", 23, [=](long double x) { return when(x == 0, 1 / std::tanh(x)); }},
      {"SECH(", 24, [=](long double x) { return std::fabs(x) > 20000 ? 0 : 1 / std::cosh(x); }},
      {"CSCH(", 25, [=](long double x) { return when(x == 0, std::fabs(x) > 20000 ? 0 : 1 / std::sinh(x)); }},
      {"ARCCOTH(", 35, [=](long double x) { return when(std::fabs(x) <= 1, std::log1p(2 / (x - 1)) / 2); }},
      {"ARCSECH(", 36, [=](long double x) { return when(x <= 0 || x > 1, std::log((1 + std::sqrt(1 - x * x)) / x)); }},
      {"ARCCSCH(", 37, [=](long double x) { return when(x == 0, std::asinh(1 / x)); }},
      {"SINC(", 1, [](long double x) { return x == 0 ? 1 : std::sin(x) / x; }},
      {"FAC(", 22, factorial},
      // The waveforms fail only where x/2pi leaves the 64-bit range.
      {"RECT(", 1, [=](long double x) {
         // The remainder lies between -pi and pi, and its sign picks the half wave. For x = 4 it
         // is 4 - 6.283 = -2.283, which gives -1; exactly 0 gives 0.
         const long double r = std::remainder(x, twopi);
         return when(std::fabs(x / twopi) >= 0x1p63L, r > 0 ? 1 : r < 0 ? -1 : 0);
       }, true},
      {"TRIANGLE(", 1, [=](long double x) {
         // Taking fabs first makes the wave even, so -PI gives the same 1 as PI. The phase runs
         // from 0 up to 2 pi: it climbs from -1 to 1 over the first half, passing 0 at pi/2, and
         // falls back over the second.
         const long double phase = std::fmod(std::fabs(x), twopi);
         return when(std::fabs(x / twopi) >= 0x1p63L, phase < pi ? 2 * phase / pi - 1 : 3 - 2 * phase / pi);
       }, true},
      {"SAW(", 1, [=](long double x) { return when(std::fabs(x / twopi) >= 0x1p63L, std::remainder(x, twopi) / pi); },
       true},
      {"LIMIT(", 1, [](long double x) { return std::min(1.0L, std::max(-1.0L, x)); }},
      {"CROSSA(", 1, [](long double x) { return std::fabs(x) <= 0.1L ? 0 : x - std::copysign(0.1L, x); }},
      {"CROSSB(", 1, [](long double x) { return x + std::copysign(0.1L, x == 0 ? 1 : x); }},
      {"TONE(", 1, [=](long double x) {
         // Only overflow counts as a failure. At 20000 the exponent is about 1155 and the result
         // still fits, 1e30 gives infinity, and large negative arguments run down to 0 without an
         // error.
         const long double v = 1643.8698L * std::exp(0.057762L * x);
         return when(std::isinf(v), v);
       }},
  };
}

// Holds the domain edges themselves as well as values on both sides: at 1 ARCSIN( must still
// succeed while ARCTANH( must fail, and at 0 LN( and COT( must fail. The largest magnitudes reach
// the overflow limits and the 64-bit range checks.
const long double grid[] = {-1e3000L, -1e30L, -20000, -1000, -10, -3, -2, -1.5L, -1, -0.75L, -0.5L, -1e-10L, 0,
                            1e-10L,   0.25L,  0.5L,   1,     1.5L, 2, 3,  10,    100, 1000,   20000,  1e30L, 1e3000L};

// --------------------------------------------------------------- Functions

TEST(Functions, TableHoldsTheNamesInOrder) {
  const auto all = rows();
  // Has to be an ASSERT, since the loop below would otherwise index past the end of a shorter
  // table.
  ASSERT_EQ(builtinfunctions.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(builtinfunctions[i].name, all[i].name) << i;
  EXPECT_EQ(memoryfunctions[0].name, "RNDHOLD(");
  EXPECT_EQ(memoryfunctions[1].name, "INTGR(");
}

TEST(Functions, EveryBuiltinAgainstTheLibraryOnAGrid) {
  Dialogs dialogs;
  for (const BuiltinRow& row : rows()) {
    if (!row.oracle)
      continue;
    // One parser serves the whole grid, so this also checks that a failure at one argument does
    // not spoil the evaluation of the next.
    Tparser parser(std::string(row.name) + "X)", {"X"});
    for (long double x : grid) {
      const std::optional<long double> expected = row.oracle(x);
      // The error count adds up over the parser's life, so each argument is judged by the change
      // from this value.
      const int32_t before = parser.geterrorcount();
      const long double got = parser.evaluate({x});
      if (!expected) {
        EXPECT_EQ(parser.geterrorcount(), before + 1) << row.name << x << ") should fail";
        EXPECT_EQ(parser.getlasterror(), row.code) << row.name << x << ")";
        EXPECT_EQ(got, 0);
        continue;
      }
      EXPECT_EQ(parser.geterrorcount(), before) << row.name << x << ") failed with " << parser.getlasterror();
      // The error allowed is relative to the result, except for the waveforms. SAW( at 1000
      // returns a value between -1 and 1, but its reduction by 2 pi loses digits in proportion to
      // 1000, so x is added to the scale.
      const long double scale = std::fabs(*expected) + (row.periodic ? std::fabs(x) : 0);
      // The smallest denormal keeps the tolerance above zero when the expected value is 0 or so
      // small that the product underflows.
      const long double tolerance = 16 * LDBL_EPSILON * scale + LDBL_TRUE_MIN;
      EXPECT_LE(std::fabs(got - *expected), tolerance)
          << row.name << x << ") = " << static_cast<double>(got) << ", expected " << static_cast<double>(*expected);
    }
  }
  // An entry here would mean that some name was not recognised and the parser had asked for a
  // corrected text, so the values compared were not those of the function.
  EXPECT_TRUE(dialogs.inputs.empty());
}

TEST(Functions, RandomOnesStayInTheirRange) {
  Dialogs dialogs;
  Tparser uniform("RND(X)", {"X"});
  Tparser normal("RNDG(X)", {"X"});
  long double sum = 0, squares = 0;
  constexpr int draws = 20000;
  for (int i = 0; i < draws; ++i) {
    const long double u = uniform.evaluate({3});
    // The range is closed below and open above, from -X to X. ASSERT ends the test at the first
    // value outside it instead of reporting thousands.
    ASSERT_GE(u, -3);
    ASSERT_LT(u, 3);
    const long double g = normal.evaluate({2});
    sum += g;
    squares += g * g;
  }
  // Mean 0 and standard deviation 2, well inside five standard errors.
  EXPECT_LT(std::fabs(sum / draws), 5 * 2 / std::sqrt(draws));
  // With the mean at 0, the root of the mean square is the standard deviation. Its standard error
  // here is about 2/sqrt(40000) = 0.01, so a chance failure at 0.1 is out of the question.
  EXPECT_NEAR(static_cast<double>(std::sqrt(squares / draws)), 2.0, 0.1);
  EXPECT_EQ(uniform.geterrorcount() + normal.geterrorcount(), 0);
  // Never folded: two evaluations of one constant text differ.
  Tparser twice("RND(1)", {});
  EXPECT_NE(twice.evaluate({}), twice.evaluate({}));
}

TEST(Functions, NamedCasesOfTheWaveformsAndCurves) {
  // The tolerance applied to these is absolute, so large values have to match as doubles: 20! is
  // exactly representable, and the neighbours of 1643.8698 are much further away than 1e-15.
  // ROUND( takes ties to the even number, hence 2.5 to 2 and -3.5 to -4. PI still belongs to the
  // positive half of RECT(, while 4 lies beyond it.
  const struct {
    const char* text;
    long double value;
  } cases[] = {
      {"RECT(1)", 1},        {"RECT(4)", -1},         {"RECT(0)", 0},           {"RECT(PI)", 1},
      {"RECT(-1)", -1},      {"TRIANGLE(0)", -1},     {"TRIANGLE(PI/2)", 0},    {"TRIANGLE(PI)", 1},
      {"TRIANGLE(-PI)", 1},  {"SAW(0)", 0},           {"SAW(3)", 3 / pi},       {"SAW(-3)", -3 / pi},
      {"LIMIT(5)", 1},       {"LIMIT(-0.3)", -0.3L},  {"LIMIT(-7)", -1},        {"CROSSA(0.05)", 0},
      {"CROSSA(0.5)", 0.4L}, {"CROSSA(-0.5)", -0.4L}, {"CROSSA(0.1)", 0},       {"CROSSB(0)", 0.1L},
      {"CROSSB(-0.5)", -0.6L}, {"TONE(0)", 1643.8698L}, {"FAC(5)", 120},       {"FAC(5.9)", 120},
      {"FAC(0)", 1},         {"FAC(-3)", 1},          {"FAC(1)", 1},            {"FAC(20)", 2432902008176640000.0L},
      {"ROUND(2.5)", 2},     {"ROUND(-3.5)", -4},     {"ROUND(0.5)", 0},        {"TRUNC(-2.7)", -2},
      {"TRUNC(2.7)", 2},     {"SINC(0)", 1},          {"ARCCOS(1)", 0},         {"ARCCOS(-1)", pi},
  };
  Dialogs dialogs;
  for (const auto& c : cases)
    EXPECT_NEAR(static_cast<double>(texttofloat(c.text)), static_cast<double>(c.value), 1e-15) << c.text;
  // TONE(12) is one octave up.
  EXPECT_NEAR(static_cast<double>(texttofloat("TONE(12)/TONE(0)")), 2.0, 2e-4);
  // A failed evaluation returns 0, which is finite as well. The check for no messages below is
  // what proves that FAC(1754) succeeded.
  EXPECT_TRUE(std::isfinite(texttofloat("FAC(1754)")));
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.inputs.empty());
}

TEST(Functions, FactorialEndsForEveryArgument) {
  // Counting up by ones would never reach 1e30: at 2^64 a long double with 64 mantissa bits no
  // longer changes when 1 is added. These arguments must therefore be turned down before any loop.
  for (long double x : {1755.0L, 1e30L, HUGE_VALL}) {
    int32_t code = 0;
    EXPECT_EQ(call(builtin("FAC(").routine, x, code), 0);
    EXPECT_EQ(code, 22);
  }
  int32_t code = 0;
  // NaN compares false with every limit, so neither the range check nor the loop takes hold and
  // the empty product 1 is left.
  EXPECT_EQ(call(builtin("FAC(").routine, NAN, code), 1);
  EXPECT_EQ(code, 0);
}

TEST(Functions, SincAtZeroIsOneWithoutAnError) {
  int32_t code = 0;
  EXPECT_EQ(call(builtin("SINC(").routine, 0, code), 1);
  EXPECT_EQ(code, 0);
  // The limit 0 is expected at infinity, not the NaN that sin(x)/x would give there.
  EXPECT_EQ(call(builtin("SINC(").routine, HUGE_VALL, code), 0);
  EXPECT_EQ(code, 0);
}

TEST(Functions, AnExistingCodeIsNeverCleared) {
  // Both calls below succeed on their own, so a routine that wrote 0 on success would wipe out the
  // 12. The evaluator depends on this to report the first failure.
  int32_t code = 12;
  call(builtin("SIN(").routine, 1, code);
  call(optimes, 2, 3, code);
  EXPECT_EQ(code, 12);
}

TEST(Functions, PowerRules) {
  // A negative base needs a whole exponent within 32 bits: (-2)^-3 is -0.125, while (-8)^(1/3)
  // fails. An exponent of 0 gives 1 even for NaN. Base 0 gives 0 for positive exponents and fails
  // for negative ones. 10^5000 and (1e-3000)^-2 = 1e6000 lie beyond the extended range.
  const struct {
    long double a, b;
    std::optional<long double> value;  // nullopt: fails with code 6
  } cases[] = {
      {-2, 3, -8},
      {-2, -3, -0.125L},
      {-8, 1.0L / 3, fails},
      {0, 0, 1},
      {NAN, 0, 1},
      {0, -1, fails},
      {0, 2.5L, 0},
      {0, -0.5L, fails},
      {2, 0.5L, std::sqrt(2.0L)},
      {2, 10, 1024},
      {1.5L, -2, 1 / 2.25L},
      {10, 5000, fails},
      {1e-3000L, -2, fails},
      // 2^16440 overflows on the way, 2^-16440 is a denormal.
      {2, -16440, std::ldexp(1.0L, -16440)},
      {-1, 2147483647, -1},
      {-1, 2147483648.0L, fails},  // beyond the whole-number rule: e^(b ln a)
      // Exact to the last bits, where 31 squarings would lose 30 of them.
      {1.0000001L, 2147483647, 1.8366445891997116063811260e93L},
  };
  for (const auto& c : cases) {
    int32_t code = 0;
    const long double got = call(oppower, c.a, c.b, code);
    if (!c.value) {
      EXPECT_EQ(code, 6) << c.a << "^" << c.b;
      EXPECT_EQ(got, 0);
    } else {
      EXPECT_EQ(code, 0) << c.a << "^" << c.b;
      // The tolerance is relative, so an expected 0 has to be met exactly. So does 2^-16440, where
      // the product underflows to 0.
      EXPECT_LE(std::fabs(got - *c.value), 4 * LDBL_EPSILON * std::fabs(*c.value)) << c.a << "^" << c.b;
    }
  }
}

TEST(Functions, OperatorCodes) {
  // Division and multiplication turn a bad result into their own code, 5 or 7, whether it comes
  // from overflow, a zero divisor or infinity times 0. Addition and subtraction have no code and
  // leave only the raised flag.
  const struct {
    TOperatorRoutine routine;
    long double a, b;
    int32_t code;  // 0: succeeds; -1: leaves the condition for the caller
  } cases[] = {
      {opdivide, 1, 0, 5},       {opdivide, 0, 0, 5},       {opdivide, LDBL_MAX, 0.5L, 5}, {opdivide, 1, 4, 0},
      {optimes, LDBL_MAX, 2, 7}, {optimes, HUGE_VALL, 0, 7}, {optimes, 3, 4, 0},
      {opplus, LDBL_MAX, LDBL_MAX, -1}, {opminus, HUGE_VALL, HUGE_VALL, -1}, {opminus, 1, 2, 0},
  };
  for (const auto& c : cases) {
    int32_t code = 0;
    call(c.routine, c.a, c.b, code);
    // Must be read straight after the call, before other arithmetic can raise flags; call()
    // cleared them beforehand. Inexact and underflow are left out because ordinary results such as
    // 1/3 raise the first and tiny ones the second.
    const bool raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0;
    if (c.code == -1) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(raised);
    } else {
      EXPECT_EQ(code, c.code);
      EXPECT_FALSE(raised) << "a routine that handles its failure clears the condition";
    }
  }
}

} // namespace
