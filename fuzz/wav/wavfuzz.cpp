// The WAV reader, then everything that reads samples, on the same bytes: the
// check, the counting with its statistics, the spectrum, the oscilloscope's
// view at the start and at the end of the data, and its clipping search. The
// readers take file names, so each input is written to one private file
// first.
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "audio/tempwav.h"
#include "fuzz/fuzzinput.h"
#include "audio/wavheader.h"
#include "analysis/counting/clipsearch.h"
#include "viewer/wavwindow.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t viewwidth = 513;
constexpr int32_t viewheight = 193;

std::string wavname;
// Kept between inputs: fresh 256 KiB tables cost more than the rest of a run.
THistogram histleft, histright;

// One view as the oscilloscope paints it: W frames from `position`, both
// channels, and every value's row inside the image.
void paintview(TWavFile& file, int64_t position) {
  const std::vector<int16_t> values = readviewsamples(file, position, viewwidth);
  const TMinMax mm = viewrange(values.data(), values.size());
  const float scale = tracescale(viewheight, mm);
  for (int16_t v : values) {
    const int32_t row = tracerow(v, mm, scale);
    if (row < 0 || row >= viewheight)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wavname = fuzzinput::create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzinput::write(wavname, data, size);
  const TCdWavResult check = checkcdwav(wavname);

  TNoProgress none;
  int32_t clippingmin = 0, clippingmax = 0;
  try {
    const THistogramInfo info = calchistogram(wavname, histleft, histright, clippingmin, clippingmax, none);
    if (check.check != TCdWavCheck::cdwav || info.countedframes > info.frames)
      std::abort();  // counted a file the check refused, or more than the chunk holds
    const THistogramStatistics s = calcstatistics(histleft, histright);
    if (s.samples != 2 * info.countedframes)
      std::abort();
    statisticstexts(statisticsfigures(s.lowestslot, s.highestslot, s.mediumvalue, s.rmsvalue, clippingmin,
                                      clippingmax));
    clippedsamples(histleft, histright, clippingmin, clippingmax);
  } catch (const EFileError&) {
    if (check.check == TCdWavCheck::cdwav)
      std::abort();  // the check passed, the counting refused the same bytes
  }

  // The spectrum reads whatever walks; only an unreadable file is refused.
  static float mean[513], max[513];
  calcspectrum(wavname, mean, max, 1024, none);

  if (check.check == TCdWavCheck::cdwav) {
    TWavFile file(wavname);
    const int64_t frames = framesindata(check.header);
    paintview(file, 0);
    paintview(file, clampposition(frames, frames, viewwidth));
    // Levels from the input's first bytes, so that the search meets every
    // kind of threshold, the area size too.
    const int32_t lo = size > 1 ? data[0] * 256 + data[1] : -1;
    const int32_t hi = size > 3 ? data[2] * 256 + data[3] : -1;
    const std::vector<int64_t> areas = clippingareapositions(file, TClippingLevels{lo, hi}, size > 4 ? data[4] % 8 : 0);
    for (int64_t p : areas)
      if (p < 0)
        std::abort();
  }
  return 0;
}
