#include "scanfile.h"

#include "audio/decompress.h"
#include "audio/wavfile.h"

#include <exception>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, clippingmin, clippingmax);
}

namespace {

TScanResult scanwavfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  TOpenedWav opened = opencdwav(name);
  if (!opened.file) {
    result.error = cdwavmessage(opened.result);
    return result;
  }
  result.samplerate = static_cast<int32_t>(opened.result.header.samplerate);
  try {
    TAnalysisStages stages;
    stages.runs = true;
    stages.areas = true;
    stages.spectrum = options.spectrum;
    stages.clippingareasize = options.clippingareasize;
    TAnalysis a = analysefile(*opened.file, stages, progress);
    result.frames = a.info.frames;
    result.countedframes = a.info.countedframes;
    result.statistics = a.statistics;
    result.clippingmin = a.levels.min;
    result.clippingmax = a.levels.max;
    result.clippedsamples = a.clippedsamples;
    result.clippingareas = std::move(a.clippingareas);
    result.longestrun = a.longestrun;
    result.hasspectrum = a.hasspectrum;
    result.spectrum = std::move(a.spectrum);
    result.verdict = a.verdict;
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
  const TDecompressedFile decoded =
      decompresstotemp(name, std::string(), [&progress] { return progress.breakrequested(); });
  TScanResult result;
  if (decoded.wavname.empty())
    result.error = decoded.error;
  else
    result = scanwavfile(decoded.wavname, options, progress);
  result.file = name;
  return result;
}

int scanexitstatus(bool anyfailed, bool anyflagged) {
  if (anyfailed)
    return 2;
  return anyflagged ? 1 : 0;
}
