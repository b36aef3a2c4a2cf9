#include "scanfile.h"

#include "audio/opensource.h"
#include "audio/sourceerrors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

#include <exception>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, levels.min, levels.max);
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

// True when some right sample of the source is not 0: read only for a file
// whose left channel held nothing to count.
bool rightchannelsounds(TFrameSource& source) {
  source.rewind();
  std::vector<unsigned char> block(1 << 16);
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;)
    for (std::size_t i = 2; i + 1 < got; i += 4)
      if (block[i] != 0 || block[i + 1] != 0)
        return true;
  return false;
}

} // namespace

TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = openaudiosource(name);
    const TSourceInfo& info = source->info();
    TAnalysisStages stages;
    stages.runs = true;
    stages.areas = true;
    stages.spectrum = options.spectrum;
    stages.loudness = options.loudness;
    stages.dynamics = options.dynamics;
    stages.origin = options.origin;
    stages.clippingareasize = options.clippingareasize;
    TAnalysis a = analysefile(*source, stages, progress);
    // The counting starts at the left channel's first sound; with none, a
    // clipped right channel would read clean.
    if (a.info.countedframes == 0 && a.info.silentframes > 0 && rightchannelsounds(*source))
      throw EFileError("left channel silent throughout: nothing counted");
    result.format = info.format;
    result.bits = info.bits;
    result.channels = info.channels;
    result.samplerate = info.samplerate;
    result.frames = a.info.frames;
    result.countedframes = a.info.countedframes;
    result.statistics = a.statistics;
    result.levels = a.levels;
    result.clippedsamples = a.clippedsamples;
    result.clippingareas = std::move(a.clippingareas);
    result.longestrun = a.longestrun;
    if (a.hasspectrum)
      result.spectrum = std::move(a.spectrum);
    result.loudness = std::move(a.loudness);
    result.dynamicrange = std::move(a.dynamicrange);
    result.limiting = a.limiting;
    result.origin = std::move(a.origin);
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
