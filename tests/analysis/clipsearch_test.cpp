// The clipping search and the view arithmetic on byte-built WAV files. The
// search is checked against a direct reading of its rules (one read per block
// and per area, straight from the bytes), on hand-made cases and random files.
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "analysis/counting/clippingrun.h"
#include "analysis/counting/clipsearch.h"
#include "viewer/wavwindow.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace testsupport;

namespace {

constexpr int32_t W = 513;
constexpr int32_t slot(int value) { return value + 32768; }

struct Opened {
  TempDir dir;
  std::string name;
  std::unique_ptr<TWavFile> file;
  explicit Opened(const std::string& bytes, std::size_t bufsize = 1 << 20) {
    name = dir.file("t.wav");
    writeFile(name, bytes);
    file = std::make_unique<TWavFile>(name, bufsize);
    EXPECT_TRUE(file->walked());
  }
};

TSearchResult search(Opened& o, const TClippingLevels& t, int32_t areasize, int64_t start) {
  return searchclipping(*o.file, t, areasize, start);
}

// The rules read literally: seek and read a block, and for each clipping value
// seek and read its area; the data chunk's bytes only.
TSearchResult naivesearch(const std::string& data, const TClippingLevels& t, int32_t areasize, int64_t start) {
  auto value = [&](std::size_t byte) {
    return static_cast<int16_t>(static_cast<unsigned char>(data[byte]) |
                                (static_cast<unsigned char>(data[byte + 1]) << 8));
  };
  auto readlen = [&](int64_t at, std::size_t want) -> std::size_t {
    if (at >= static_cast<int64_t>(data.size()))
      return 0;
    return std::min<std::size_t>(want, data.size() - static_cast<std::size_t>(at));
  };
  int64_t position = start;
  for (;;) {
    const std::size_t n = readlen(4 * position, 2048);
    for (std::size_t i = 0; i < n / 2; ++i) {
      if (!t.clips(value(static_cast<std::size_t>(4 * position) + 2 * i)))
        continue;
      const int64_t frame = position + static_cast<int64_t>(i / 2);
      const std::size_t m = readlen(4 * frame, 256);
      int count = 0;
      for (std::size_t k = 0; k < m / 2; ++k)
        count += t.clips(value(static_cast<std::size_t>(4 * frame) + 2 * k));
      if (count > areasize)
        return {true, frame};
    }
    position += 512;
    if (n < 2048)
      return {false, position};
  }
}

} // namespace

TEST(ClippingLevels, MarkValuesAtOrBeyondThem) {
  struct Row {
    int32_t clippingmin, clippingmax;
    std::vector<int16_t> clips, passes;
  };
  const Row rows[] = {
      {-1, -1, {}, {-32768, 0, 32767}},
      {-1, 65535, {32767}, {32766, 0, -32768}},
      {0, -1, {-32768}, {-32767, 32767}},
      {slot(-20000), slot(21000), {-20000, -32768, 21000, 32767}, {-19999, 20999, 0}},
      // Levels outside the slot range: everything, or nothing, beyond them.
      {-70000, 200000, {}, {-32768, 32767}},
      {200000, -70000, {-32768, 0, 32767}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.clippingmin << " " << r.clippingmax);
    const TClippingLevels t{r.clippingmin, r.clippingmax};
    for (int16_t s : r.clips)
      EXPECT_TRUE(t.clips(s)) << s;
    for (int16_t s : r.passes)
      EXPECT_FALSE(t.clips(s)) << s;
  }
  EXPECT_FALSE((TClippingLevels{-1, -1}.any()));
  EXPECT_TRUE((TClippingLevels{-1, 0}.any()));
}

// Every reader of the levels makes the one test clips() states: for level
// pairs with none on either side and at the ends of the 16-bit range, a
// value at a level, one step inside it and one beyond is counted, run,
// searched and marked exactly when clips() says it clips.
TEST(ClippingLevels, CountsRunsAreasAndMarksAgreeWithClips) {
  constexpr int32_t none = TClippingLevels::none;
  struct Row {
    const char* name;
    TClippingLevels levels;
  };
  const Row rows[] = {
      {"both levels", {slot(-20000), slot(21000)}},
      {"no lower level", {none, slot(30000)}},
      {"no upper level", {slot(-30000), none}},
      {"no level", {none, none}},
      {"levels at the extremes", {slot(-32768), slot(32767)}},
      {"an upper level at -32768: every value clips", {none, slot(-32768)}},
      {"a lower level at +32767: every value clips", {slot(32767), none}},
  };
  // One area and a frame more: the runs meet a 64-frame stretch (the vector
  // scan) and a frame after it (the walk); an area size of all its values
  // but one qualifies only when every value clips.
  constexpr int n = clipareaframes + 1;
  constexpr int32_t areasize = 2 * clipareaframes - 1;
  auto left = std::make_unique<THistogram>();
  auto right = std::make_unique<THistogram>();
  for (const Row& r : rows) {
    std::set<int> values = {-32768, 0, 32767};
    for (int32_t level : {r.levels.min, r.levels.max})
      for (int v = slotvalue(level) - 1; level != none && v <= slotvalue(level) + 1; ++v)
        if (v >= -32768 && v <= 32767)
          values.insert(v);
    for (int v : values) {
      SCOPED_TRACE(::testing::Message() << r.name << ", value " << v);
      const auto sample = static_cast<int16_t>(v);
      const bool clips = r.levels.clips(sample);
      const std::vector<std::pair<int16_t, int16_t>> lr(n, {sample, sample});

      left->fill(0);
      right->fill(0);
      (*left)[slot(v)] = (*right)[slot(v)] = n;
      EXPECT_EQ(clippedsamples(*left, *right, r.levels), clips ? 2 * n : 0);

      const std::string bytes = frames(lr);
      TClippingRuns runs(r.levels);
      runs.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      EXPECT_EQ(runs.longest(), clips ? n : 0);

      Opened o(cdWavFrames(lr));
      EXPECT_EQ(isclippingarea(*o.file, r.levels, areasize, 0), clips);
      // A view one frame wide: the first press searches from frame 0.
      const std::vector<int64_t> areas = clips ? std::vector<int64_t>{0} : std::vector<int64_t>{};
      EXPECT_EQ(clippingareapositions(*o.file, r.levels, areasize, 1), areas);

      const std::vector<int16_t> interleaved(2 * n, sample);
      EXPECT_EQ(clippingmarks(interleaved, 0, n, r.levels), std::vector<bool>(n, clips));
      EXPECT_EQ(clippingmarks(interleaved, 1, n, r.levels), std::vector<bool>(n, clips));
    }
  }
}

TEST(ClipSearch, HandMadeCases) {
  const TClippingLevels t{slot(-30000), slot(30000)};
  struct Row {
    const char* name;
    int frames;
    std::vector<std::pair<int, int>> dense;  // (frame, values) runs of clipping values
    int32_t areasize;
    TSearchResult expected;
  };
  const Row rows[] = {
      {"value in the last column shown, area behind it", 5000, {{W - 1, 6}}, 5, {true, W - 1}},
      {"six values qualify over threshold 5, five do not", 5000, {{700, 5}, {900, 6}}, 5, {true, 900}},
      {"isolated values passed over in the same block", 5000, {{600, 1}, {601 + 64, 1}, {800, 6}}, 5, {true, 800}},
      {"threshold 0 takes the first clipping value", 5000, {{600, 1}, {800, 6}}, 0, {true, 600}},
      {"negative threshold as well", 5000, {{600, 1}}, -7, {true, 600}},
      {"values before the start frame do not count", 5000, {{100, 20}}, 5, {false, 512 + 9 * 512}},
      {"area reaching into the next block", 5000, {{1020, 8}}, 7, {true, 1020}},
      {"last area shorter than 64 frames", 1000, {{997, 6}}, 5, {true, 997}},
      {"last area too thin", 1000, {{997, 5}}, 4, {true, 997}},
      {"last area too thin for 5", 1000, {{997, 5}}, 5, {false, 512 + 512}},
      // 1536 frames from 512: two full blocks and an empty read.
      {"nothing: a whole number of blocks", 512 + 1024, {}, 5, {false, 512 + 3 * 512}},
      {"fewer frames than the view", 100, {{50, 20}}, 5, {false, 512 + 512}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<int, std::pair<int16_t, int16_t>> set;
    for (const auto& [at, n] : r.dense)
      denseclipping(set, at, n);
    Opened o(cdWavFrames(quietframes(r.frames, set)));
    const TSearchResult got = search(o, t, r.areasize, W - 1);
    EXPECT_EQ(got.found, r.expected.found);
    EXPECT_EQ(got.position, r.expected.position);
  }
}

TEST(ClipSearch, LeftBeforeRightWithinAFrame) {
  // Both samples of frame 700 clip; threshold 0 finds the frame either way,
  // and an earlier right-channel value wins over a later left one.
  const TClippingLevels t{slot(-30000), slot(30000)};
  Opened o(cdWavFrames(quietframes(2000, {{650, {100, -31000}}, {651, {31000, -100}}})));
  EXPECT_EQ(search(o, t, 0, W - 1).position, 650);
}

TEST(ClipSearch, AreaIsSixtyFourWholeFrames) {
  // Threshold 1: two clipping values qualify. The area of a right-channel
  // value starts with its frame's left value and ends with frame + 63.
  const TClippingLevels t{slot(-30000), slot(30000)};
  const std::pair<int16_t, int16_t> right{100, 31000}, left{31000, -100};
  Opened inside(cdWavFrames(quietframes(2000, {{700, right}, {763, right}})));
  EXPECT_EQ(search(inside, t, 1, W - 1).position, 700);
  Opened outside(cdWavFrames(quietframes(2000, {{700, right}, {764, left}})));
  EXPECT_FALSE(search(outside, t, 1, W - 1).found);
}

TEST(ClipSearch, StopsAtTheEndOfTheDataChunk) {
  // A chunk after the data whose bytes would be dense clipping values, and a
  // data chunk of an odd number of values.
  const TClippingLevels t{slot(-30000), slot(30000)};
  const std::string tag = chunk("LIST", std::string(4000, '\x7f'));
  const std::string body = frames(quietframes(1000, {})) + le16(30000);
  Opened o(riffWave(chunk("fmt ", fmtBody()) + chunk("data", body) + tag));
  EXPECT_EQ(search(o, t, 0, W - 1).position, 1000);  // the lone value of the cut frame
  const TSearchResult none = search(o, t, 1, W - 1);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.position, 512 + 512);

  // A data chunk that claims more than the file holds ends with the file.
  Opened cut(riffWave(chunk("fmt ", fmtBody()) + chunkHeader("data", 400000) + frames(quietframes(900, {}))));
  EXPECT_FALSE(search(cut, t, 0, W - 1).found);
  EXPECT_FALSE(isclippingarea(*cut.file, t, 0, 900));  // nothing there, not even its own value
}

TEST(ClipSearch, AgreesWithTheLiteralRulesOnRandomFiles) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const int frames = std::uniform_int_distribution<int>(1, 9000)(rng);
    const int extra = round % 3;  // whole frames, a cut frame, a stray byte
    // Bursts of clipping values of random length, so that areas often hold
    // just about the threshold.
    const double density = std::pow(10.0, std::uniform_real_distribution<double>(-3.5, -1.5)(rng));
    std::bernoulli_distribution burst(density);
    std::uniform_int_distribution<int> burstlength(1, 9);
    std::uniform_int_distribution<int> quiet(-29999, 29999);
    std::vector<int16_t> values;
    int clipping = 0;
    for (int k = 0; k < 2 * frames + (extra ? 1 : 0); ++k) {
      if (clipping == 0 && burst(rng))
        clipping = burstlength(rng);
      const bool clips = clipping > 0 && (--clipping, k % 4 != 1);
      values.push_back(static_cast<int16_t>(clips ? (k % 3 ? 31000 : -32768) : quiet(rng)));
    }
    std::string body = samples(values);
    if (extra == 2)
      body.pop_back();
    const std::string bytes =
        riffWave(chunk("fmt ", fmtBody()) + chunk("data", body) + chunk("LIST", std::string(600, '\x7f')));
    Opened o(bytes, 4096 + 512 * (round % 7));  // refills land everywhere
    // One level missing now and then; rarely, levels that make every value clip.
    const TClippingLevels t = round % 23 == 0 ? TClippingLevels{65535, -1}
                                              : TClippingLevels{slot(-30000), round % 5 ? slot(30000) : -1};
    const int32_t areasize = std::uniform_int_distribution<int>(-1, 12)(rng);
    const int64_t start = std::uniform_int_distribution<int>(0, frames + 600)(rng);
    const TSearchResult want = naivesearch(body, t, areasize, start);
    const TSearchResult got = searchclipping(*o.file, t, areasize, start);
    ASSERT_EQ(got.found, want.found) << "round " << round;
    ASSERT_EQ(got.position, want.position) << "round " << round;
    // Passing over what the counting's notes rule out changes nothing.
    TFrameNotes notes;
    notes.add(reinterpret_cast<const unsigned char*>(body.data()), body.size() / 4);
    notes.finish();
    const TSearchResult noted = searchclipping(*o.file, t, areasize, start, &notes);
    ASSERT_EQ(noted.found, want.found) << "round " << round;
    ASSERT_EQ(noted.position, want.position) << "round " << round;
    if (got.found) {
      TWavFile again(o.name);
      EXPECT_TRUE(isclippingarea(again, t, areasize, got.position));
    }
  }
}

TEST(ClipSearch, PositionsOfSuccessivePresses) {
  const int32_t cmin = slot(-30000), cmax = slot(30000);
  struct Row {
    const char* name;
    int frames;
    std::vector<std::pair<int, int>> dense;
    int32_t areasize;
    std::size_t limit;
    std::vector<int64_t> expected;
  };
  const Row rows[] = {
      // 100 lies in the first view and 900 in the view from 800; 4700 lies in
      // the last window (from 4487), after which the search starts at 4999.
      {"views, skips, last window", 5000, {{100, 6}, {800, 6}, {900, 6}, {2000, 6}, {4700, 6}}, 5, 1000,
       {800, 2000, 4700}},
      // Found in the last frame twice over would repeat forever.
      {"last frame is visited once", 5000, {{4800, 1}, {4999, 1}}, 0, 1000, {4800, 4999}},
      {"limit", 5000, {{800, 6}, {2000, 6}, {3000, 6}}, 5, 2, {800, 2000}},
      {"file shorter than the view", 300, {{200, 6}}, 5, 1000, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<int, std::pair<int16_t, int16_t>> set;
    for (const auto& [at, n] : r.dense)
      denseclipping(set, at, n);
    Opened o(cdWavFrames(quietframes(r.frames, set)));
    EXPECT_EQ(clippingareapositions(*o.file, TClippingLevels{cmin, cmax}, r.areasize, W, r.limit), r.expected);
  }
  Opened o(cdWavFrames(quietframes(5000, {{800, {32767, 32767}}})));
  EXPECT_TRUE(clippingareapositions(*o.file, TClippingLevels{}, -5).empty());
}

TEST(ViewWindow, PositionRules) {
  EXPECT_EQ(clampposition(-5, 100000, W), 0);
  EXPECT_EQ(clampposition(100000, 100000, W), 100000 - W);
  EXPECT_EQ(clampposition(100000 - W, 100000, W), 100000 - W);
  EXPECT_EQ(clampposition(7, 100, W), 0);  // fewer frames than the view

  EXPECT_EQ(positionfromseconds(1.0L, 44100), 44100);
  EXPECT_EQ(positionfromseconds(-1.0L, 44100), -44100);
  EXPECT_EQ(positionfromseconds(2.5L, 1), 2);  // halves to even
  EXPECT_EQ(positionfromseconds(3.5L, 1), 4);
  EXPECT_EQ(positionfromseconds(1e30L, 44100), INT32_MAX);
  EXPECT_EQ(positionfromseconds(-1e30L, 44100), INT32_MIN);
  EXPECT_EQ(positionfromseconds(std::nanl(""), 44100), 0);
  EXPECT_EQ(positionfromseconds(HUGE_VALL, 0), 0);

  // The label text reads back to the same frame (while single precision
  // holds the seconds to a frame).
  for (int64_t p : {0, 1, 512, 44099, 44100, 44613, 1000000})
    EXPECT_EQ(positionfromseconds(std::strtold(secondstext(p, 44100).c_str(), nullptr), 44100), p) << p;
}

TEST(ViewWindow, SecondsText) {
  EXPECT_EQ(secondstext(44100, 44100), "1.00000");
  EXPECT_EQ(secondstext(0, 44100), "0.00000");
  EXPECT_EQ(secondstext(512, 44100), "0.01161");
  EXPECT_EQ(secondstext(4800, 44100), "0.10884");
  EXPECT_EQ(secondstext(16777217, 1), "16777216.00000");  // single precision
  EXPECT_EQ(secondstext(5, 0), "0.00000");
  EXPECT_EQ(secondstext(750, 48000), "0.01562");  // 0.015625 exactly: halves to even
  EXPECT_EQ(secondstext(-1, 44100), "-0.00002");
  EXPECT_EQ(secondstext(0, -44100), "-0.00000");

  // Digit for digit the correctly rounded conversion of the single-precision
  // seconds, over every position of the first minutes, spread positions up
  // to the largest, and every rate a scan meets.
  auto reference = [](int64_t p, int32_t rate) {
    char text[64];
    const float seconds = static_cast<float>(p) / static_cast<float>(rate);
    return std::string(text, std::to_chars(text, text + sizeof text, static_cast<double>(seconds),
                                           std::chars_format::fixed, 5).ptr);
  };
  std::mt19937_64 random(5);
  for (int32_t rate : {1, 3, 7, 8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000}) {
    for (int64_t p = -1000; p < 2000000; p += rate < 8000 ? 1 : 3)
      ASSERT_EQ(secondstext(p, rate), reference(p, rate)) << p << " at " << rate;
    for (int i = 0; i < 20000; ++i) {
      const int64_t p = static_cast<int64_t>(random() >> (random() % 64));
      ASSERT_EQ(secondstext(p, rate), reference(p, rate)) << p << " at " << rate;
    }
    ASSERT_EQ(secondstext(INT64_MAX, rate), reference(INT64_MAX, rate));
  }
}

TEST(ViewWindow, ViewSamplesComeFromTheDataChunkOnly) {
  const std::string body = samples({1, -1, 2, -2, 3, -3});
  Opened o(riffWave(chunk("fmt ", fmtBody()) + chunk("data", body) + chunk("LIST", std::string(64, '\x7f'))));
  EXPECT_EQ(readviewsamples(*o.file, 0, 5), (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 0, 0, 0, 0}));
  EXPECT_EQ(readviewsamples(*o.file, 2, 2), (std::vector<int16_t>{3, -3, 0, 0}));
  EXPECT_EQ(readviewsamples(*o.file, 9, 2), (std::vector<int16_t>{0, 0, 0, 0}));

  Opened cut(riffWave(chunk("fmt ", fmtBody()) + chunkHeader("data", 1000) + samples({7, 8, 9})));
  EXPECT_EQ(readviewsamples(*cut.file, 0, 3), (std::vector<int16_t>{7, 8, 9, 0, 0, 0}));
}

TEST(ViewWindow, VerticalScale) {
  const std::vector<int16_t> silence(1026, 0);
  const TMinMax flat = viewrange(silence.data(), silence.size());
  EXPECT_EQ(flat.min, -1);
  EXPECT_EQ(flat.max, 1);
  EXPECT_EQ(tracerow(0, flat, tracescale(193, flat)), 96);

  const std::vector<int16_t> v{-32768, 5, 32767, 0};
  const TMinMax mm = viewrange(v.data(), v.size());
  EXPECT_EQ(mm.min, -32768);
  EXPECT_EQ(mm.max, 32767);
  const float scale = tracescale(193, mm);
  EXPECT_EQ(tracerow(32767, mm, scale), 0);
  EXPECT_EQ(tracerow(-32768, mm, scale), 192);
  // (0 - 32767) × (192 / -65535) = 95.998...: row 96.
  EXPECT_EQ(tracerow(0, mm, scale), 96);
  // Exact halves go to even: rows per step 0.5.
  const TMinMax half{-2, 2};
  EXPECT_EQ(tracerow(1, half, tracescale(3, half)), 0);   // 0.5 -> 0
  EXPECT_EQ(tracerow(-1, half, tracescale(3, half)), 2);  // 1.5 -> 2
}
