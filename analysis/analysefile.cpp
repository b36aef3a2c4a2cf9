#include "analysis/analysefile.h"

#include "analysis/clippingrun.h"
#include "analysis/clipsearch.h"

#include <algorithm>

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

// Passes what the counting reads on to the loudness meter, each frame once:
// the counting reads the leading silence twice (to find its end, then to
// skip it), and the meter must see the stream once, in order.
class TMeteredSource : public TFrameSource {
public:
  TMeteredSource(TFrameSource& source, TLoudnessMeter* meter, TDrMeter* dr) : source_(source), meter_(meter), dr_(dr) {}
  const TSourceInfo& info() const override { return source_.info(); }
  std::size_t read(unsigned char* dst, std::size_t bytes) override {
    const std::size_t got = source_.read(dst, bytes);
    const int64_t end = position_ + static_cast<int64_t>(got);
    if (end > metered_) {
      const int64_t from = std::max(metered_, position_);
      // Whole frames only; a partial one at the very end is no sample pair.
      const int64_t frames = (end - from) / 4;
      if (meter_)
        meter_->add(dst + (from - position_), static_cast<std::size_t>(frames));
      if (dr_)
        dr_->add(dst + (from - position_), static_cast<std::size_t>(frames));
      metered_ = from + 4 * frames;
    }
    position_ = end;
    return got;
  }
  void rewind() override {
    source_.rewind();
    position_ = 0;
  }
  int64_t skip(int64_t frames) override {
    // Frames skipped that the meter has not seen yet are read for it.
    if (position_ + 4 * frames <= metered_) {
      const int64_t n = source_.skip(frames);
      position_ += 4 * n;
      return n;
    }
    std::vector<unsigned char> buf(1 << 16);
    int64_t done = 0;
    while (done < frames) {
      const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(4 * (frames - done), buf.size()));
      const std::size_t got = read(buf.data(), want);
      done += static_cast<int64_t>(got / 4);
      if (got < want)
        break;
    }
    return done;
  }
  const std::string& name() const override { return source_.name(); }
  double fraction(int64_t bytes) const override { return source_.fraction(bytes); }

private:
  TFrameSource& source_;
  TLoudnessMeter* meter_;
  TDrMeter* dr_;
  int64_t position_ = 0;  // bytes from the first frame
  int64_t metered_ = 0;   // bytes the meter has seen
};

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
    std::optional<TDrMeter> dr;
    if (stages.dynamics)
      dr.emplace(rate);
    std::optional<TMeteredSource> metered;
    if (meter || dr)
      metered.emplace(source, meter.get(), dr ? &*dr : nullptr);
    TFrameSource& counted = metered ? static_cast<TFrameSource&>(*metered) : source;
    a.info = calchistogram(counted, *a.histleft, *a.histright, a.levels.min, a.levels.max, progress);
    // The counting stops where the header says the data end; the meter
    // measures the same stretch.
    if (meter)
      a.loudness = meter->finish();
    if (dr)
      a.dynamicrange = dr->finish();
    a.statistics = calcstatistics(*a.histleft, *a.histright);
    a.clippedsamples = clippedsamples(*a.histleft, *a.histright, a.levels);
    if (stages.dynamics)
      a.limiting = limiting(*a.histleft, *a.histright, a.levels);
    if (a.levels.any() && (stages.runs || stages.areas)) {
      if (auto* wav = dynamic_cast<TWavFile*>(&source)) {
        if (stages.runs)
          a.longestrun = longestclippingrun(*wav, a.info.silentframes, a.levels, progress);
        if (stages.areas)
          a.clippingareas = clippingareapositions(*wav, a.levels, stages.clippingareasize);
      } else {
        runsandareas(source, stages, a);
      }
    }
  }
  if (stages.spectrum) {
    TFinishOnExit finish(progress);  // the calculation leaves its report shown
    a.spectrum.meandb.resize(513);
    a.spectrum.maxdb.resize(513);
    const TSpectrumResult r = calcspectrum(source, a.spectrum.meandb.data(), a.spectrum.maxdb.data(), 1024, progress);
    a.spectrum.blockcount = r.blockcount;
    a.spectrum.cancelled = r.cancelled;
    a.hasspectrum = true;
  }
  a.verdict = scanverdict(a.levels.any(), a.longestrun, a.clippingareas.size());
  return a;
}
