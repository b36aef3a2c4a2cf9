// The flat-top runs read off the counting against the runs pass that reads
// every frame after the silence (longestclippingrun), on hand-made and
// random files, at levels of every kind; the scan kernels on every level
// against the pairs read literally; and the floor under every level.
#include "analysis/counting/clippingrun.h"
#include "analysis/dynamics/drmeter.h"
#include "analysis/counting/framenotes.h"
#include "analysis/counting/flattops.h"
#include "analysis/counting/histogram.h"
#include "audio/wavfile.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int32_t slot(int value) { return value + 32768; }

const unsigned char* bytesof(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The runs pass over the file from the end of the left channel's silence,
// and the flat tops fed the whole stream in pieces of odd sizes.
void expectsameruns(const std::vector<Frame>& f, const TClippingLevels& levels, const std::string& what) {
  SCOPED_TRACE(what);
  TempDir dir;
  const std::string name = dir.file("tops.wav");
  writeFile(name, cdWavFrames(f));
  std::size_t silent = 0;
  while (silent < f.size() && f[silent].first == 0)
    ++silent;
  bool anyclips = false;
  for (std::size_t i = silent; i < f.size(); ++i)
    anyclips = anyclips || levels.clips(f[i].first) || levels.clips(f[i].second);
  TNoProgress none;
  TWavFile file(name);
  const int64_t want = longestclippingrun(file, static_cast<int64_t>(silent), levels, none);

  // Fed directly, and as the analysis feeds them: through the notes, which
  // pass over the stretches within the floor, with and without the DR
  // meter's sums (which take whole stretches another way).
  const std::string bytes = frames(f);
  TFlatTops tops, noted, withsums;
  TDrMeter meter(44100);
  TFrameNotes notes(nullptr, &noted), notessums(&meter, &withsums);
  for (std::size_t at = 0, piece = 1; at < f.size(); at += piece, piece = piece * 3 % 4099 + 1) {
    const std::size_t n = std::min(piece, f.size() - at);
    tops.add(bytesof(bytes) + 4 * at, n);
    notes.add(bytesof(bytes) + 4 * at, n);
    notessums.add(bytesof(bytes) + 4 * at, n);
  }
  for (TFrameNotes* n : {&notes, &notessums})
    n->finish();
  for (TFlatTops* t : {&tops, &noted, &withsums})
    t->finish();
  EXPECT_EQ(tops.longest(levels, anyclips), want) << "fed directly";
  EXPECT_EQ(noted.longest(levels, anyclips), want) << "through the notes";
  EXPECT_EQ(withsums.longest(levels, anyclips), want) << "through the notes with sums";
}

} // namespace

TEST(FlatTops, NoLevelLiesInsideTheFloor) {
  // A spread of values with a pile-up planted at each position from well
  // inside the search's first bins to full scale: wherever a level is
  // found, it lies at or beyond the floor. Over a spread that reaches the
  // pile the piles far out are found; over one that stops at 8000, also
  // those just beyond the search's first bins.
  int found = 0, nearfloor = 0;
  for (bool narrow : {false, true})
    for (int pile = 12000; pile <= 32767; pile += 97) {
      THistogram left{}, right{};
      const int reach = narrow ? 8000 : pile;
      for (int v = -reach; v <= reach; ++v)
        left[slot(v)] = right[slot(v)] = 40000 - std::abs(v);
      left[slot(pile)] += 200000;
      right[slot(-pile)] += 200000;
      const TClippingLevels levels = findclippinglevels(left, right);
      if (levels.min != TClippingLevels::none) {
        EXPECT_LE(levels.lowerthreshold(), -levelfloor) << pile;
      }
      if (levels.max != TClippingLevels::none) {
        EXPECT_GE(levels.upperthreshold(), levelfloor) << pile;
      }
      found += levels.any();
      nearfloor += levels.any() && pile < levelfloor + 300;
    }
  EXPECT_GT(found, 20);  // the piles are found, so the bounds were tested
  EXPECT_GT(nearfloor, 0);
}

TEST(FlatTops, EveryScanGivesTheLiteralCount) {
  // The frames before the first group from `start` on that holds a sample
  // equal to the one before it in its channel and at least the floor from 0.
  auto literal = [](const std::vector<Frame>& f, std::size_t start) {
    std::size_t done = 0;
    for (; start + done + flattopgroup <= f.size(); done += flattopgroup)
      for (std::size_t k = start + done; k < start + done + flattopgroup; ++k)
        for (int c = 0; c < 2; ++c) {
          const int v = c ? f[k].second : f[k].first, u = c ? f[k - 1].second : f[k - 1].first;
          if (v == u && std::abs(v) >= levelfloor)
            return done;
        }
    return done;
  };
  // Pairs (frame k - 1, frame k) just inside and just at the floor, of the
  // lowest value, at a group's first frame (paired with the frame before
  // the scan's start) and at its last; none at all.
  struct Plant {
    std::size_t frame;
    int channel;
    int16_t v;
  };
  const Plant plants[] = {{1, 0, 20000},   {16, 1, 30000},  {17, 0, -16768}, {18, 1, 16768}, {40, 0, 16767},
                          {41, 1, -16767}, {64, 0, -32768}, {65, 1, 32767},  {150, 0, 0},    {0, 0, 0}};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-16000, 16000);  // never far out by chance
  for (const Plant& plant : plants) {
    std::vector<Frame> f(200);
    for (Frame& x : f)
      x = {static_cast<int16_t>(value(rng)), static_cast<int16_t>(value(rng))};
    if (plant.frame > 0)
      for (std::size_t k : {plant.frame - 1, plant.frame})
        (plant.channel ? f[k].second : f[k].first) = plant.v;
    const std::string bytes = frames(f);
    const std::size_t want = literal(f, 1);
    for (TSimdLevel level : supportedlevels())
      EXPECT_EQ(flattopscan(level)(bytesof(bytes) + 4, f.size() - 1), want)
          << levelname(level) << ", pair ending at frame " << plant.frame;
  }
}

TEST(FlatTops, TheLongestRunIsTheRunsPasses) {
  const TClippingLevels levels{slot(-30000), slot(29000)};
  struct Case {
    const char* what;
    std::vector<Frame> frames;
  };
  std::vector<Frame> silence = quietframes(3000, {});
  for (int i = 0; i < 1000; ++i)
    silence[i] = {0, i < 900 ? 31000 : 5};  // the right channel holds a flat top where the left is silent
  for (int i = 1000; i < 1004; ++i)
    silence[i] = {31000, 200};
  std::vector<Frame> across = quietframes(3000, {});
  for (int i = 0; i < 7; ++i)
    across[i] = {static_cast<int16_t>(i < 6 ? 300 : 0), 0};  // silence ends at frame 0; a run starts at once
  for (int i = 1500; i < 1540; ++i)
    across[i] = {-30000, i % 2 ? 29500 : 29501};
  std::vector<Frame> changing = quietframes(3000, {});
  for (int i = 100; i < 120; ++i)
    changing[i] = {static_cast<int16_t>(i < 110 ? 30000 : 31000), -32768};
  std::vector<Frame> atfloor = quietframes(3000, {});
  // In the third stretch: the pieces the cases are fed in hand the notes
  // that one whole.
  for (int i = 2500; i < 2507; ++i)
    atfloor[i] = {-16768, static_cast<int16_t>(i < 2505 ? 16768 : 100)};
  // The silence ends in a stretch within the floor (the third, handed to
  // the notes whole); the left is 0 again where the right holds a flat top.
  std::vector<Frame> shortsilence(5000, {0, 100});
  shortsilence[2400].first = 100;
  for (int i = 3000; i < 3031; ++i)
    shortsilence[i].second = 31000;
  const std::vector<Case> cases = {
      {"flat tops just at the floor", atfloor},
      {"a silence that ends where nothing reaches the floor", shortsilence},
      {"no clipping", quietframes(3000, {})},
      {"single clipping samples only", quietframes(3000, {{10, {31000, 0}}, {900, {0, -31000}}})},
      {"a flat top in the right channel during the left's silence is not taken", silence},
      {"runs of the lowest value, and values that change inside a flat top", changing},
      {"a long run, the other channel alternating", across},
      {"a tone clipped hard at both levels", clippedtone(20000, 40000, 29500, 0.05)},
  };
  for (const Case& c : cases) {
    expectsameruns(c.frames, levels, c.what);
    // The innermost levels the search can find (its first bins' inner
    // slots), asymmetric, one missing.
    expectsameruns(c.frames, TClippingLevels{16000, 49536}, std::string(c.what) + ", the innermost levels");
    expectsameruns(c.frames, TClippingLevels{TClippingLevels::none, slot(31000)},
                   std::string(c.what) + ", upper level only");
  }
}

TEST(FlatTops, AgreeWithTheRunsPassOnRandomFiles) {
  std::mt19937 rng(20240612);
  for (int round = 0; round < 60; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 20000)(rng);
    // Half the rounds quiet within the floor between the flat tops, so that
    // the notes pass over whole stretches.
    const int reach = round % 2 ? 16000 : 29999;
    std::uniform_int_distribution<int> quiet(-reach, reach), length(1, 30), pick(0, 999);
    const int16_t tops[] = {-32768, -30000, 29000, 31000, 32767};
    std::vector<Frame> f(static_cast<std::size_t>(n));
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n;) {
        int16_t v = static_cast<int16_t>(quiet(rng));
        int len = 1;
        if (pick(rng) < (round % 2 ? 1 : 30)) {  // a flat top now and then
          v = tops[pick(rng) % 5];
          len = length(rng);
        }
        for (int k = 0; k < len && i < n; ++k, ++i)
          (c ? f[static_cast<std::size_t>(i)].second : f[static_cast<std::size_t>(i)].first) = v;
      }
    const int silent = std::uniform_int_distribution<int>(0, n)(rng) * (round % 3 == 0);
    for (int i = 0; i < silent; ++i)
      f[static_cast<std::size_t>(i)].first = 0;
    expectsameruns(f, TClippingLevels{slot(-29990), slot(29000)}, "round " + std::to_string(round));
  }
}
