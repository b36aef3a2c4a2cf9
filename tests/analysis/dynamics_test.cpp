// The dynamic range value against a plain rewrite of the meter's procedure
// and against values worked out by hand; the limiting shape on generated
// masters, untouched and squashed.
#include "analysis/dynamics/drmeter.h"
#include "analysis/dynamics/limiting.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using Frame = std::pair<int16_t, int16_t>;
using Frames = std::vector<Frame>;

std::vector<unsigned char> bytes(const Frames& frames) {
  std::vector<unsigned char> out;
  for (const auto& [l, r] : frames)
    for (int16_t v : {l, r}) {
      out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF));
      out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
    }
  return out;
}

// The procedure as its users describe it, written out plainly: per channel,
// blocks of `block` frames (the last shorter one too), peak and
// sqrt(2 x mean square) per block, the top fifth by RMS (at least one) as a
// quadratic mean, the second-largest peak over it in dB; the channels'
// mean.
double oracle(const Frames& frames, std::size_t block) {
  double sum = 0;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> rms, peaks;
    for (std::size_t start = 0; start < frames.size(); start += block) {
      const std::size_t end = std::min(frames.size(), start + block);
      double squares = 0, peak = 0;
      for (std::size_t i = start; i < end; ++i) {
        const double x = (c == 0 ? frames[i].first : frames[i].second) / 32768.0;
        squares += x * x;
        peak = std::max(peak, std::fabs(x));
      }
      rms.push_back(std::sqrt(2 * squares / static_cast<double>(end - start)));
      peaks.push_back(peak);
    }
    std::sort(rms.rbegin(), rms.rend());
    std::sort(peaks.rbegin(), peaks.rend());
    const std::size_t n = std::max<std::size_t>(1, rms.size() / 5);
    double top = 0;
    for (std::size_t i = 0; i < n; ++i)
      top += rms[i] * rms[i];
    sum += 20 * std::log10((peaks.size() > 1 ? peaks[1] : peaks[0]) / std::sqrt(top / static_cast<double>(n)));
  }
  return sum / 2;
}

Frames sine(std::size_t n, double amplitude, double hz = 441, int rate = 44100) {
  Frames f;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<int16_t>(std::lrint(amplitude * 32768 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    f.push_back({v, v});
  }
  return f;
}

// Through the counting's notes, as the scanner feeds it, in one piece and in
// pieces of odd sizes (a stretch's and a block's edges fall inside a piece,
// as a decoder's frames do): the two must agree to the bit, the stretches'
// extremes included.
TDynamicRange measure(const Frames& frames, int rate = 44100) {
  TDrMeter whole(rate), pieces(rate);
  TFrameNotes wholenotes(&whole), piecenotes(&pieces);
  const std::vector<unsigned char> b = bytes(frames);
  wholenotes.add(b.data(), frames.size());
  for (std::size_t at = 0, piece = 1; at < frames.size(); at += piece, piece = piece * 7 % 100003 + 1) {
    const std::size_t n = std::min(piece, frames.size() - at);
    piecenotes.add(b.data() + 4 * at, n);
  }
  wholenotes.finish();
  piecenotes.finish();
  const TDynamicRange direct = whole.finish(), fromnotes = pieces.finish();
  EXPECT_EQ(direct.dr, fromnotes.dr);
  EXPECT_EQ(direct.exact, fromnotes.exact);
  EXPECT_EQ(direct.peakdbfs, fromnotes.peakdbfs);
  EXPECT_EQ(direct.rmsdbfs, fromnotes.rmsdbfs);
  EXPECT_EQ(direct.blocks, fromnotes.blocks);
  EXPECT_TRUE(whole.stretchpeaks() == pieces.stretchpeaks());
  return direct;
}

TEST(DynamicRange, TheMetersBlocks) {
  EXPECT_EQ(TDrMeter::blockframes(44100), 132480);
  EXPECT_EQ(TDrMeter::blockframes(48000), 144000);
}

TEST(DynamicRange, KnownValuesAndThePlainProcedure) {
  const std::size_t block = 132480;
  Frames burst = sine(30 * 44100, 0.25);
  // One second at full level inside the fourth block: its peak is the
  // highest, so the second-highest (0.25) counts, and its RMS is one of the
  // top fifth: sqrt((0.375 + 0.0625) / 2) over 0.25 is -5.44 dB.
  for (std::size_t i = 3 * block + 1000; i < 3 * block + 1000 + 44100; ++i)
    burst[i] = {static_cast<int16_t>(burst[i].first * 4 - (burst[i].first > 0)),
                static_cast<int16_t>(burst[i].second * 4 - (burst[i].second > 0))};
  Frames square;
  for (int i = 0; i < 20 * 44100; ++i)
    square.push_back(i / 50 % 2 ? Frame{32767, -32767} : Frame{-32767, 32767});
  // Block peaks that fall and rise: the second-highest (0.7) comes last,
  // after the highest and after lower ones; the loudest fifth is the first
  // block alone. 20 log10(0.7 / 0.9) is -2.18 dB.
  Frames uneven;
  for (double amplitude : {0.9, 0.3, 0.5, 0.2, 0.7}) {
    const Frames b = sine(block, amplitude);
    uneven.insert(uneven.end(), b.begin(), b.end());
  }
  struct Case {
    const char* what;
    Frames frames;
    int dr;
  };
  const std::vector<Case> cases = {
      {"a steady sine: peak and RMS agree", sine(20 * 44100, 0.5), 0},
      {"a full-scale square wave", square, -3},
      {"a sine with one loud burst", burst, -5},
      {"shorter than three blocks: one block is the top fifth", sine(4 * 44100, 0.5), 0},
      {"block peaks in no order", uneven, -2},
  };
  for (const Case& c : cases) {
    const TDynamicRange r = measure(c.frames);
    ASSERT_TRUE(r.dr) << c.what;
    EXPECT_EQ(*r.dr, c.dr) << c.what << " " << *r.exact;
    EXPECT_NEAR(*r.exact, oracle(c.frames, block), 1e-9) << c.what;
  }
  // Peak and RMS columns: the square wave's block peak is 32767/32768, its
  // RMS sqrt(2) of that.
  const TDynamicRange sq = measure(square);
  EXPECT_NEAR(*sq.peakdbfs, 20 * std::log10(32767 / 32768.0), 1e-9);
  EXPECT_NEAR(*sq.rmsdbfs, 20 * std::log10(std::sqrt(2.0) * 32767 / 32768.0), 1e-9);
  EXPECT_EQ(sq.blocks, 7);  // 882000 frames: six whole blocks and a short one
}

// Each stretch's largest and smallest sample of each channel, by magnitude:
// -32768 is the loudest, the last short stretch counts, nothing is counted
// twice.
TEST(DynamicRange, TheStretchPeaksCountEachStretchsExtremesByMagnitude) {
  Frames f(stretchframes + 10, {0, 0});
  f[3] = {1000, 5};
  f[700] = {-32768, -7};
  f[stretchframes + 4] = {-3, 32767};
  TDrMeter meter(44100);
  TFrameNotes notes(&meter);
  const std::vector<unsigned char> b = bytes(f);
  notes.add(b.data(), f.size());
  notes.finish();
  std::vector<uint32_t> expected(TDrMeter::peakslots, 0);
  for (int32_t magnitude : {1000, 32768, 5, 7,  // the first stretch: left, right
                            0, 3, 32767, 0})    // the second: left, right
    ++expected[static_cast<std::size_t>(magnitude)];
  EXPECT_TRUE(meter.stretchpeaks() == expected);
}

TEST(DynamicRange, RoundsToTheNearestTiesToEven) {
  const std::vector<std::pair<double, int>> cases = {{8.5, 8}, {9.5, 10}, {8.49, 8}, {8.51, 9}, {-2.5, -2}, {0.5, 0}};
  for (const auto& [exact, dr] : cases)
    EXPECT_EQ(TDrMeter::rounded(exact), dr) << exact;
}

TEST(DynamicRange, SilenceHasNone) {
  const TDynamicRange r = measure(Frames(100000, {0, 0}));
  EXPECT_FALSE(r.dr);
  EXPECT_FALSE(r.peakdbfs);
  EXPECT_FALSE(TDrMeter(44100).finish().dr);
}

// ---- Limiting -------------------------------------------------------------------

// Music-like, with the crest factor of a pop mix (RMS some 13 dB under
// the peak): chords of three notes with overtones held and struck again every
// half second, a kick drum on every beat, a little noise. Values in
// full-scale units, before any normalising.
std::vector<double> music(std::size_t n, unsigned seed) {
  std::vector<double> x(n, 0.0);
  uint32_t state = seed;
  auto random = [&] { return (state = state * 1664525u + 1013904223u) / 4294967296.0; };
  const std::size_t beat = 22050;
  for (std::size_t start = 0; start < n; start += beat) {
    for (int note = 0; note < 3; ++note) {
      const double f = 110 * std::pow(2.0, std::floor(random() * 24) / 12), a = 0.3 + 0.4 * random();
      for (std::size_t i = start; i < std::min(n, start + 2 * beat); ++i) {
        const double t = static_cast<double>(i - start);
        const double env = a * std::exp(-t / 30000) * std::min(1.0, t / 200);
        x[i] += env * (std::sin(2 * M_PI * f * t / 44100) + 0.5 * std::sin(4 * M_PI * f * t / 44100 + 1) +
                       0.3 * std::sin(6 * M_PI * f * t / 44100 + 2));
      }
    }
    const double kick = 0.8 + 0.6 * random();
    for (std::size_t i = start; i < std::min(n, start + 6000); ++i) {
      const double t = static_cast<double>(i - start);
      x[i] += kick * std::exp(-t / 1500) * std::sin(2 * M_PI * (50 + 80 * std::exp(-t / 800)) * t / 44100);
    }
  }
  for (double& v : x)
    v += 0.05 * (random() - 0.5);
  return x;
}

std::vector<double> normalised(std::vector<double> x, double peakdb) {
  double peak = 0;
  for (double v : x)
    peak = std::max(peak, std::fabs(v));
  const double gain = std::pow(10.0, peakdb / 20) / peak;
  for (double& v : x)
    v *= gain;
  return x;
}

std::vector<double> gained(std::vector<double> x, double db) {
  for (double& v : x)
    v *= std::pow(10.0, db / 20);
  return x;
}

// A feed-forward compressor on the signal's envelope: 3:1 above -20 dBFS,
// 10 ms attack, 200 ms release; moderate, as mastering does it.
std::vector<double> compressed(std::vector<double> x) {
  double env = 0;
  const double attack = std::exp(-1.0 / 441), release = std::exp(-1.0 / 8820);
  for (double& v : x) {
    const double a = std::fabs(v);
    env = a > env ? attack * env + (1 - attack) * a : release * env + (1 - release) * a;
    const double db = 20 * std::log10(std::max(env, 1e-9));
    if (db > -20)
      v *= std::pow(10.0, (-(db + 20) * (1 - 1.0 / 3)) / 20);
  }
  return x;
}

TLimiting limitingof(const std::vector<double>& x) {
  auto left = std::make_unique<THistogram>(), right = std::make_unique<THistogram>();
  left->fill(0);
  right->fill(0);
  std::string frames;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const long v = std::clamp(std::lrint(x[i] * 32768), -32768L, 32767L);
    // The right channel a little different: the left delayed by a frame.
    const long w = i > 0 ? std::clamp(std::lrint(x[i - 1] * 32768), -32768L, 32767L) : 0;
    ++(*left)[static_cast<std::size_t>(v + 32768)];
    ++(*right)[static_cast<std::size_t>(w + 32768)];
    for (long s : {v, w}) {
      frames += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
      frames += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
  }
  TDrMeter meter(44100);
  TFrameNotes notes(&meter);
  notes.add(reinterpret_cast<const unsigned char*>(frames.data()), x.size());
  notes.finish();
  return limiting(*left, *right, TClippingLevels{}, meter.stretchpeaks());
}

// FFmpeg's look-ahead limiter on the material, read back as values.
std::vector<double> alimited(const std::vector<double>& x, const TempDir& dir) {
  const std::string raw = dir.file("in.raw"), out = dir.file("out.raw");
  std::string bytes;
  for (double v : x) {
    const auto s = static_cast<int16_t>(std::clamp(std::lrint(v * 32768), -32768L, 32767L));
    bytes += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    bytes += static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
  writeFile(raw, bytes);
  const std::string command = "ffmpeg -v error -y -f s16le -ar 44100 -ac 1 -i '" + raw +
                              "' -af volume=8dB,alimiter=limit=0.891:level=false -f s16le '" + out + "'";
  if (std::system(command.c_str()) != 0)
    return {};
  const std::string back = readFile(out);
  std::vector<double> y;
  for (std::size_t i = 0; i + 1 < back.size(); i += 2)
    y.push_back(static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(back[i]) |
                                                           static_cast<unsigned char>(back[i + 1]) << 8)) /
                32768.0);
  return y;
}

TEST(Limiting, SquashedMastersAndUntouchedOnes) {
  TempDir dir;
  const std::vector<double> untouched = normalised(music(30 * 44100, 7), -1);
  auto shaped = [&](double db, const std::function<double(double)>& curve) {
    std::vector<double> y = gained(untouched, db);
    for (double& v : y)
      v = curve(v);
    return normalised(y, -0.3);
  };
  auto cubic = [](double v) {
    const double c = std::clamp(v, -1.0, 1.0);
    return c - c * c * c / 3;
  };
  struct Case {
    const char* what;
    std::vector<double> x;
    bool limited;
  };
  std::vector<Case> cases = {
      {"untouched", untouched, false},
      {"untouched, another piece", normalised(music(30 * 44100, 99), -0.1), false},
      {"quiet", gained(untouched, -30), false},
      {"compressed moderately", normalised(compressed(untouched), -1), false},
      {"tanh soft clipper at +6 dB", shaped(6, [](double v) { return std::tanh(v); }), true},
      {"tanh soft clipper at +12 dB", shaped(12, [](double v) { return std::tanh(v); }), true},
      {"cubic soft clipper at +6 dB", shaped(6, cubic), true},
      {"tanh soft clipper at +2 dB", shaped(2, [](double v) { return std::tanh(v); }), true},
      {"cubic soft clipper at +2 dB", shaped(2, cubic), true},
  };
  const std::vector<double> limited = alimited(untouched, dir);
  if (!limited.empty())
    cases.push_back({"look-ahead limiter, +8 dB into -1 dB", limited, true});
  for (const Case& c : cases) {
    const TLimiting l = limitingof(c.x);
    ASSERT_TRUE(l.score) << c.what;
    std::printf("%-40s score %.3f\n", c.what, *l.score);
    EXPECT_EQ(l.limited, c.limited) << c.what << ": score " << *l.score;
  }
  // A steady tone: every moment peaks alike, as under a limiter, and it
  // reads limited; unless its cycles are copies of one another (441 Hz
  // repeats every 100 samples), which say nothing: no score.
  auto tone = [](double hz) {
    std::vector<double> x(4 * 44100);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = 0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 44100);
    return x;
  };
  EXPECT_TRUE(limitingof(tone(439.3)).limited);
  EXPECT_FALSE(limitingof(tone(441)).score);
  // Identical drum hits at one velocity, peak -3 dBFS: the same numbers
  // every bar crowd under the peak, but they are no ceiling.
  std::vector<double> hit(6000), groove(30 * 44100, 0.0);
  for (std::size_t i = 0; i < hit.size(); ++i)
    hit[i] = std::exp(-static_cast<double>(i) / 900) * std::sin(2 * 3.14159265358979 * 60 * i / 44100 * (1 + 2000.0 / (i + 500)));
  for (std::size_t at = 0; at + hit.size() < groove.size(); at += 11025)
    for (std::size_t i = 0; i < hit.size(); ++i)
      groove[at + i] += hit[i];
  const TLimiting hits = limitingof(normalised(groove, -3));
  EXPECT_FALSE(hits.limited) << (hits.score ? *hits.score : -1);
  // Too little that is loud, or too little at all: no answer. Two
  // seconds of the squashed master would read limited, an excerpt of the
  // untouched one too (a few notes crowd under their peak like a tone).
  EXPECT_FALSE(limitingof(std::vector<double>(1000, 0.5)).score);
  const std::vector<double> squashed = shaped(12, [](double v) { return std::tanh(v); });
  EXPECT_FALSE(limitingof({squashed.begin(), squashed.begin() + 2 * 44100}).score);
  EXPECT_FALSE(limitingof({untouched.begin(), untouched.begin() + 44100 / 5}).score);
}

} // namespace
