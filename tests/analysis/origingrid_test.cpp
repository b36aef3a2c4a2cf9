// The transform-grid search on signals built here the way a decoder builds
// them: the overlap-add of inverse MDCTs of sparse coefficients, written
// out as the textbook sum, rounded to 16 bits. The search must find the
// grid's offset and the codec whose window made it, and find nothing in
// noise or in a sine; the DCT-IV under it is checked against the textbook
// sum in long double.
#include "analysis/origin/origingrid.h"
#include "analysis/origin/origingridkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr long double pi = 3.141592653589793238462643383279502884L;

TEST(DctIV, MatchesTheTextbookSum) {
  for (int32_t n : {4, 8, 12, 96, 576, 1024}) {
    SCOPED_TRACE(n);
    TDctIV dct(n);
    std::mt19937 random(n);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> in(n), out(n);
    for (double& v : in)
      v = uniform(random);
    dct.transform(in.data(), out.data());
    for (int32_t k = 0; k < n; ++k) {
      long double sum = 0;
      for (int32_t j = 0; j < n; ++j)
        sum += in[j] * std::cos(pi / n * (j + 0.5L) * (k + 0.5L));
      EXPECT_NEAR(out[k], static_cast<double>(sum), 1e-12 * n) << k;
    }
  }
}

TEST(DctIV, RefusesLengthsItCannotSplit) {
  EXPECT_THROW(TDctIV(10), std::invalid_argument);
  EXPECT_THROW(TDctIV(7), std::invalid_argument);
}

// The grid search's kernels against the one-frame DCT-IV under the folding
// written out: on every level, with lanes from neighbouring offsets (the
// first look) and from anywhere (the confirmation), the same bits in every
// line and the same count of lines below the threshold.
TEST(GridKernels, GiveTheBitsOfTheOneFrameTransformOnEveryLevel) {
  for (int32_t n : {576, 1024}) {
    SCOPED_TRACE(n);
    const int32_t h = n / 2;
    TDctIV dct(n);
    std::vector<double> window(2 * n);
    for (int32_t i = 0; i < 2 * n; ++i)
      window[i] = std::sin(static_cast<double>(pi) * (i + 0.5) / (2 * n));
    // Loud low tones over a faint noise, rounded to whole numbers: the
    // high lines hold the noise alone, many of them near the threshold.
    std::mt19937 random(n);
    std::uniform_int_distribution<int32_t> small(-4, 4);
    std::vector<float> signal(8 * n);
    for (std::size_t i = 0; i < signal.size(); ++i)
      signal[i] = static_cast<float>(std::nearbyint(6000.0 * std::sin(0.031 * i) + 2000.0 * std::sin(0.0071 * i)) +
                                     small(random));
    const double threshold = 4.0 * std::sqrt(n / 12.0);
    for (TSimdLevel level : supportedlevels()) {
      SCOPED_TRACE(levelname(level));
      const TGridKernels& k = gridkernels(level);
      const int32_t lanes = k.lanes;
      std::vector<double> work(2 * static_cast<std::size_t>(n) * lanes), lines(static_cast<std::size_t>(n) * lanes);
      std::vector<int64_t> zeros(lanes);
      for (bool neighbours : {true, false}) {
        SCOPED_TRACE(neighbours ? "neighbouring offsets" : "offsets from anywhere");
        std::vector<const float*> x(lanes);
        for (int32_t l = 0; l < lanes; ++l)
          x[l] = signal.data() + (neighbours ? 5 + l : 37 * l * l + 3 * l);
        // The lines counted end short of the top, as under shaped dither.
        const int32_t to = n * 9 / 16;
        k.sparse(dct.plan(), window.data(), x.data(), threshold, n / 4, to, work.data(), zeros.data(), lines.data());
        for (int32_t l = 0; l < lanes; ++l) {
          std::vector<double> folded(n), out(n);
          const float* s = x[l];
          for (int32_t j = 0; j < h; ++j) {
            folded[j] = -window[3 * h - 1 - j] * s[3 * h - 1 - j] - window[3 * h + j] * s[3 * h + j];
            folded[h + j] = window[j] * s[j] - window[n - 1 - j] * s[n - 1 - j];
          }
          dct.transform(folded.data(), out.data());
          int64_t below = 0;
          for (int32_t line = 0; line < n; ++line) {
            const double got = lines[static_cast<std::size_t>(line) * lanes + l];
            EXPECT_EQ(std::memcmp(&got, &out[line], sizeof got), 0) << "lane " << l << ", line " << line << ": "
                                                                     << got << " against " << out[line];
            below += line >= n / 4 && line < to && std::fabs(out[line]) < threshold;
          }
          EXPECT_EQ(zeros[l], below) << "lane " << l;
          EXPECT_GT(below, 0) << "lane " << l;
        }
      }
    }
  }
}

// AAC's long window and Vorbis's, as the codecs define them; "between":
// the power halfway between the two (still a window the transform inverts).
std::vector<double> window(const std::string& codec, int32_t lines) {
  const int32_t length = 2 * lines;
  std::vector<double> w(length);
  if (codec == "between") {
    const std::vector<double> a = window("aac", lines), v = window("vorbis", lines);
    for (int32_t n = 0; n < length; ++n)
      w[n] = std::sqrt((a[n] * a[n] + v[n] * v[n]) / 2);
  } else if (codec == "vorbis") {
    for (int32_t n = 0; n < length; ++n) {
      const double s = std::sin(static_cast<double>(pi) * (n + 0.5) / length);
      w[n] = std::sin(static_cast<double>(pi) / 2 * s * s);
    }
  } else if (codec == "mp3") {
    for (int32_t n = 0; n < length; ++n)
      w[n] = std::sin(static_cast<double>(pi) * (n + 0.5) / length);
  } else {
    // Kaiser-Bessel-derived, alpha 4.
    std::vector<double> kaiser(lines + 1), cumulative(lines + 2, 0.0);
    for (int32_t n = 0; n <= lines; ++n) {
      const double r = 2.0 * n / lines - 1.0, x = static_cast<double>(pi) * 4.0 * std::sqrt(1.0 - r * r);
      double sum = 1, term = 1;
      for (int i = 1; i < 60; ++i)
        term *= x / (2.0 * i), sum += term * term;
      kaiser[n] = sum;
      cumulative[n + 1] = cumulative[n] + kaiser[n];
    }
    for (int32_t n = 0; n < lines; ++n)
      w[n] = w[length - 1 - n] = std::sqrt(cumulative[n + 1] / cumulative[lines + 1]);
  }
  return w;
}

// A decoded stream: frames every `lines` samples from `offset` on, each the
// windowed inverse MDCT of coefficients that are zero above a quarter of
// the band with probability `zeros`, and loud below. L + R as the meter
// mixes it: twice one channel, each channel rounded to 16 bits.
std::vector<float> decoded(const std::string& codec, int32_t lines, int32_t offset, int64_t length, double zeros,
                           unsigned seed) {
  const std::vector<double> w = window(codec, lines);
  std::vector<double> out(length + 2 * lines, 0.0);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(lines), cosine(2 * static_cast<std::size_t>(lines) * lines);
  for (int32_t n = 0; n < 2 * lines; ++n)
    for (int32_t k = 0; k < lines; ++k)
      cosine[static_cast<std::size_t>(n) * lines + k] =
          static_cast<double>(std::cos(pi / lines * (n + 0.5L + lines / 2.0L) * (k + 0.5L)));
  for (int64_t start = offset - 2 * lines; start < length; start += lines) {
    for (int32_t k = 0; k < lines; ++k)
      x[k] = (k >= lines / 4 && uniform(random) < zeros) ? 0.0 : normal(random) * (k < lines / 4 ? 60000.0 : 15000.0);
    for (int32_t n = 0; n < 2 * lines; ++n) {
      const int64_t at = start + n;
      if (at < 0 || at >= length)
        continue;
      const double* c = cosine.data() + static_cast<std::size_t>(n) * lines;
      double sum = 0;
      for (int32_t k = 0; k < lines; ++k)
        sum += x[k] * c[k];
      out[at] += w[n] * sum * 2.0 / lines;
    }
  }
  std::vector<float> mono(length);
  for (int64_t i = 0; i < length; ++i)
    mono[i] = 2.0f * static_cast<float>(std::nearbyint(std::clamp(out[i], -32768.0, 32767.0)));
  return mono;
}

// Excerpts taken where the meter would take them: 4, 8, 16 ... blocks of
// 2048 frames in.
void feed(TCodecGrid& grid, const std::vector<float>& mono) {
  for (int64_t block = 4; (block + 3) * 2048 <= static_cast<int64_t>(mono.size()); block *= 2)
    grid.addexcerpt(mono.data() + block * 2048, block * 2048);
}

struct TGridCase {
  const char* name;
  std::string codec;  // the window that built the stream, or "noise", "sine"
  int32_t lines, offset;
  std::string found;  // the codec the search names, "" for no grid, "unnamed" for a grid of no codec's window
  int32_t foundoffset;
};

TEST(CodecGrid, FindsTheGridThatBuiltTheStream) {
  const std::vector<TGridCase> cases = {
      {"aac at 0", "aac", 1024, 0, "aac", 0},
      {"aac at 64", "aac", 1024, 64, "aac", 64},
      {"aac at an odd offset", "aac", 1024, 701, "aac", 701},
      {"vorbis long blocks", "vorbis", 1024, 320, "vorbis", 0},
      {"mp3-like sine-window granules", "mp3", 576, 317, "mp3", 317},
      // A 1024-line grid whose window AAC's and Vorbis's fit alike: a
      // codec's grid, but no name.
      {"1024 lines, a window between AAC's and Vorbis's", "between", 1024, 320, "unnamed", 320},
      {"noise", "noise", 0, 0, "", 0},
      {"sine", "sine", 0, 0, "", 0},
  };
  constexpr int64_t length = 140000;  // 3.2 s at 44.1 kHz: five excerpts
  for (const TGridCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> mono(length);
    if (c.codec == "noise") {
      std::mt19937 random(7);
      std::normal_distribution<double> normal(0.0, 3000.0);
      for (float& v : mono)
        v = 2.0f * static_cast<float>(std::nearbyint(normal(random)));
    } else if (c.codec == "sine") {
      for (int64_t i = 0; i < length; ++i)
        mono[i] = 2.0f * static_cast<float>(std::nearbyint(8000.0 * std::sin(2 * 3.14159265358979 * 1000.0 * i / 44100)));
    } else {
      mono = decoded(c.codec, c.lines, c.offset, length, 0.6, 11);
    }
    TCodecGrid grid;
    feed(grid, mono);
    ASSERT_GE(grid.excerpts(), 4u);
    std::optional<TGridEvidence> found = grid.search();
    if (!found && c.codec != "noise" && c.codec != "sine")
      found = grid.searchvorbis();
    if (c.found.empty()) {
      EXPECT_FALSE(found) << codectext(found->codec) << " at " << found->offset << ", contrast " << found->contrast;
      EXPECT_FALSE(grid.searchvorbis());
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->named, c.found != "unnamed") << codectext(found->codec);
      if (found->named) {
        EXPECT_EQ(codectext(found->codec), c.found);
      }
      EXPECT_EQ(found->offset, c.foundoffset);
      EXPECT_GE(found->contrast, 3.0);
    }
  }
}

// The first look taken on the grid's thread while excerpts keep coming,
// more of them than are kept (so that some are dropped while still handed
// over), leaves every figure of a search as the look a search takes itself.
// And a grid dropped with work still handed over ends cleanly.
TEST(CodecGrid, FirstLookOnItsThreadChangesNoFigure) {
  constexpr int64_t length = 140000;
  std::vector<float> noise(length);
  std::mt19937 random(3);
  std::normal_distribution<double> normal(0.0, 3000.0);
  for (float& v : noise)
    v = 2.0f * static_cast<float>(std::nearbyint(normal(random)));
  const std::vector<std::pair<const char*, std::vector<float>>> signals = {
      {"aac", decoded("aac", 1024, 701, length, 0.6, 5)},
      {"vorbis", decoded("vorbis", 1024, 320, length, 0.6, 6)},
      {"mp3", decoded("mp3", 576, 317, length, 0.6, 7)},
      {"noise", noise},
  };
  const auto same = [](const std::optional<TGridEvidence>& a, const std::optional<TGridEvidence>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(a->codec, b->codec);
      EXPECT_EQ(a->named, b->named);
      EXPECT_EQ(a->offset, b->offset);
      EXPECT_EQ(a->contrast, b->contrast);
      EXPECT_EQ(a->excerpts, b->excerpts);
    }
  };
  for (const auto& [name, mono] : signals) {
    SCOPED_TRACE(name);
    TCodecGrid lazy, ahead;
    for (int64_t block = 4; (block + 3) * 2048 <= length; block += 3) {
      lazy.addexcerpt(mono.data() + block * 2048, block * 2048);
      ahead.addexcerpt(mono.data() + block * 2048, block * 2048, true);
    }
    ASSERT_EQ(ahead.excerpts(), TCodecGrid::maxexcerpts);
    same(ahead.search(), lazy.search());
    same(ahead.searchvorbis(), lazy.searchvorbis());
    EXPECT_EQ(ahead.firstlook(), lazy.firstlook());
    EXPECT_GT(ahead.firstlook(), 0.0);
    for (TCodec codec : {TCodec::aac, TCodec::mp3})
      EXPECT_EQ(ahead.profile(codec), lazy.profile(codec));
    TCodecGrid dropped;
    for (int64_t block = 4; (block + 3) * 2048 <= length; block += 3)
      dropped.addexcerpt(mono.data() + block * 2048, block * 2048, true);
  }
}

} // namespace
