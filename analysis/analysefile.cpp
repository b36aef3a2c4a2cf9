#include "analysis/analysefile.h"

#include "analysis/clippingrun.h"
#include "analysis/clipsearch.h"

int32_t TWholeSpectrum::loudestbin() const {
  int32_t loudest = 0;
  for (int32_t k = 1; k < 512 && k < static_cast<int32_t>(maxdb.size()); ++k)
    if (maxdb[k] > maxdb[loudest])
      loudest = k;
  return loudest;
}

namespace {

// Finishes the report on every way out, an exception included.
class TFinishOnExit {
public:
  explicit TFinishOnExit(TProgress& progress) : progress_(progress) {}
  ~TFinishOnExit() { progress_.finish(); }
  TFinishOnExit(const TFinishOnExit&) = delete;
  TFinishOnExit& operator=(const TFinishOnExit&) = delete;

private:
  TProgress& progress_;
};

} // namespace

TAnalysis analysefile(TWavFile& file, const TAnalysisStages& stages, TProgress& progress) {
  TAnalysis a;
  if (stages.counts) {
    a.info = calchistogram(file, *a.histleft, *a.histright, a.levels.min, a.levels.max, progress);
    a.statistics = calcstatistics(*a.histleft, *a.histright);
    a.clippedsamples = clippedsamples(*a.histleft, *a.histright, a.levels);
    if (stages.runs)
      a.longestrun = longestclippingrun(file, a.info.silentframes, a.levels, progress);
    if (stages.areas)
      a.clippingareas = clippingareapositions(file, a.levels, stages.clippingareasize);
  }
  if (stages.spectrum) {
    TFinishOnExit finish(progress);  // the calculation leaves its report shown
    a.spectrum.meandb.resize(513);
    a.spectrum.maxdb.resize(513);
    const TSpectrumResult r = calcspectrum(file, a.spectrum.meandb.data(), a.spectrum.maxdb.data(), 1024, progress);
    a.spectrum.blockcount = r.blockcount;
    a.spectrum.cancelled = r.cancelled;
    a.hasspectrum = true;
  }
  a.verdict = scanverdict(a.levels.any(), a.longestrun, a.clippingareas.size());
  return a;
}
