#include "expr/newparserdata.h"

#include "base/numbers.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace {

constexpr int conditions = fpconditions;
using clipscope::pi;
constexpr long double twopi = 2 * pi;
constexpr long double two63 = 0x1p63L;

// Pins a computed value in memory before the flag test that follows: without
// it the compiler may move the arithmetic past the test (it does not treat the
// status flags as an effect of floating-point operations).
inline long double settled(long double v) {
  asm volatile("" : "+m"(v) : : "memory");
  return v;
}

inline bool conditionraised() { return std::fetestexcept(conditions) != 0; }

// The failure path of a routine with a code of its own.
long double fail(int32_t& errorcode, int32_t code) {
  std::feclearexcept(conditions);
  errorcode = code;
  return 0;
}

inline long double checked(int32_t& errorcode, int32_t code, long double value) {
  value = settled(value);
  return conditionraised() ? fail(errorcode, code) : value;
}

// The failure of a routine without a code of its own: the condition the
// processor raises for an integer conversion that does not fit.
long double escape() {
  std::feraiseexcept(FE_INVALID);
  return 0;
}

// A whole number that fits a signed 64-bit integer (NaN does not).
inline bool fitsint64(long double whole) { return whole >= -two63 && whole < two63; }

// --- the one-argument routines, in table order ---

long double rnd(int32_t&, long double x) { return x * (2 * randomfraction() - 1); }

// Polar method. s = 0 is rejected as well as s >= 1: ln 0 has no deviate.
long double rndg(int32_t&, long double x) {
  long double u, v, s;
  do {
    u = 2 * randomfraction() - 1;
    v = 2 * randomfraction() - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  return x * u * std::sqrt(-2 * std::log(s) / s);
}

long double absolute(int32_t&, long double x) { return std::fabs(x); }
long double hyptangent(int32_t& e, long double x) { return checked(e, 15, std::tanh(x)); }
long double hypsine(int32_t& e, long double x) { return checked(e, 17, std::sinh(x)); }
long double hypcosine(int32_t& e, long double x) { return checked(e, 16, std::cosh(x)); }
long double arctangent(int32_t& e, long double x) { return checked(e, 20, std::atan(x)); }
long double cosine(int32_t&, long double x) { return std::cos(x); }
long double exponential(int32_t& e, long double x) { return checked(e, 8, std::exp(x)); }
long double naturallog(int32_t& e, long double x) { return checked(e, 9, std::log(x)); }

// Ties to even; the detour through an integer also turns -0 into 0.
long double roundtoint(int32_t& e, long double x) {
  const long double whole = std::nearbyint(x);
  if (!fitsint64(whole))
    return fail(e, 10);
  return static_cast<long double>(static_cast<int64_t>(whole));
}

long double sine(int32_t&, long double x) { return std::sin(x); }
long double squareroot(int32_t& e, long double x) { return checked(e, 12, std::sqrt(x)); }
long double square(int32_t& e, long double x) { return checked(e, 13, x * x); }
long double arcsine(int32_t& e, long double x) { return checked(e, 19, std::asin(x)); }
long double arccosine(int32_t& e, long double x) { return checked(e, 18, std::acos(x)); }

long double truncate(int32_t& e, long double x) {
  const long double whole = std::trunc(x);
  if (!fitsint64(whole))
    return fail(e, 11);
  return static_cast<long double>(static_cast<int64_t>(whole));
}

long double tangent(int32_t& e, long double x) { return checked(e, 14, std::tan(x)); }
long double decimallog(int32_t& e, long double x) { return checked(e, 21, std::log10(x)); }
long double cotangent(int32_t& e, long double x) { return checked(e, 28, 1 / std::tan(x)); }
long double cosecant(int32_t& e, long double x) { return checked(e, 27, 1 / std::sin(x)); }
long double secant(int32_t& e, long double x) { return checked(e, 26, 1 / std::cos(x)); }
// Defined for abs(x) >= 1; outside that 1/x leaves the domain of arcsin.
long double arccosecant(int32_t& e, long double x) { return checked(e, 29, std::asin(1 / x)); }
long double arcsecant(int32_t& e, long double x) { return checked(e, 30, std::acos(1 / x)); }
// The branch with values in (0, pi), continuous through 0. Not pi/2 - arctan x:
// that subtraction loses the digits of the small values for large x.
long double arccotangent(int32_t& e, long double x) { return checked(e, 31, std::atan2(1.0L, x)); }
long double areasine(int32_t& e, long double x) { return checked(e, 32, std::asinh(x)); }
long double areacosine(int32_t& e, long double x) { return checked(e, 33, std::acosh(x)); }
long double areatangent(int32_t& e, long double x) { return checked(e, 34, std::atanh(x)); }
long double hypcotangent(int32_t& e, long double x) { return checked(e, 23, 1 / std::tanh(x)); }

// 1/cosh x as 2a/(1+a^2) with a = e^-|x|: for large x cosh overflows but its
// reciprocal only underflows, which is no failure.
long double hypsecant(int32_t& e, long double x) {
  const long double a = std::exp(-std::fabs(x));
  return checked(e, 24, 2 * a / (1 + a * a));
}

// 1/sinh x; from abs(x) = 1 on as 2a/(1-a^2) with a = e^-|x| for the same
// reason. Below 1 that form would lose digits to the subtraction.
long double hypcosecant(int32_t& e, long double x) {
  if (std::fabs(x) < 1)
    return checked(e, 25, 1 / std::sinh(x));
  const long double a = std::exp(-std::fabs(x));
  return checked(e, 25, std::copysign(2 * a / (1 - a * a), x));
}

long double areacotangent(int32_t& e, long double x) { return checked(e, 35, std::atanh(1 / x)); }
long double areasecant(int32_t& e, long double x) { return checked(e, 36, std::acosh(1 / x)); }
long double areacosecant(int32_t& e, long double x) { return checked(e, 37, std::asinh(1 / x)); }

// The limit 0 of sin x / x at the infinities; 1 at 0, the only place where
// the quotient itself fails.
long double sinc(int32_t&, long double x) {
  if (x == 0)
    return 1;
  if (std::isinf(x))
    return 0;
  return std::sin(x) / x;
}

// floor(x)! for x >= 1 and 1 below 2. The product overflows from 1755 on, so
// the loop runs at most 1755 times; a NaN argument ends it after one.
long double factorial(int32_t& e, long double x) {
  long double f = 1;
  long double i = 1;
  do {
    f *= i;
    if (std::isinf(f))
      return fail(e, 22);
    i += 1;
  } while (i <= x);
  return f;
}

// Square wave of period 2 pi: +1 on the first half, -1 on the second, 0 at
// the multiples of 2 pi.
long double rect(int32_t&, long double x) {
  const long double t = x / twopi;
  const long double whole = std::nearbyint(t);
  if (!fitsint64(whole))
    return escape();
  const long double f = t - whole;
  return f > 0 ? 1 : f < 0 ? -1 : 0;
}

// Even triangle wave of period 2 pi: -1 at 0, +1 at +-pi.
long double triangle(int32_t&, long double x) {
  const long double t = std::fabs(x / twopi);
  const long double whole = std::trunc(t);
  if (!fitsint64(whole))
    return escape();
  const long double f = t - whole;
  return f < 0.5L ? 4 * f - 1 : 3 - 4 * f;
}

// Rises from -1 to +1 over each period of 2 pi, 0 at its multiples.
long double saw(int32_t&, long double x) {
  const long double t = x / twopi;
  const long double whole = std::nearbyint(t);
  if (!fitsint64(whole))
    return escape();
  return 2 * (t - whole);
}

long double limit(int32_t&, long double x) { return x > 1 ? 1 : x < -1 ? -1 : x; }

// Dead zone of half-width 0.1.
long double crossa(int32_t&, long double x) { return x > 0.1L ? x - 0.1L : x < -0.1L ? x + 0.1L : 0; }

// Every value moved 0.1 away from zero; 0 goes up.
long double crossb(int32_t&, long double x) { return x >= 0 ? x + 0.1L : x - 0.1L; }

// 2 pi times the frequency of note x: 261.63 Hz at 0, a factor of about
// 2^(1/12) per step.
long double tone(int32_t&, long double x) { return 1643.8698L * std::exp(0.057762L * x); }

// --- the functions with memory ---

// The state holds a signed 16-bit key and, directly after it, a double: the
// value drawn for that key. A fresh state is key 0 with value 0.
long double rndhold(long double& state, int32_t& e, long double x) {
  static_assert(sizeof(long double) >= 10, "the state needs 10 bytes");
  const long double whole = std::trunc(x);
  if (!fitsint64(whole))
    return fail(e, 38);
  const auto n = static_cast<uint64_t>(static_cast<int64_t>(whole));
  const auto key = static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF));
  auto* bytes = reinterpret_cast<unsigned char*>(&state);
  int16_t heldkey;
  double held;
  std::memcpy(&heldkey, bytes, sizeof heldkey);
  std::memcpy(&held, bytes + 2, sizeof held);
  if (key != heldkey) {
    held = static_cast<double>(2 * randomfraction() - 1);
    std::memcpy(bytes, &key, sizeof key);
    std::memcpy(bytes + 2, &held, sizeof held);
  }
  return held;
}

// The running sum of x over the evaluations, times one sample period. A sum
// that overflows is not stored.
long double intgr(long double& state, int32_t& e, long double x) {
  const long double sum = settled(state + x);
  if (conditionraised())
    return fail(e, 39);
  state = sum;
  return sum * timestep;
}

} // namespace

const TFunktiedefinitesDynArray builtinfunctions = {{
    {"RND(", rnd},             {"RNDG(", rndg},          {"ABS(", absolute},
    {"TANH(", hyptangent},     {"SINH(", hypsine},       {"COSH(", hypcosine},
    {"ARCTAN(", arctangent},   {"COS(", cosine},         {"EXP(", exponential},
    {"LN(", naturallog},       {"ROUND(", roundtoint},   {"SIN(", sine},
    {"SQRT(", squareroot},     {"SQR(", square},         {"ARCSIN(", arcsine},
    {"ARCCOS(", arccosine},    {"TRUNC(", truncate},     {"TAN(", tangent},
    {"LOG(", decimallog},      {"COT(", cotangent},      {"CSC(", cosecant},
    {"SEC(", secant},          {"ARCCSC(", arccosecant}, {"ARCSEC(", arcsecant},
    {"ARCCOT(", arccotangent}, {"ARCSINH(", areasine},   {"ARCCOSH(", areacosine},
    {"ARCTANH(", areatangent}, {"COTH(", hypcotangent},  {"SECH(", hypsecant},
    {"CSCH(", hypcosecant},    {"ARCCOTH(", areacotangent}, {"ARCSECH(", areasecant},
    {"ARCCSCH(", areacosecant}, {"SINC(", sinc},         {"FAC(", factorial},
    {"RECT(", rect},           {"TRIANGLE(", triangle},  {"SAW(", saw},
    {"LIMIT(", limit},         {"CROSSA(", crossa},      {"CROSSB(", crossb},
    {"TONE(", tone},
}};

const TMemFunktiedefinitesDynArray memoryfunctions = {{{"RNDHOLD(", rndhold}, {"INTGR(", intgr}}};

const std::array<std::string_view, lasterrorcode + 1> errornames = {{
    "",        "Unknown", "divide by constant zero", "",       "",       "/",       "power",
    "*",       "EXP",     "LN",      "ROUND",   "TRUNC",   "SQRT",    "SQR",     "TAN",
    "TANH",    "COSH",    "SINH",    "ARCCOS",  "ARCSIN",  "ARCTAN",  "LOG",     "FAC",
    "COTH",    "SECH",    "CSCH",    "SEC",     "CSC",     "COT",     "ARCCSC",  "ARCSEC",
    "ARCCOT",  "ARCSINH", "ARCOSH",  "ARCTANH", "ARCCOTH", "ARCSECH", "ARCCSCH", "RNDHOLD",
    "I(",
}};

std::string_view errorname(int32_t code) {
  return code >= 1 && code <= lasterrorcode ? errornames[static_cast<size_t>(code)] : std::string_view();
}

const long double timestep = 1.0L / 44100;

long double opplus(int32_t&, long double a, long double b) { return a + b; }
long double opminus(int32_t&, long double a, long double b) { return a - b; }
long double optimes(int32_t& e, long double a, long double b) { return checked(e, 7, a * b); }
long double opdivide(int32_t& e, long double a, long double b) { return checked(e, 5, a / b); }

// The library's pow for both kinds of exponent: for a whole b it is exact to
// the last bit where a product of b factors would lose about log2(b) bits, and
// it reaches results below the normal range that 1/a^-b cannot.
long double oppower(int32_t& e, long double a, long double b) {
  if (b == 0)
    return 1;
  if (a == 0 && b > 0)
    return 0;
  if (b == std::trunc(b) && std::fabs(b) <= 2147483647)
    return checked(e, 6, std::pow(a, b));  // 0^-n fails here: division by zero
  // Otherwise e^(b ln a): ln a is no number for a < 0, and minus infinity for
  // a = 0 (b < 0 or NaN by now), where the result would be infinite.
  if (a < 0 || a == 0)
    return fail(e, 6);
  return checked(e, 6, std::pow(a, b));
}

long double randomfraction() {
  static std::mt19937_64 generator(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return static_cast<long double>(generator() >> 11) * 0x1p-53L;
}
