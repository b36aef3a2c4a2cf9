#include "scanfile.h"

#include "figures/figurefamily.h"

#include "audio/opensource.h"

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

TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = openaudiosource(name);
    const TSourceInfo& info = source->info();
    TAnalysis a = analysefile(*source, options, progress);
    checkleftchannel(*source, a.info.countedframes, a.info.silentframes);
    result.format = info.format;
    result.bits = info.bits;
    result.channels = info.channels;
    result.samplerate = info.samplerate;
    result.floatingpoint = info.floatingpoint;
    result.floatovers = source->overs();
    result.frames = a.info.frames;
    result.countedframes = a.info.countedframes;
    for (const TFigureFamily* family : figurefamilies())
      family->take(a, result);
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
