#pragma once
// The origin meter's look at every sample: which bits any of them uses, the
// OR of them all. It reads every byte the counting reads, so it runs on
// vectors; an OR is the same in any order, so every level gives the same
// bits.
#include "analysis/simdtraits.h"

#include <cstddef>
#include <cstdint>

// The OR of the `nvalues` little-endian 16-bit values from p on.
using TOrValues = uint16_t (*)(const unsigned char* p, std::size_t nvalues);

struct TOriginKernels {
  TOrValues orvalues;
};

// The OR at a level of supportedlevels(): the avx512 level runs the AVX2
// one where the processor lacks AVX-512BW.
TOrValues orvalues(TSimdLevel level);
