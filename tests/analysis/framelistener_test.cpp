// Listeners on the analysis passes: each hears the pass's frames or blocks
// exactly once and in order, the pass's own figures do not change for
// having them, and the loudness meter riding the counting measures exactly
// what it measures fed the whole stream by hand.
#include "analysis/analysefile.h"
#include "analysis/framelistener.h"
#include "analysis/loudness/loudness.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/pcmwavsource.h"
#include "audio/wavfile.h"
#include "base/numbers.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

class TRecorder : public TFrameListener {
public:
  void add(const unsigned char* frames, std::size_t count) override {
    heard.append(reinterpret_cast<const char*>(frames), 4 * count);
  }
  std::string heard;
};

class TBlockRecorder : public TBlockListener {
public:
  void addblock(const unsigned char* frames, int32_t n) override {
    blocks.emplace_back(reinterpret_cast<const char*>(frames), 4 * static_cast<std::size_t>(n));
  }
  std::vector<std::string> blocks;
};

// `silent` frames of digital silence, then a loud tone that clips at
// +-20000 (flat tops), `frames` frames in all.
std::vector<int16_t> material(int silent, int frames) {
  const double pi = static_cast<double>(clipscope::pi);
  std::vector<int16_t> v(2 * static_cast<std::size_t>(frames), 0);
  for (int f = silent; f < frames; ++f) {
    const double x = 30000.0 * std::cos(2 * pi * 441.0 * (f - silent) / 44100.0);
    v[2 * f] = static_cast<int16_t>(std::lround(std::fmax(-20000.0, std::fmin(20000.0, x))));
    v[2 * f + 1] = static_cast<int16_t>(std::lround(0.5 * x));
  }
  return v;
}

// The data chunk's bytes up to the last whole frame.
std::string wholeframes(const std::string& data) { return data.substr(0, data.size() / 4 * 4); }

} // namespace

TEST(FrameListeners, EveryListenerHearsEachFrameOfTheCountingOnceAndInOrder) {
  struct Case {
    const char* what;
    int silent;
    int frames;
    std::string tail;  // bytes after the whole frames: a partial last frame
  };
  const Case cases[] = {
      {"no leading silence", 0, 5000, ""},
      {"a short silence", 3, 5000, ""},
      {"a silence longer than a read block", 700, 5000, ""},
      {"silence throughout", 5000, 5000, ""},
      {"a partial last frame", 100, 5000, std::string("\x01\x02\x03", 3)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = samples(material(c.silent, c.frames)) + c.tail;
    const std::string name = dir.file("listened.wav");
    writeFile(name, riffWave(chunk("fmt ", fmtBody()) + chunk("data", data)));

    TWavFile plain(name);
    THistogram plainleft, plainright;
    int32_t plainmin, plainmax;
    TNoProgress none;
    const THistogramInfo want = calchistogram(plain, plainleft, plainright, plainmin, plainmax, none);

    TWavFile file(name);
    TRecorder first, second;
    TListenedSource listened(file, {&first, &second});
    THistogram left, right;
    int32_t min, max;
    const THistogramInfo got = calchistogram(listened, left, right, min, max, none);

    EXPECT_TRUE(first.heard == wholeframes(data)) << first.heard.size() << " bytes heard of " << data.size();
    EXPECT_TRUE(second.heard == first.heard);
    // The counting itself is what it is without listeners.
    EXPECT_EQ(got.silentframes, want.silentframes);
    EXPECT_EQ(got.countedframes, want.countedframes);
    EXPECT_TRUE(left == plainleft && right == plainright);
    EXPECT_EQ(min, plainmin);
    EXPECT_EQ(max, plainmax);
  }
}

TEST(FrameListeners, TheMeterOnTheCountingMeasuresTheWholeStreamToTheBit) {
  TempDir dir;
  const std::vector<int16_t> s = material(13000, 3 * 44100);
  const std::string name = dir.file("loud.wav");
  writeFile(name, cdWav(s));

  TLoudnessMeter byhand(44100);
  const std::string data = samples(s);
  byhand.add(reinterpret_cast<const unsigned char*>(data.data()), data.size() / 4);
  const TLoudness want = byhand.finish();
  ASSERT_TRUE(want.integratedlufs.has_value());

  TWavFile file(name);
  TAnalysisStages stages;
  stages.loudness = true;
  TNoProgress none;
  const TAnalysis a = analysefile(file, stages, none);
  ASSERT_TRUE(a.loudness.has_value());
  const TLoudness& got = *a.loudness;
  EXPECT_EQ(a.info.silentframes, 13000);
  EXPECT_EQ(got.frames, want.frames);
  EXPECT_EQ(0, std::memcmp(&*got.integratedlufs, &*want.integratedlufs, sizeof(double)));
  EXPECT_EQ(0, std::memcmp(&got.loudnessrangelu, &want.loudnessrangelu, sizeof(double)));
  EXPECT_EQ(0, std::memcmp(&got.truepeak, &want.truepeak, sizeof(double)));
  EXPECT_EQ(got.samplepeak, want.samplepeak);
  EXPECT_EQ(got.truepeakoverstarts, want.truepeakoverstarts);
}

TEST(FrameListeners, EveryBlockListenerHearsTheSpectrumsBlocks) {
  TempDir dir;
  const int n = spectrumfftsize;
  const std::string data = samples(material(0, 5 * n / 2 + 7));
  const std::string name = dir.file("blocks.wav");
  writeFile(name, riffWave(chunk("fmt ", fmtBody()) + chunk("data", data)));
  TNoProgress none;

  std::vector<float> wantmean(spectrumbins), wantmax(spectrumbins);
  TWavFile plain(name);
  const TSpectrumResult want = calcspectrum(plain, wantmean.data(), wantmax.data(), n, none);

  std::vector<float> mean(spectrumbins), max(spectrumbins);
  TWavFile file(name);
  TBlockRecorder first, second;
  const TSpectrumResult got = calcspectrum(file, mean.data(), max.data(), n, none, {&first, &second});
  EXPECT_EQ(got.blockcount, want.blockcount);
  EXPECT_EQ(0, std::memcmp(mean.data(), wantmean.data(), sizeof(float) * spectrumbins));
  EXPECT_EQ(0, std::memcmp(max.data(), wantmax.data(), sizeof(float) * spectrumbins));

  // Half a block of silence, then the data in half-block steps, zeros past its end.
  const std::size_t half = 2 * static_cast<std::size_t>(n);
  std::string stream = std::string(half, '\0') + data;
  stream.resize((stream.size() / half + 2) * half, '\0');
  ASSERT_EQ(static_cast<int32_t>(first.blocks.size()), got.blockcount / 2);
  for (std::size_t b = 0; b < first.blocks.size(); ++b)
    EXPECT_TRUE(first.blocks[b] == stream.substr(b * half, 2 * half)) << "block " << b;
  EXPECT_TRUE(second.blocks == first.blocks);
}

// The WAV file reads its frames where the search looks; a converting
// source, and a source that listeners hear, have no such view.
TEST(FrameListeners, OnlyAFileOnDiskOffersAFrameView) {
  TempDir dir;
  const std::string name = dir.file("view.wav");
  writeFile(name, cdWav(material(0, 2000)));
  TWavFile file(name);
  EXPECT_EQ(file.frameview(), static_cast<TFrameView*>(&file));
  TPcmWavSource converted(name);
  EXPECT_EQ(converted.frameview(), nullptr);
  TRecorder r;
  TListenedSource listened(file, {&r});
  EXPECT_EQ(listened.frameview(), nullptr);
}
