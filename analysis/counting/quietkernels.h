#pragma once
// The test at the heart of the clipping search and of the flat-top runs:
// does any of these 16-bit samples clip? Both ask it of long stretches that
// mostly do not, so it runs on vectors.
#include "analysis/counting/histogram.h"
#include "analysis/simdtraits.h"

#include <cstddef>
#include <cstdint>

// The sample values that do not clip form one run first .. last. As 16-bit
// offsets from first (raw bit patterns, wrapping) they are those <= span,
// and every clipping value lies beyond: one unsigned comparison per value.
struct TQuietRange {
  uint16_t start = 0x8000;  // raw bits of `first`
  uint16_t span = 0xFFFF;   // last - first
  bool none = false;        // no value is quiet: every value clips

  // The values first .. last (sample values, both inclusive) are quiet; an
  // empty run when first > last. Bounds beyond the 16-bit range are cut to it.
  static TQuietRange between(int64_t first, int64_t last);
  // The values that do not clip at `levels`: those strictly between its two
  // thresholds. The scans then agree with TClippingLevels::clips().
  static TQuietRange notclipping(const TClippingLevels& levels);
  // `raw` is a sample's 16 bits, as they lie little-endian in the file.
  bool quiet(uint16_t raw) const { return !none && static_cast<uint16_t>(raw - start) <= span; }
};

// True when any of the `nvalues` little-endian 16-bit values from p on lies
// outside the quiet range. Every kernel gives the scalar kernel's answer.
using TQuietScan = bool (*)(const unsigned char* p, std::size_t nvalues, const TQuietRange& q);

struct TQuietKernels {
  TQuietScan anyoutside;
};

// The scan at a level of supportedlevels(). The avx512 level runs the AVX2
// scan where the processor lacks AVX-512BW: 16-bit lanes on 512-bit
// registers need it.
TQuietScan quietscan(TSimdLevel level);
// The scan at bestlevel().
TQuietScan quietscan();
