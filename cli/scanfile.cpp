#include "scanfile.h"

#include "audio/decodedaudio.h"
#include "audio/pcmwavsource.h"
#include "audio/sourceerrors.h"
#include "audio/wavfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <exception>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, clippingmin, clippingmax);
}

TScanTails scantails(const THistogram& histleft, const THistogram& histright) {
  // Each channel counts fewer than 2^31 samples, so a sum of both over a bin
  // of slots that are part of one table each fits 32 bits unsigned.
  auto bin = [&](int32_t first) {
    uint64_t sum = 0;
    for (int32_t s = first; s < first + TScanTails::binslots; ++s)
      sum += static_cast<uint64_t>(histleft[s]) + static_cast<uint64_t>(histright[s]);
    return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  };
  TScanTails t;
  t.low.resize(TScanTails::bins);
  t.high.resize(TScanTails::bins);
  for (int32_t i = 0; i < TScanTails::bins; ++i) {
    t.low[i] = bin(i * TScanTails::binslots);
    t.high[i] = bin(TScanTails::highfirstslot + i * TScanTails::binslots);
  }
  return t;
}

namespace {

// The file opened as what its name and header say it is. A WAV file in CD
// format is the window's own TWavFile, so the figures are the window's; a
// WAV file of another shape is read from the file that check opened, never
// from the name again.
std::unique_ptr<TFrameSource> opensource(const std::string& name) {
  if (isdecodedaudio(name))
    return opendecodedsource(name);
  if (islossyaudio(name))
    throw EUnsupportedFormat("lossy or unsupported format: " + lowerextension(name));
  TOpenedWav opened = opencdwav(name);
  if (opened.file)
    return std::move(opened.file);
  // A format block too short to describe samples, or no channels at all, is
  // no WAV file of any shape.
  const TWavFormat& f = opened.result.header;
  if (opened.result.check == TCdWavCheck::notcd && f.fmtsize >= 16 && f.channels > 0)
    return std::make_unique<TPcmWavSource>(std::move(opened.notcdfile));
  throw EFileError(cdwavmessage(opened.result));
}

} // namespace

TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = opensource(name);
    const TSourceInfo& info = source->info();
    TAnalysisStages stages;
    stages.runs = true;
    stages.areas = true;
    stages.spectrum = options.spectrum;
    stages.loudness = options.loudness;
    stages.clippingareasize = options.clippingareasize;
    TAnalysis a = analysefile(*source, stages, progress);
    result.format = info.format;
    result.bits = info.bits;
    result.channels = info.channels;
    result.samplerate = info.samplerate;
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
    result.hasloudness = options.loudness;
    if (a.loudness)
      result.loudness = *a.loudness;
    else
      result.loudness.samplepeakdbfs = result.loudness.truepeakdbtp = std::nan("");
    result.verdict = a.verdict;
    result.tails = scantails(*a.histleft, *a.histright);
    result.ok = true;
  } catch (const std::exception& e) {
    result = TScanResult{};
    result.file = name;
    result.error = e.what();
  }
  return result;
}

int scanexitstatus(bool anyfailed, bool anyflagged) {
  if (anyfailed)
    return 2;
  return anyflagged ? 1 : 0;
}
