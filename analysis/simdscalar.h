#pragma once
// The scalar level's lane types (simdtraits.h): one lane of each vector type,
// the reference every vector type's lanes agree with, portable C++.
#include "audio/readfile.h"

#include <cstdint>

// The sums of squares of 16-bit samples add 32-bit lanes into 64-bit ones as
// they are (low lane + 2^32 x high lane, modulo 2^64), the high lanes on
// their own beside them; the two sums give the low lanes' total exactly, as
// neither exceeds 64 bits.
inline uint64_t lowhalves(uint64_t whole, uint64_t highs) { return whole - (highs << 32); }

// One lane of each type: the reference every vector type's lanes agree with,
// and the scalar level's kernels.
namespace simdscalar {

struct V {
  using reg = float;
  static constexpr int W = 1;
  static reg load(const float* p) { return *p; }
  static void store(float* p, reg a) { *p = a; }
  static reg set1(float a) { return a; }
  static reg add(reg a, reg b) { return a + b; }
  static reg sub(reg a, reg b) { return a - b; }
  static reg mul(reg a, reg b) { return a * b; }
  static reg max(reg a, reg b) { return a > b ? a : b; }
  static void frames(const unsigned char* p, reg& left, reg& right) {
    left = static_cast<float>(les16(p));
    right = static_cast<float>(les16(p + 2));
  }
};

// The two channels as two plain doubles.
struct LR {
  struct reg {
    double l, r;
  };
  static constexpr int W = 2;
  static reg load(const double* p) { return {p[0], p[1]}; }
  static void store(double* p, reg a) {
    p[0] = a.l;
    p[1] = a.r;
  }
  static reg set1(double a) { return {a, a}; }
  static reg add(reg a, reg b) { return {a.l + b.l, a.r + b.r}; }
  static reg sub(reg a, reg b) { return {a.l - b.l, a.r - b.r}; }
  static reg mul(reg a, reg b) { return {a.l * b.l, a.r * b.r}; }
  static reg frame(const unsigned char* p) {
    return {static_cast<double>(les16(p)), static_cast<double>(les16(p + 2))};
  }
};

// Sixteen-bit lanes: one frame, so that the lanes' channels are those of
// the vector types (even lanes left). Raw little-endian bit patterns;
// atleast takes them as signed samples. A mask has bit l for lane l. The
// counting's notes run plain loops at this level instead (framenotes.cpp),
// so the folds and squares are not here.
struct I16 {
  struct reg {
    uint16_t lane[2];
  };
  using mask = unsigned;
  static constexpr int W = 2;
  static int32_t value(uint16_t raw) { return static_cast<int16_t>(raw); }
  static reg load(const unsigned char* p) { return {{le16(p), le16(p + 2)}}; }
  static reg set1(uint16_t a) { return {{a, a}}; }
  static reg zero() { return {{0, 0}}; }
  static reg sub(reg a, reg b) {
    return {{static_cast<uint16_t>(a.lane[0] - b.lane[0]), static_cast<uint16_t>(a.lane[1] - b.lane[1])}};
  }
  static uint16_t excess(uint16_t a, uint16_t b) { return a > b ? static_cast<uint16_t>(a - b) : 0; }
  static reg excess(reg a, reg b) { return {{excess(a.lane[0], b.lane[0]), excess(a.lane[1], b.lane[1])}}; }
  static reg bitor_(reg a, reg b) {
    return {{static_cast<uint16_t>(a.lane[0] | b.lane[0]), static_cast<uint16_t>(a.lane[1] | b.lane[1])}};
  }
  static bool any(reg a) { return (a.lane[0] | a.lane[1]) != 0; }
  static uint16_t orlanes(reg a) { return static_cast<uint16_t>(a.lane[0] | a.lane[1]); }
  static mask same(reg a, reg b) { return (a.lane[0] == b.lane[0] ? 1u : 0u) | (a.lane[1] == b.lane[1] ? 2u : 0u); }
  // The lanes whose magnitude is at least floor (1 to 32767).
  static mask atleast(reg a, int16_t floor) {
    auto far = [floor](uint16_t raw) { return value(raw) >= floor || value(raw) <= -floor; };
    return (far(a.lane[0]) ? 1u : 0u) | (far(a.lane[1]) ? 2u : 0u);
  }
  static mask nomask() { return 0; }
  static mask both(mask a, mask b) { return a & b; }
  static mask either(mask a, mask b) { return a | b; }
  static bool anyof(mask m) { return m != 0; }
};

} // namespace simdscalar
