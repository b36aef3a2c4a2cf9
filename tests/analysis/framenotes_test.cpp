// The counting's notes of each 960-frame stretch: the kernels on every level
// against the sums read literally, where the notes say clipping can be, and
// the search that skips what the notes rule out against the same search
// reading every frame; the analysis of a WAV file (notes, flat tops) against
// that of a source read in order.
#include "analysis/analysefile.h"
#include "analysis/counting/clipsearch.h"
#include "analysis/counting/framenotes.h"
#include "audio/wavfile.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int32_t slot(int value) { return value + 32768; }

const unsigned char* bytesof(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The sums of frames [from, to) read literally, into a start that is not
// the empty one, as a kernel adding to an open stretch sees it.
TStretchSums literalsums(const std::vector<Frame>& f, std::size_t from, std::size_t to, const TStretchSums& start,
                         bool squares) {
  TStretchSums s = start;
  for (std::size_t i = from; i < to; ++i) {
    const int32_t v[2] = {f[i].first, f[i].second};
    for (int c = 0; c < 2; ++c) {
      s.low[c] = std::min(s.low[c], v[c]);
      s.high[c] = std::max(s.high[c], v[c]);
      if (squares)
        s.squares[c] += static_cast<uint64_t>(static_cast<int64_t>(v[c]) * v[c]);
    }
  }
  return s;
}

bool same(const TStretchSums& a, const TStretchSums& b) {
  return std::equal(a.low, a.low + 2, b.low) && std::equal(a.high, a.high + 2, b.high) &&
         std::equal(a.squares, a.squares + 2, b.squares);
}

// Random frames with the extremes planted now and then, and a stretch of the
// lowest value throughout: there every multiply-add lane is 2^31, the edge
// of the squares' exactness.
std::vector<Frame> testframes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(-32768, 32767), pick(0, 40);
  std::vector<Frame> f(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto one = [&] {
      const int p = pick(rng);
      return static_cast<int16_t>(p == 0 ? -32768 : p == 1 ? 32767 : value(rng));
    };
    f[i] = {one(), one()};
  }
  for (std::size_t i = 2000; i < std::min<std::size_t>(n, 2000 + 2 * stretchframes); ++i)
    f[i] = {-32768, -32768};
  return f;
}

// A source that holds the frames but offers no view: the analysis then
// reads it once more from the start, without notes.
class TNoView : public TFrameSource {
public:
  explicit TNoView(TFrameSource& source) : source_(source) {}
  const TSourceInfo& info() const override { return source_.info(); }
  std::size_t read(unsigned char* dst, std::size_t bytes) override { return source_.read(dst, bytes); }
  void rewind() override { source_.rewind(); }
  int64_t skip(int64_t frames) override { return source_.skip(frames); }
  const std::string& name() const override { return source_.name(); }

private:
  TFrameSource& source_;
};

} // namespace

TEST(StretchKernels, EveryLevelGivesTheLiteralSums) {
  const std::vector<Frame> f = testframes(5000, 7);
  const std::string bytes = frames(f);
  TStretchSums open;  // an open stretch that already holds something
  open.low[0] = -5;
  open.high[1] = 7;
  open.squares[0] = 123456789;
  const std::vector<std::pair<std::size_t, std::size_t>> ranges = {
      {0, 0}, {0, 1}, {3, 10}, {1, 16}, {5, 36}, {0, 959}, {0, 960}, {17, 978}, {100, 1061},
      {1990, 2000 + 2 * 960}, {2000, 2960}, {0, 5000}};
  for (TSimdLevel level : supportedlevels())
    for (bool squares : {false, true}) {
      const TStretchKernel kernel = stretchkernel(level, squares);
      for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(std::string(levelname(level)) + (squares ? " with squares" : "") + " frames " +
                     std::to_string(from) + ".." + std::to_string(to));
        TStretchSums got = open;
        kernel(bytesof(bytes) + 4 * from, to - from, got);
        const TStretchSums want = literalsums(f, from, to, open, squares);
        EXPECT_TRUE(same(got, want)) << got.low[0] << " " << got.high[0] << " " << got.squares[0] << " / "
                                     << want.low[0] << " " << want.high[0] << " " << want.squares[0];
      }
    }
}

TEST(StretchKernels, EveryLevelGivesTheLiteralFiguresOfWholeStretches) {
  const std::vector<Frame> f = testframes(5 * stretchframes + 30, 11);
  const std::string bytes = frames(f);
  for (TSimdLevel level : supportedlevels())
    for (std::size_t skew : {0, 4 * 7}) {  // a stretch need not start on a vector's boundary
      SCOPED_TRACE(std::string(levelname(level)) + " skew " + std::to_string(skew));
      std::vector<int16_t> low(5), high(5);
      extremeskernel(level)(bytesof(bytes) + skew, 5, low.data(), high.data());
      std::vector<TStretchSums> sums(5);
      stretcheskernel(level)(bytesof(bytes) + skew, 5, sums.data());
      for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t first = skew / 4 + k * stretchframes;
        const TStretchSums want = literalsums(f, first, first + stretchframes, TStretchSums(), true);
        EXPECT_EQ(low[k], std::min(want.low[0], want.low[1])) << k;
        EXPECT_EQ(high[k], std::max(want.high[0], want.high[1])) << k;
        EXPECT_TRUE(same(sums[k], want)) << k << ": " << sums[k].squares[0] << " " << sums[k].squares[1] << " / "
                                         << want.squares[0] << " " << want.squares[1];
      }
    }
}

TEST(FrameNotes, SayWhereClippingCanBe) {
  // Eleven stretches and a part: values beyond +-30000 in stretches 2 (left),
  // 3 (right, the low side), 6 and 7 (left, at their shared edge) and the
  // last, partial one.
  const int n = 11 * static_cast<int>(stretchframes) + 100;
  std::map<int, Frame> set = {{2 * 960 + 5, {31000, 0}},  {3 * 960 + 959, {0, -31000}}, {7 * 960 - 1, {30500, 0}},
                              {7 * 960, {30500, 0}},      {11 * 960 + 99, {0, 30001}}};
  const std::vector<Frame> f = quietframes(n, set);
  const std::string bytes = frames(f);
  const TClippingLevels levels{slot(-30000), slot(30000)};
  struct Case {
    const char* what;
    TClippingLevels levels;
  };
  const Case cases[] = {
      {"both levels", levels},
      {"the upper level only", TClippingLevels{TClippingLevels::none, slot(30000)}},
      {"no level: nothing can clip", TClippingLevels{}},
      {"levels every value reaches", TClippingLevels{65535, 0}},
  };
  TFrameNotes notes;
  for (std::size_t at = 0, piece = 1; at < f.size(); at += piece, piece = piece * 5 % 2311 + 1)
    notes.add(bytesof(bytes) + 4 * at, std::min(piece, f.size() - at));
  notes.finish();
  EXPECT_EQ(notes.noted(), n);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto canclip = [&](int64_t k) {
      for (int64_t i = k * stretchframes; i < std::min<int64_t>(n, (k + 1) * stretchframes); ++i)
        if (c.levels.clips(f[i].first) || c.levels.clips(f[i].second))
          return true;
      return false;
    };
    const int64_t stretches = (n + stretchframes - 1) / stretchframes;
    for (int64_t frame = 0; frame < n + 2000; frame += frame % 960 == 0 ? 1 : 37) {
      int64_t from = frame >= n ? frame : n;
      for (int64_t k = frame / stretchframes; k < stretches && frame < n; ++k)
        if (canclip(k)) {
          from = std::max(frame, k * stretchframes);
          break;
        }
      ASSERT_EQ(notes.clippingfrom(frame, c.levels), from) << "frame " << frame;
    }
  }
}

TEST(FrameNotes, TheSearchThatSkipsFindsWhatEveryFrameShows) {
  constexpr int s = static_cast<int>(stretchframes);
  struct Case {
    const char* what;
    int frames;
    std::vector<std::pair<int, Frame>> runs;  // (first frame, frame) repeated `length` times
    std::vector<int> lengths;
  };
  const Case cases[] = {
      {"clipping, a quiet stretch, clipping", 4 * s, {{s - 5, {31000, 0}}, {2 * s, {31000, 0}}}, {5, 6}},
      {"clipping across a stretch's edge", 3 * s, {{s - 4, {0, -31000}}}, {9}},
      {"clipping in the last, partial stretch", 5 * s + 50, {{5 * s + 40, {31000, 31000}}}, {10}},
      {"a right channel that clips where the left is silent", 3 * s, {{10, {0, 31000}}, {2 * s, {31000, 0}}}, {700, 3}},
      {"no clipping at all", 3 * s, {}, {}},
  };
  TempDir dir;
  const TClippingLevels levels{slot(-30000), slot(30000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int, Frame> set;
    for (std::size_t r = 0; r < c.runs.size(); ++r)
      for (int i = 0; i < c.lengths[r]; ++i)
        set[c.runs[r].first + i] = c.runs[r].second;
    const std::vector<Frame> f = quietframes(c.frames, set);
    const std::string name = dir.file("notes.wav");
    writeFile(name, cdWavFrames(f));
    const std::string bytes = frames(f);
    TFrameNotes notes;
    notes.add(bytesof(bytes), f.size());
    notes.finish();

    TWavFile file(name);
    for (int32_t areasize : {0, 5}) {
      const std::vector<int64_t> every = clippingareapositions(file, levels, areasize, 1);
      EXPECT_EQ(clippingareapositions(file, levels, areasize, 1, searchpresslimit, &notes), every) << areasize;
    }
  }
}

TEST(FrameNotes, TheAnalysisOfAFileWithAViewGivesTheFiguresOfOneWithout) {
  // The left channel silent for two seconds while the right clips, then a
  // clipped tone: the notes must cover the silence the counting skips.
  std::vector<Frame> f = clippedtone(6 * 44100, 30000, 25000, 0.031);
  for (int i = 0; i < 2 * 44100; ++i)
    f[i].first = 0;
  TempDir dir;
  const std::string name = dir.file("view.wav");
  writeFile(name, cdWavFrames(f));
  TAnalysisStages stages;
  stages.runs = true;
  stages.areas = true;
  stages.dynamics = true;
  stages.clippingareasize = 3;
  TNoProgress none;
  TWavFile viewed(name), plain(name);
  TNoView noview(plain);
  const TAnalysis got = analysefile(viewed, stages, none);
  const TAnalysis want = analysefile(noview, stages, none);
  ASSERT_TRUE(got.levels.any());
  EXPECT_EQ(got.info.silentframes, 2 * 44100);
  EXPECT_EQ(got.longestrun, want.longestrun);
  EXPECT_EQ(got.clippingareas, want.clippingareas);
  ASSERT_FALSE(got.clippingareas.empty());
  EXPECT_LT(got.clippingareas.front(), 2 * 44100);  // found where the left is silent
  ASSERT_TRUE(got.dynamicrange && want.dynamicrange);
  EXPECT_EQ(got.dynamicrange->dr, want.dynamicrange->dr);
  EXPECT_EQ(got.dynamicrange->exact, want.dynamicrange->exact);
  EXPECT_EQ(got.dynamicrange->peakdbfs, want.dynamicrange->peakdbfs);
  EXPECT_EQ(got.dynamicrange->rmsdbfs, want.dynamicrange->rmsdbfs);
  EXPECT_EQ(got.dynamicrange->blocks, want.dynamicrange->blocks);
}
