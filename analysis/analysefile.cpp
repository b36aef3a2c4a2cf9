#include "analysis/analysefile.h"

#include "analysis/counting/clippingrun.h"
#include "analysis/counting/clipsearch.h"

#include <algorithm>

int32_t TWholeSpectrum::loudestbin(int32_t samplerate) const {
  // Bin k holds k * rate / 1024 Hz; bass leaks into the DC bin, whose
  // level is no tone of the music.
  const int32_t first = samplerate > 0 ? static_cast<int32_t>(20LL * 1024 / samplerate) + 1 : 1;
  int32_t loudest = first;
  for (int32_t k = first + 1; k < spectrumbins - 1 && k < static_cast<int32_t>(maxdb.size()); ++k)
    if (maxdb[k] > maxdb[loudest])
      loudest = k;
  return loudest;
}

namespace {

// The runs and the areas of a source that is read in order only: one more
// pass, the runs taking every frame after the leading silence as the search
// reads it.
void runsandareas(TFrameSource& source, const TAnalysisStages& stages, TAnalysis& a) {
  // Both look only at the samples that clip: a decoder may leave
  // undecoded what the counting saw hold none.
  source.rewindoutside(a.levels.lowerthreshold(), a.levels.upperthreshold());
  const int64_t frames = a.info.silentframes + a.info.countedframes;
  TForwardView forward(source, frames);
  TClippingRuns runs(a.levels);
  int64_t seen = 0;  // bytes passed on so far
  const int64_t silent = 4 * a.info.silentframes;
  forward.onread = [&](const unsigned char* p, std::size_t n) {
    const int64_t skip = std::clamp<int64_t>(silent - seen, 0, static_cast<int64_t>(n));
    if (stages.runs)
      runs.add(p + skip, n - static_cast<std::size_t>(skip));
    seen += static_cast<int64_t>(n);
  };
  if (stages.areas)
    a.clippingareas = clippingareapositions(forward, a.levels, stages.clippingareasize);
  if (stages.runs) {
    forward.drain();
    a.longestrun = runs.longest();
  }
}

// The counting, every listener hearing the frames it reads. Without
// listeners the source is counted as it is.
THistogramInfo countwithlisteners(TFrameSource& source, const std::vector<TFrameListener*>& listeners, TAnalysis& a,
                                  TProgress& progress) {
  if (listeners.empty())
    return calchistogram(source, *a.histleft, *a.histright, a.levels.min, a.levels.max, progress);
  TListenedSource listened(source, listeners);
  return calchistogram(listened, *a.histleft, *a.histright, a.levels.min, a.levels.max, progress);
}

} // namespace

TAnalysis analysefile(TFrameSource& source, const TAnalysisStages& stages, TProgress& progress) {
  TAnalysis a;
  if (stages.counts) {
    // A rate the meter cannot filter for (a WAV file may claim any) leaves
    // the loudness figures out rather than the file's other figures.
    std::unique_ptr<TLoudnessMeter> meter;
    const int32_t rate = source.info().samplerate;
    if (stages.loudness && rate >= TLoudnessMeter::minsamplerate && rate <= TLoudnessMeter::maxsamplerate)
      meter = std::make_unique<TLoudnessMeter>(rate);
    // The figures that ride along on the counting.
    std::vector<TFrameListener*> listeners;
    if (meter)
      listeners.push_back(meter.get());
    std::optional<TDrMeter> dr;
    if (stages.dynamics)
      dr.emplace(rate);
    // A source read where the search looks takes its runs from the counting
    // (TFlatTops, told by the notes which stretches can hold a flat top),
    // and its areas read only the stretches the notes show to reach a
    // level. The DR meter hears the notes on every source: a decoder hands
    // its frames over in pieces of its own, and only the notes cut them
    // into the same stretches as a WAV file's, so that the same samples
    // give the same stretch peaks in any container.
    TFrameView* view = source.frameview();
    std::optional<TFlatTops> flattops;
    if (view && stages.runs)
      flattops.emplace();
    std::optional<TFrameNotes> notes;
    if ((view && (stages.runs || stages.areas)) || dr) {
      notes.emplace(dr ? &*dr : nullptr, flattops ? &*flattops : nullptr);
      listeners.push_back(&*notes);
    }
    // The origin check reads its bits and mixes its blocks on the
    // counting's own thread: on its own one (tried) the copy of every frame
    // to hand over cost more on a long file than the overlap saved, on a
    // busy machine. Its transforms, of the blocks it mixed and of the grid
    // search's first look, run beside the pass on threads of their own.
    std::optional<TOriginMeter> origin;
    if (stages.origin) {
      origin.emplace(rate, source.info().bits, source.info().frames);
      listeners.push_back(&*origin);
    }
    std::optional<TSpectrogramMeter> spectrogram;
    if (stages.spectrogram) {
      spectrogram.emplace(rate, source.info().frames);
      listeners.push_back(&*spectrogram);
    }
    a.info = countwithlisteners(source, listeners, a, progress);
    // The counting stops where the header says the data end; the listeners
    // heard the same stretch.
    if (notes)
      notes->finish();
    if (flattops)
      flattops->finish();
    if (meter)
      a.loudness = meter->finish();
    if (dr)
      a.dynamicrange = dr->finish();
    if (origin)
      a.origin = origin->finish(source.lowbits());
    if (spectrogram)
      a.spectrogram = spectrogram->finish();
    a.statistics = calcstatistics(*a.histleft, *a.histright);
    a.clippedsamples = clippedsamples(*a.histleft, *a.histright, a.levels);
    if (stages.dynamics)
      a.limiting = limiting(*a.histleft, *a.histright, a.levels, dr->stretchpeaks());
    if (a.levels.any() && (stages.runs || stages.areas)) {
      if (view) {
        const TFrameNotes* noted = notes ? &*notes : nullptr;
        if (stages.runs)
          a.longestrun = flattops->longest(a.levels, a.clippedsamples > 0);
        if (stages.areas)
          a.clippingareas = clippingareapositions(*view, a.levels, stages.clippingareasize, searchviewwidth,
                                                   searchpresslimit, noted);
      } else {
        runsandareas(source, stages, a);
      }
    }
  }
  if (stages.spectrum) {
    TFinishOnExit finish(progress);  // the calculation leaves its report shown
    a.spectrum.meandb.resize(spectrumbins);
    a.spectrum.maxdb.resize(spectrumbins);
    // The figures that ride along on the spectrum's blocks.
    const std::vector<TBlockListener*> listeners;
    const TSpectrumResult r = calcspectrum(source, a.spectrum.meandb.data(), a.spectrum.maxdb.data(), spectrumfftsize,
                                           progress, listeners);
    a.spectrum.blockcount = r.blockcount;
    a.spectrum.cancelled = r.cancelled;
    a.hasspectrum = true;
  }
  a.verdict = scanverdict(a.levels.any(), a.longestrun, a.clippingareas.size(),
                          ceilinglevel(*a.histleft, *a.histright, a.levels),
                          extremeceiling(*a.histleft, *a.histright), 
                          pileunderpeak(*a.histleft, *a.histright, a.statistics.rmsvalue));
  return a;
}
