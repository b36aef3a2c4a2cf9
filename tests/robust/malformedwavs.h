#pragma once
// Malformed WAV files, built byte by byte, each with what the analysis must
// make of it. Shared by the robustness test and its timing benchmark.
#include "audio/wavheader.h"
#include "support/tempdir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// What stands under the file name instead of a file with `bytes`.
enum class TStandIn { none, missing, directory, fifo, devzero, devnull };

// The counting refuses the file (throws) rather than counting anything.
constexpr int64_t refused = -1;

struct TMalformedWav {
  std::string name;
  std::string bytes;
  TStandIn standin = TStandIn::none;
  TCdWavCheck check = TCdWavCheck::cdwav;  // what the CD-format gate says
  int64_t counted = refused;               // frames the counting counts
};

std::vector<TMalformedWav> malformedwavs();

// Puts the row under a fresh name in `dir` and returns that name (the
// device rows return the device itself).
std::string materialise(const TMalformedWav& row, const TempDir& dir);

} // namespace testsupport
