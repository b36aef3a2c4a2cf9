// Counting the two tables from WAV bytes: what is skipped, what is counted,
// how progress is reported and what a cancel leaves behind.
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace testsupport;

namespace {

using Frames = std::vector<std::pair<int16_t, int16_t>>;

// Records what the counting reports, and asks to stop once a fraction is reached.
class RecordingProgress : public TProgress {
public:
  explicit RecordingProgress(float stopat = 2.0f) : stopat_(stopat) {}
  void start(const std::string& action) override { log.push_back("start:" + action); }
  void nulstelling() override { log.push_back("nulstelling"); }
  void updateinfovalue(float fraction) override {
    fractions.push_back(fraction);
    stop_ = fraction >= stopat_;
  }
  bool breakrequested() const override { return stop_; }
  void finish() override { log.push_back("finish"); }

  std::vector<std::string> log;
  std::vector<float> fractions;

private:
  float stopat_;
  bool stop_ = false;
};

struct Counted {
  THistogramInfo info;
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
  int32_t clippingmin = 12345;
  int32_t clippingmax = 12345;
};

Counted countbytes(const std::string& bytes, TProgress& progress) {
  TempDir dir;
  const std::string name = dir.file("in.wav");
  writeFile(name, bytes);
  Counted c;
  c.left->fill(99);  // stale counts must be cleared
  c.right->fill(99);
  c.info = calchistogram(name, *c.left, *c.right, c.clippingmin, c.clippingmax, progress);
  return c;
}

Counted countbytes(const std::string& bytes) {
  TNoProgress none;
  return countbytes(bytes, none);
}

// The naive oracle: every frame from `first` on, one at a time.
void naivecount(const Frames& frames, std::size_t first, std::size_t last, THistogram& left, THistogram& right) {
  left.fill(0);
  right.fill(0);
  for (std::size_t i = first; i < last; ++i) {
    ++left[frames[i].first + 32768];
    ++right[frames[i].second + 32768];
  }
}

// Music-like frames from a fixed generator; frame 0 has a non-zero left sample.
Frames noiseframes(std::size_t n, uint32_t seed = 1) {
  Frames out(n);
  uint32_t state = seed;
  for (auto& f : out) {
    state = state * 1664525u + 1013904223u;
    const int16_t l = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
    state = state * 1664525u + 1013904223u;
    const int16_t r = static_cast<int16_t>((static_cast<int32_t>(state >> 16) - 32768) / 4);
    f = {l, r};
  }
  out[0].first = 1234;
  return out;
}

int64_t total(const THistogram& h) {
  int64_t t = 0;
  for (int32_t v : h)
    t += v;
  return t;
}

struct CountCase {
  const char* name;
  std::string bytes;
  int64_t frames;         // whole frames in the data chunk
  int64_t counted;        // frames counted
  // (value, left count, right count) that must hold; all other slots hold the rest
  std::vector<std::tuple<int, int, int>> slots;
};

std::vector<CountCase> countcases() {
  const std::string fmt = chunk("fmt ", fmtBody());
  return {
      {"leading (0,0) frame skipped", cdWavFrames({{0, 0}, {100, -100}, {100, -100}}), 3, 2,
       {{100, 2, 0}, {-100, 0, 2}, {0, 0, 0}}},
      {"leading (0,500) skipped: only the left sample is tested",
       cdWavFrames({{0, 500}, {0, 0}, {7, 0}, {0, 500}}), 4, 2, {{500, 0, 1}, {7, 1, 0}, {0, 1, 1}}},
      {"-32768 in slot 0, +32767 in slot 65535", cdWavFrames({{-32768, 32767}, {32767, -32768}}), 2, 2,
       {{-32768, 1, 1}, {32767, 1, 1}}},
      {"data chunk followed by a LIST chunk",
       riffWave(fmt + chunk("data", frames({{5, 6}, {5, 6}})) + chunk("LIST", frames({{9, 9}, {9, 9}}))), 2, 2,
       {{5, 2, 0}, {6, 0, 2}, {9, 0, 0}}},
      {"trailing part of a frame ignored", riffWave(fmt + chunk("data", frames({{3, 4}}) + "\x01\x02")), 1, 1,
       {{3, 1, 0}, {4, 0, 1}}},
      {"left channel silent throughout", cdWavFrames({{0, 5}, {0, 6}, {0, 7}}), 3, 0, {{5, 0, 0}}},
      {"data chunk of 2 bytes", riffWave(fmt + chunk("data", "\x01\x00")), 0, 0, {}},
      {"empty data chunk", riffWave(fmt + chunk("data", "")), 0, 0, {}},
      {"data size beyond the end of the file",
       riffWave(fmt + chunkHeader("data", 4000) + frames({{1, 2}, {1, 2}, {1, 2}})), 1000, 3, {{1, 3, 0}}},
  };
}

TEST(Counting, Cases) {
  for (const CountCase& c : countcases()) {
    SCOPED_TRACE(c.name);
    const Counted r = countbytes(c.bytes);
    EXPECT_EQ(r.info.frames, c.frames);
    EXPECT_EQ(r.info.countedframes, c.counted);
    EXPECT_FALSE(r.info.cancelled);
    EXPECT_EQ(total(*r.left), c.counted);
    EXPECT_EQ(total(*r.right), c.counted);
    for (const auto& [value, left, right] : c.slots) {
      EXPECT_EQ((*r.left)[value + 32768], left) << "left count of " << value;
      EXPECT_EQ((*r.right)[value + 32768], right) << "right count of " << value;
    }
    EXPECT_EQ(r.clippingmin, -1);
    EXPECT_EQ(r.clippingmax, -1);
  }
}

// Many blocks and several reads, with a silence longer than one block: the
// tables equal a frame-by-frame count from the first non-silent frame.
TEST(Counting, MatchesNaiveCountOverManyReads) {
  Frames frames = noiseframes(300000);
  for (std::size_t i = 0; i < 1500; ++i)
    frames[i] = {0, static_cast<int16_t>(i)};
  RecordingProgress progress;
  const Counted r = countbytes(cdWavFrames(frames), progress);
  THistogram left, right;
  naivecount(frames, 1500, frames.size(), left, right);
  EXPECT_EQ(r.info.silentframes, 1500);
  EXPECT_EQ(r.info.countedframes, 300000 - 1500);
  EXPECT_TRUE(*r.left == left);
  EXPECT_TRUE(*r.right == right);

  // One report per 512-frame block of the whole chunk, ending at 1.
  const std::size_t blocks = (300000 + 511) / 512;
  ASSERT_EQ(progress.fractions.size(), blocks);
  EXPECT_FLOAT_EQ(progress.fractions.front(), 1.0f / blocks);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  EXPECT_EQ(progress.log, (std::vector<std::string>{"start:Calculating Histogram", "nulstelling", "finish"}));
}

// A cancel at a chosen fraction leaves exactly the frames of the blocks
// reported so far, and the levels found on them.
TEST(Counting, CancelKeepsThePartialCount) {
  // First half clean, second half hard-clipped square: levels only when the
  // second half was counted.
  Frames frames = noiseframes(40960);
  for (auto& f : frames)
    f = {static_cast<int16_t>(f.first / 8), static_cast<int16_t>(f.second / 8)};
  for (std::size_t i = 20480; i < frames.size(); ++i)
    frames[i] = i % 2 ? std::pair<int16_t, int16_t>{25000, 25000} : std::pair<int16_t, int16_t>{-25000, -25000};
  const std::string bytes = cdWavFrames(frames);

  RecordingProgress stopping(0.25f);  // 80 blocks: stops after block 20
  const Counted cancelled = countbytes(bytes, stopping);
  EXPECT_TRUE(cancelled.info.cancelled);
  EXPECT_EQ(stopping.fractions.size(), 20u);
  EXPECT_EQ(cancelled.info.countedframes, 20 * 512);
  THistogram left, right;
  naivecount(frames, 0, 20 * 512, left, right);
  EXPECT_TRUE(*cancelled.left == left);
  EXPECT_TRUE(*cancelled.right == right);
  EXPECT_EQ(cancelled.clippingmin, -1);
  EXPECT_EQ(cancelled.clippingmax, -1);
  EXPECT_EQ(stopping.log.back(), "finish");

  const Counted whole = countbytes(bytes);
  EXPECT_FALSE(whole.info.cancelled);
  EXPECT_EQ(whole.info.countedframes, 40960);
  EXPECT_EQ(whole.clippingmin, -25000 + 32768 + 8);
  EXPECT_EQ(whole.clippingmax, 25000 + 32768 - 8);
}

TEST(Counting, ErrorsFinishTheReport) {
  RecordingProgress progress;
  THistogram left, right;
  int32_t lo, hi;
  EXPECT_THROW(calchistogram("/nonexistent/x.wav", left, right, lo, hi, progress), EFileError);
  EXPECT_EQ(progress.log.back(), "finish");

  TempDir dir;
  writeFile(dir.file("text.wav"), "not a wave file at all");
  RecordingProgress progress2;
  EXPECT_THROW(calchistogram(dir.file("text.wav"), left, right, lo, hi, progress2), EFileError);
  EXPECT_EQ(progress2.log.back(), "finish");
}

} // namespace
