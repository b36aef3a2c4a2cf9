// What the result cache keeps and how: workers stay a bounded stretch
// ahead of the output; only whole analyses of files that stayed the same are
// kept; every field of a result survives the stored form, and every option
// that changes a result changes the key.
#include "cachefixtures.h"
#include "cli/htmlreport.h"
#include "cli/resultcodec.h"
#include "cli/scancache.h"
#include "cli/scanoptions.h"
#include "cli/scanoutput.h"
#include "cli/scanrunner.h"
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

using namespace testsupport;
using namespace cachetests;

namespace {

TEST(RunScanAhead, WorkersStayABoundedStretchAheadOfTheOutput) {
  TempDir dir;
  std::vector<TScanItem> items;
  for (int i = 0; i < 1400; ++i) {
    items.push_back({dir.file(std::to_string(10000 + i) + ".wav"), ""});
    writeFile(items.back().path, cdWavFrames({{static_cast<int16_t>(i + 1), 1}}));
  }
  const std::string db = dir.file("cache.db");
  class HoldingFirstRow : public TScanObserver {
  public:
    explicit HoldingFirstRow(std::string db) : db_(std::move(db)) {}
    bool result(std::size_t index, const TScanResult&) override {
      for (int still = 0, seen = -1; index == 0 && still < 5; ++still) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = storedcount(db_);
        if (now != seen)
          still = -1;
        seen = now;
        stored = now;
      }
      ++rows;
      return true;
    }
    std::string db_;
    int stored = 0;
    std::size_t rows = 0;
  };
  for (int jobs : {2, 3}) {
    removecache(db);
    TScanCache fresh(db);
    std::atomic<bool> stop{false};
    HoldingFirstRow held(db);
    ASSERT_TRUE(runscan(items, TScanOptions{}, jobs, stop, held, std::chrono::milliseconds(200), &fresh));
    EXPECT_EQ(held.rows, items.size());
    EXPECT_GE(held.stored, 1024) << jobs << " jobs";
    EXPECT_LE(held.stored, 1024 + jobs) << jobs << " jobs";
  }
}

// ---- What is not kept ----------------------------------------------------------

// Does something the first time the analysis reports progress.
class ActingProgress : public TNoProgress {
public:
  void updateinfovalue(float) override {
    if (act) {
      auto once = std::move(act);
      act = nullptr;
      once();
    }
  }
  bool breakrequested() const override { return stop; }
  std::function<void()> act;
  bool stop = false;
};

TEST(CacheStore, OnlyWholeAnalysesOfFilesThatStayedTheSame) {
  TempDir dir;
  const std::string file = dir.file("song.wav");
  const std::string broken = dir.file("broken.wav");
  writeFile(broken, "RIFF....WAVE");
  struct Case {
    const char* what;
    std::string name;
    std::function<void(ActingProgress&)> arrange;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"a plain analysis", file, [](ActingProgress&) {}, true},
      {"the file rewritten during the analysis", file,
       [&](ActingProgress& p) { p.act = [&] { writeFile(file, music(200000, 4)); }; }, false},
      {"a stop requested", file, [](ActingProgress& p) { p.stop = true; }, false},
      {"an error", broken, [](ActingProgress&) {}, false},
  };
  TScanOptions options;
  for (const Case& c : cases) {
    writeFile(file, music(200000, 3));
    const std::string db = dir.file("cache.db");
    removecache(db);
    {
      TScanCache cache(db);
      ActingProgress progress;
      c.arrange(progress);
      scanwithcache(c.name, options, progress, &cache);
    }
    EXPECT_EQ(storedcount(db), c.stored ? 1 : 0) << c.what;
    // Whatever was kept, the next result is that of the file as it is now.
    TScanCache cache(db);
    TNoProgress none;
    const TScanResult next = scanwithcache(c.name, options, none, &cache);
    EXPECT_EQ(jsonline(next), jsonline(scanfile(c.name, options, none))) << c.what;
  }
}

TEST(CacheStore, TheStoredFormReadsBackBitForBitAndNothingElseReads) {
  TempDir dir;
  writeFile(dir.file("a.wav"), music(5000, 1, {1000, 2500, 4000}));
  TScanOptions options;
  options.spectrum = true;
  options.loudness = true;
  TNoProgress none;
  const TScanResult r = scanfile(dir.file("a.wav"), options, none);
  ASSERT_TRUE(r.ok && r.spectrum && r.loudness && !r.clippingareas.empty());
  ASSERT_GE(r.loudness->truepeakoverstarts.size(), 3u);
  const std::string bytes = encodescanresult(r);
  std::optional<TScanResult> back = decodescanresult(bytes);
  ASSERT_TRUE(back);
  back->file = r.file;
  EXPECT_EQ(jsonline(*back, options), jsonline(r, options));
  // The report's histogram is no row's figure, but kept as well.
  EXPECT_EQ(back->tails.low, r.tails.low);
  EXPECT_EQ(back->tails.high, r.tails.high);
  EXPECT_EQ(r.tails.low.size(), static_cast<std::size_t>(TScanTails::bins));
  // So are the overs' starts the report marks: the file's part of the
  // report is the same from the stored form.
  EXPECT_EQ(back->loudness->truepeakoverstarts, r.loudness->truepeakoverstarts);
  THtmlReportSettings settings;
  settings.layout = tablelayout({r.file}, options);
  EXPECT_EQ(htmlfile(*back, 0, settings), htmlfile(r, 0, settings));
  EXPECT_EQ(csvrow(*back, options), csvrow(r, options));
  const TTableLayout layout = tablelayout({r.file}, options);
  EXPECT_EQ(tablerow(*back, layout), tablerow(r, layout));
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decodescanresult(bytes.substr(0, n))) << n;
  EXPECT_FALSE(decodescanresult(bytes + '\0'));
  std::string hugecount = bytes;
  // The number of clipping areas, after the format ("wav" and its length),
  // bits, channels, the float flag and overs, the lossy flag and run and the
  // figures before it.
  std::fill_n(hugecount.begin() + 93, 4, '\xff');
  EXPECT_FALSE(decodescanresult(hugecount));
}

// The key holds every option that changes a result: each one switched on
// (or moved off its default) alone gives a key of its own, and every member
// of the options has its entry among the command line's options.

// ---- The stored form and the key ------------------------------------------------

TEST(CacheKey, EachOptionThatChangesAResultChangesTheKey) {
  const TScanOptions plain;
  std::set<std::string> keys = {scanoptionskey(plain)};
  for (const TScanOption& o : scanoptions()) {
    if (o.keyname.empty())
      continue;
    TScanOptions changed;
    if (o.flag)
      changed.*o.flag = !(plain.*o.flag);
    else
      changed.*o.number = plain.*o.number + 1;
    EXPECT_TRUE(keys.insert(scanoptionskey(changed)).second) << o.name;
  }
  // The bindings name every member: a new one fails to compile here until
  // it is listed, and then fails below until it has its option (the
  // counting and its runs and areas are in every scan; a spectrogram is a
  // picture, which changes no result and is never stored).
  TScanOptions probe;
  TAnalysisStages& stages = probe;  // the tags, TScanOptions' own member, change no result
  auto& [counts, runs, areas, spectrum, loudness, dynamics, origin, spectrogram, areasize] = stages;
  EXPECT_TRUE(counts && runs && areas);
  EXPECT_FALSE(spectrogram);
  bool& tags = probe.tags;
  for (const void* member : {static_cast<const void*>(&areasize), static_cast<const void*>(&spectrum),
                             static_cast<const void*>(&loudness), static_cast<const void*>(&dynamics),
                             static_cast<const void*>(&origin), static_cast<const void*>(&tags)}) {
    bool found = false;
    for (const TScanOption& o : scanoptions())
      found = found || (o.flag && &(probe.*o.flag) == member) || (o.number && &(probe.*o.number) == member);
    EXPECT_TRUE(found) << "a member of the options has no option with a key name";
  }
}

// Every member of a result, set to something other than its default,
// comes back from the stored form. The bindings name every member: a new
// one fails to compile here until the test sets and compares it.
TScanResult everyfieldset() {
  TScanResult r;
  r.ok = true;
  r.format = "flac";
  r.bits = 24;
  r.channels = 1;
  r.samplerate = 96000;
  r.floatingpoint = true;
  r.floatovers = 77;
  r.lossy = true;
  r.overrun = 9;
  r.frames = 123456789012;
  r.countedframes = 123456789000;
  r.statistics = {3, 65530, -1.25f, 1234.5f, 246913578000};
  r.levels = {20, 65515};
  r.clippedsamples = 7777;
  r.clippingareas = {512, 1024, 99999999999};
  r.longestrun = 42;
  r.verdict = TVerdict::suspect;
  r.tails.low.assign(TScanTails::bins, 0);
  r.tails.high.assign(TScanTails::bins, 0);
  r.tails.low[0] = UINT32_MAX;
  r.tails.high[TScanTails::bins - 1] = 300;
  TScanSpectrum& s = r.spectrum.emplace();
  s.meandb = {-120.5f, -3.25f, 0.0f};
  s.maxdb = {-60.0f, -1.0f, 2.5f};
  s.blockcount = 17;
  TLoudness& l = r.loudness.emplace();
  l.integratedlufs = -9.75;
  l.loudnessrangelu = 4.5;
  l.samplepeakdbfs = -0.1;
  l.truepeakdbtp = 0.7;
  l.samplepeak = 32767;
  l.truepeak = 35000.5;
  l.truepeakovers = 2;
  l.firsttruepeakover = 12.5;
  l.truepeakoverstarts = {12.5, 99.25};
  l.frames = 123456789012;
  l.momentaryblocks = {700, {3, 0, 9}, {1e-3, 0, 2.5e-3}};
  l.shorttermblocks = {650, {1}, {5e-4}};
  r.dynamicrange = TDynamicRange{8, 7.75, -0.25, -9.5, 42};
  r.limiting = TLimiting{0.125, true};
  r.origin = TOrigin{20, 16884, 44100, TOriginAnswer::lossy, TCodec::mp3, "cutoff 16.9 kHz", TBitrateClass::mid};
  return r;
}

TEST(CacheStore, EveryFieldSurvivesTheStoredForm) {
  const TScanResult r = everyfieldset();
  std::optional<TScanResult> back = decodescanresult(encodescanresult(r));
  ASSERT_TRUE(back);
  const auto& [file, ok, error, format, bits, channels, samplerate, floatingpoint, floatovers, lossy, overrun, frames,
               countedframes,
               statistics, levels, clippedsamples, clippingareas, longestrun, verdict, tails, spectrum, loudness, dynamicrange,
               limiting, origin, spectrogram, tags] = *back;
  EXPECT_EQ(file, "");  // the key's, not stored
  EXPECT_EQ(spectrogram, nullptr);  // a picture, never stored
  EXPECT_FALSE(tags);               // read afresh on every run, not stored
  EXPECT_TRUE(ok);
  EXPECT_EQ(error, "");
  EXPECT_EQ(format, r.format);
  EXPECT_EQ(bits, r.bits);
  EXPECT_EQ(channels, r.channels);
  EXPECT_EQ(samplerate, r.samplerate);
  EXPECT_EQ(floatingpoint, r.floatingpoint);
  EXPECT_EQ(floatovers, r.floatovers);
  EXPECT_EQ(lossy, r.lossy);
  EXPECT_EQ(overrun, r.overrun);
  EXPECT_EQ(frames, r.frames);
  EXPECT_EQ(countedframes, r.countedframes);
  const auto& [lowestslot, highestslot, mediumvalue, rmsvalue, samples] = statistics;
  EXPECT_EQ(lowestslot, r.statistics.lowestslot);
  EXPECT_EQ(highestslot, r.statistics.highestslot);
  EXPECT_EQ(mediumvalue, r.statistics.mediumvalue);
  EXPECT_EQ(rmsvalue, r.statistics.rmsvalue);
  EXPECT_EQ(samples, r.statistics.samples);
  const auto& [min, max] = levels;
  EXPECT_EQ(min, r.levels.min);
  EXPECT_EQ(max, r.levels.max);
  EXPECT_EQ(clippedsamples, r.clippedsamples);
  EXPECT_EQ(clippingareas, r.clippingareas);
  EXPECT_EQ(longestrun, r.longestrun);
  EXPECT_EQ(verdict, r.verdict);
  const auto& [low, high] = tails;
  EXPECT_EQ(low, r.tails.low);
  EXPECT_EQ(high, r.tails.high);
  ASSERT_TRUE(spectrum);
  const auto& [meandb, maxdb, blockcount, cancelled] = *spectrum;
  EXPECT_EQ(meandb, r.spectrum->meandb);
  EXPECT_EQ(maxdb, r.spectrum->maxdb);
  EXPECT_EQ(blockcount, r.spectrum->blockcount);
  EXPECT_FALSE(cancelled);  // a cancelled analysis is never stored
  ASSERT_TRUE(loudness);
  const TLoudness& l = *r.loudness;
  const auto& [integratedlufs, loudnessrangelu, samplepeakdbfs, truepeakdbtp, samplepeak, truepeak, truepeakovers,
               firsttruepeakover, truepeakoverstarts, measured, momentaryblocks, shorttermblocks] = *loudness;
  EXPECT_EQ(integratedlufs, l.integratedlufs);
  EXPECT_EQ(loudnessrangelu, l.loudnessrangelu);
  EXPECT_EQ(samplepeakdbfs, l.samplepeakdbfs);
  EXPECT_EQ(truepeakdbtp, l.truepeakdbtp);
  EXPECT_EQ(samplepeak, l.samplepeak);
  EXPECT_EQ(truepeak, l.truepeak);
  EXPECT_EQ(truepeakovers, l.truepeakovers);
  EXPECT_EQ(firsttruepeakover, l.firsttruepeakover);
  EXPECT_EQ(truepeakoverstarts, l.truepeakoverstarts);
  EXPECT_EQ(measured, l.frames);
  for (const auto& [got, want] : {std::pair<const TLoudnessBins*, const TLoudnessBins*>{&momentaryblocks, &l.momentaryblocks},
                                  std::pair<const TLoudnessBins*, const TLoudnessBins*>{&shorttermblocks, &l.shorttermblocks}}) {
    const auto& [first, counts, meansquares] = *got;
    EXPECT_EQ(first, want->first);
    EXPECT_EQ(counts, want->counts);
    EXPECT_EQ(meansquares, want->meansquares);
  }

  ASSERT_TRUE(dynamicrange);
  const auto& [dr, exact, peakdbfs, rmsdbfs, blocks] = *dynamicrange;
  EXPECT_EQ(dr, r.dynamicrange->dr);
  EXPECT_EQ(exact, r.dynamicrange->exact);
  EXPECT_EQ(peakdbfs, r.dynamicrange->peakdbfs);
  EXPECT_EQ(rmsdbfs, r.dynamicrange->rmsdbfs);
  EXPECT_EQ(blocks, r.dynamicrange->blocks);
  ASSERT_TRUE(limiting);
  const auto& [score, limited] = *limiting;
  EXPECT_EQ(score, r.limiting->score);
  EXPECT_EQ(limited, r.limiting->limited);
  ASSERT_TRUE(origin);
  const auto& [bitsused, bandwidthhz, upsampledfromhz, answer, codec, evidence, bitrateclass] = *origin;
  EXPECT_EQ(bitsused, r.origin->bitsused);
  EXPECT_EQ(bandwidthhz, r.origin->bandwidthhz);
  EXPECT_EQ(upsampledfromhz, r.origin->upsampledfromhz);
  EXPECT_EQ(answer, r.origin->origin);
  EXPECT_EQ(codec, r.origin->codec);
  EXPECT_EQ(evidence, r.origin->evidence);
  EXPECT_EQ(bitrateclass, r.origin->bitrateclass);

  // What may be absent is absent again.
  TScanResult plain = r;
  plain.spectrum.reset();
  plain.dynamicrange->dr.reset();
  plain.limiting.reset();
  plain.loudness->integratedlufs.reset();
  plain.loudness->firsttruepeakover.reset();
  back = decodescanresult(encodescanresult(plain));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->spectrum);
  EXPECT_FALSE(back->dynamicrange->dr);
  EXPECT_FALSE(back->limiting);
  EXPECT_FALSE(back->loudness->integratedlufs);
  EXPECT_FALSE(back->loudness->firsttruepeakover);
  plain.loudness.reset();
  back = decodescanresult(encodescanresult(plain));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->loudness);
}

} // namespace
