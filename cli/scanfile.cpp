#include "scanfile.h"

#include "analysis/spectrumcalc.h"
#include "audio/decompress.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "viewer/clipsearch.h"

#include <exception>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, clippingmin, clippingmax);
}

int32_t TScanSpectrum::loudestbin() const {
  int32_t loudest = 0;
  for (int32_t k = 1; k < 512 && k < static_cast<int32_t>(maxdb.size()); ++k)
    if (maxdb[k] > maxdb[loudest])
      loudest = k;
  return loudest;
}

namespace {

TScanResult scanwavfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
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
    const TReadFile file(name);
    result.clippingareas = clippingareapositions(file, check.header, result.clippingmin, result.clippingmax,
                                                 options.clippingareasize);
    if (options.spectrum) {
      TScanSpectrum& s = result.spectrum;
      s.meandb.resize(513);
      s.maxdb.resize(513);
      try {
        s.blockcount = calcspectrum(name, s.meandb.data(), s.maxdb.data(), 1024, progress).blockcount;
      } catch (...) {
        progress.finish();
        throw;
      }
      progress.finish();  // the calculation leaves its report shown
      result.hasspectrum = true;
    }
    result.ok = true;
  } catch (const std::exception& e) {
    result = TScanResult{};
    result.file = name;
    result.error = e.what();
  }
  return result;
}

} // namespace

TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  if (!iscompressedaudio(name))
    return scanwavfile(name, options, progress);
  // ffmpeg decodes it into a private folder of its own, removed when the
  // result is in; ffmpeg's failure is this file's error.
  const TDecompressedFile decoded = decompresstotemp(name);
  TScanResult result;
  if (decoded.wavname.empty())
    result.error = decoded.error;
  else
    result = scanwavfile(decoded.wavname, options, progress);
  result.file = name;
  return result;
}

int scanexitstatus(bool anyfailed, bool anyclipping) {
  if (anyfailed)
    return 2;
  return anyclipping ? 1 : 0;
}
