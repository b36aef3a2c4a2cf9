#pragma once
// The flat-top runs (TClippingRuns) read off the counting pass itself, so
// that a WAV file's runs need no second read. The levels are known only
// after the counting; but no level lies closer to 0 than ±levelfloor, so a
// run can clip only when its value lies that far out, and for each such
// value the longest run of equal samples of one channel is kept. Once the
// levels are known, the longest run is the longest of the values that clip.
//
// Runs start where the left channel's leading silence ends, as the
// counting's do; the frames before are heard (the listener sees every frame)
// but not taken.
#include "analysis/framelistener.h"
#include "analysis/counting/histogram.h"
#include "analysis/simdtraits.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The count of frames, from `frames` on, in whole groups of flattopgroup
// frames, before the first group that holds an equal pair: a sample equal to
// the one before it in its channel (the frame before `frames` is read too)
// and at least levelfloor from 0. Every kernel gives the scalar kernel's
// count.
constexpr std::size_t flattopgroup = 16;
using TFlatTopScan = std::size_t (*)(const unsigned char* frames, std::size_t n);

struct TFlatTopKernels {
  TFlatTopScan quietgroups;
};

// The scan at a level of supportedlevels(); the avx512 level runs the AVX2
// body where the processor lacks AVX-512BW.
TFlatTopScan flattopscan(TSimdLevel level);
TFlatTopScan flattopscan();

class TFlatTops : public TFrameListener {
public:
  TFlatTops();
  void add(const unsigned char* frames, std::size_t count) override;
  // The same for frames known to hold no sample at or beyond ±levelfloor
  // (the counting's notes know it of most stretches): no run that can clip
  // passes through them, so they need no look but at the last one.
  void addnear(const unsigned char* frames, std::size_t count);
  // Ends the runs still open: call once, after the pass.
  void finish();
  // The longest run at or beyond `levels`, as TClippingRuns gives it over
  // the same frames; `anyclips` says whether any sample clips there at all
  // (a single one is a run of 1). For levels as findclippinglevels finds
  // them: no threshold inside ±levelfloor.
  int64_t longest(const TClippingLevels& levels, bool anyclips) const;

private:
  void step(uint32_t frame, uint32_t before);
  void endruns();
  void endrun(int c);

  TFlatTopScan scan_;
  bool silent_ = true;     // the left channel has been 0 in every frame so far
  uint32_t last_ = 0;      // the last frame heard, for the pair across two calls
  int64_t pairs_[2] = {};  // equal pairs ending at the last sample, per channel
  uint16_t value_[2] = {};
  std::vector<int32_t> longest_;  // per slot: the longest run of that value, 0 when none of 2 or more
};
