#include "scanfile.h"

#include "analysis/spectrumcalc.h"
#include "audio/decompress.h"
#include "audio/wavheader.h"

#include <exception>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, clippingmin, clippingmax);
}

namespace {

TScanResult scanwavfile(const std::string& name, TProgress& progress) {
  TScanResult result;
  result.file = name;
  const TCdWavResult check = checkcdwav(name);
  if (check.check != TCdWavCheck::cdwav) {
    result.error = cdwavmessage(check);
    return result;
  }
  result.samplerate = static_cast<int32_t>(check.header.samplerate);
  try {
    // On the heap: 512 KiB is too much for a worker thread's stack.
    auto histleft = std::make_unique<THistogram>();
    auto histright = std::make_unique<THistogram>();
    const THistogramInfo info =
        calchistogram(name, *histleft, *histright, result.clippingmin, result.clippingmax, progress);
    result.frames = info.frames;
    result.countedframes = info.countedframes;
    result.statistics = calcstatistics(*histleft, *histright);
    result.clippedsamples = clippedsamples(*histleft, *histright, result.clippingmin, result.clippingmax);
    result.ok = true;
  } catch (const std::exception& e) {
    result = TScanResult{};
    result.file = name;
    result.error = e.what();
  }
  return result;
}

} // namespace

TScanResult scanfile(const std::string& name, const TScanOptions&, TProgress& progress) {
  if (!iscompressedaudio(name))
    return scanwavfile(name, progress);
  // ffmpeg decodes it into a private folder of its own, removed when the
  // result is in; ffmpeg's failure is this file's error.
  const TDecompressedFile decoded = decompresstotemp(name);
  TScanResult result;
  if (decoded.wavname.empty())
    result.error = decoded.error;
  else
    result = scanwavfile(decoded.wavname, progress);
  result.file = name;
  return result;
}

int scanexitstatus(bool anyfailed, bool anyclipping) {
  if (anyfailed)
    return 2;
  return anyclipping ? 1 : 0;
}
