// The origin meter's blocks analysed on its thread while the frames keep
// coming, in pieces of every size (so that the ring of blocks fills and the
// pass waits, or the thread sleeps between blocks), give the sums and the
// answer of the blocks analysed in the pass, to the bit. And the OR of the
// samples that tells the bits used reads every sample and nothing beyond,
// on every level.
#include "analysis/origin/origin.h"
#include "analysis/origin/originkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// 20 s of stereo: silence, loud noise and tones whose treble comes and goes
// block by block (the switching the meter judges between neighbours), a
// silent stretch in the middle, quiet noise at the end.
std::vector<unsigned char> music() {
  constexpr int32_t rate = 44100, frames = 20 * rate;
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<unsigned char> bytes(4 * static_cast<std::size_t>(frames));
  double hiss = 0;
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t block = i / 2048;
    double v = 0;
    if (block >= 5 && (block < 150 || block >= 180)) {
      hiss = 0.3 * hiss + noise(random);
      const double treble = block % 7 < 3 ? 2000.0 : 0.0;
      const double level = block < 300 ? 1.0 : 0.002;
      v = level * (9000.0 * std::sin(0.05 * i) + 3000.0 * noise(random) + treble * std::sin(2.6 * i) + 50.0 * hiss);
    }
    const auto l = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    const auto r = static_cast<int16_t>(std::lround(std::clamp(0.8 * v, -32768.0, 32767.0)));
    unsigned char* p = bytes.data() + 4 * static_cast<std::size_t>(i);
    p[0] = static_cast<unsigned char>(l & 0xFF), p[1] = static_cast<unsigned char>((l >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>(r & 0xFF), p[3] = static_cast<unsigned char>((r >> 8) & 0xFF);
  }
  return bytes;
}

void expectsame(const TOriginSums& a, const TOriginSums& b) {
  EXPECT_EQ(a.loudsum, b.loudsum);
  EXPECT_EQ(a.anysum, b.anysum);
  EXPECT_EQ(a.cutoffs, b.cutoffs);
  EXPECT_EQ(a.bandmin, b.bandmin);
  EXPECT_EQ(a.bandloud, b.bandloud);
  EXPECT_EQ(a.loudblocks, b.loudblocks);
  EXPECT_EQ(a.soundblocks, b.soundblocks);
  EXPECT_EQ(a.topon, b.topon);
  EXPECT_EQ(a.topoff, b.topoff);
  EXPECT_EQ(a.abrupt, b.abrupt);
  EXPECT_EQ(a.pairs, b.pairs);
  EXPECT_EQ(a.topjudgedblocks, b.topjudgedblocks);
  EXPECT_EQ(a.topfull, b.topfull);
  EXPECT_EQ(a.excerpts, b.excerpts);
}

TEST(OriginMeter, BlocksAnalysedOnItsThreadGiveTheSumsOfThePass) {
  const std::vector<unsigned char> bytes = music();
  const int64_t frames = static_cast<int64_t>(bytes.size() / 4);
  TOriginMeter inpass(44100, 16, frames, false);
  inpass.add(bytes.data(), static_cast<std::size_t>(frames));
  const TOriginSums& reference = inpass.sums();
  const TOrigin answer = inpass.finish(0);
  ASSERT_GT(reference.soundblocks, 64);
  ASSERT_GT(reference.loudblocks, 32);
  ASSERT_GT(reference.pairs, 0);
  // Pieces: everything at once, a few frames at a time, sizes at random.
  for (int32_t piece : {0, 7, -1}) {
    SCOPED_TRACE(piece);
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> size(1, 5000);
    TOriginMeter ahead(44100, 16, frames);
    for (int64_t at = 0; at < frames;) {
      const int64_t take = std::min(frames - at, piece == 0 ? frames : piece > 0 ? piece : size(random));
      ahead.add(bytes.data() + 4 * at, static_cast<std::size_t>(take));
      at += take;
    }
    expectsame(ahead.sums(), reference);
    const TOrigin got = ahead.finish(0);
    EXPECT_EQ(got.origin, answer.origin);
    EXPECT_EQ(got.bandwidthhz, answer.bandwidthhz);
    EXPECT_EQ(got.codec, answer.codec);
    EXPECT_EQ(got.evidence, answer.evidence);
  }
  // A pass given up half-way leaves a meter that ends cleanly.
  TOriginMeter dropped(44100, 16, frames);
  dropped.add(bytes.data(), static_cast<std::size_t>(frames / 2));
}

// One value set among zeros at every position of every length (the vector
// bodies and the tails), behind every start, with set bits just past the
// end: the OR is that value alone.
TEST(OriginKernels, TheOrOfTheSamplesReadsEachOneAndNoneBeyond) {
  for (TSimdLevel level : supportedlevels()) {
    SCOPED_TRACE(levelname(level));
    const TOrValues orvalues = ::orvalues(level);
    std::vector<unsigned char> bytes(2 * 200 + 8);
    for (std::size_t start : {0, 1, 2, 3})
      for (std::size_t n = 0; n <= 180; ++n) {
        std::fill(bytes.begin(), bytes.end(), 0);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start + 2 * n), bytes.end(), 0xFF);
        EXPECT_EQ(orvalues(bytes.data() + start, n), 0) << start << ", " << n;
        for (std::size_t at = 0; at < n; ++at) {
          const uint16_t value = static_cast<uint16_t>(1u << (at % 16) | 0x0100u * (at % 3));
          unsigned char* p = bytes.data() + start + 2 * at;
          p[0] = static_cast<unsigned char>(value & 0xFF), p[1] = static_cast<unsigned char>(value >> 8);
          ASSERT_EQ(orvalues(bytes.data() + start, n), value) << start << ", " << n << ", at " << at;
          p[0] = p[1] = 0;
        }
      }
  }
}

} // namespace
