// --spectrogram through the program: the pictures land where they should,
// show the tone on its row and the clipping at its time, leave the rows as
// they are, and never replace or follow a file that is not ours.
#include "cli/htmlreport.h"
#include "cli/htmlreportscript.h"
#include "cli/packingpool.h"
#include "cli/reportspectrogram.h"
#include "cli/spectrogramfiles.h"
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// 10 s of a 3 kHz tone at a quarter of full scale, with a burst hard-clipped
// at +-30000 from 6.0 s to 6.2 s.
std::string clippedat6s() {
  std::vector<Frame> f(441000);
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double t = static_cast<double>(i) / 44100;
    double v = 8000 * std::sin(2 * M_PI * 3000 * t);
    if (t >= 6.0 && t < 6.2)
      v = std::clamp(v * 6, -30000.0, 30000.0);
    f[i] = {static_cast<int16_t>(std::lround(v)), static_cast<int16_t>(std::lround(v))};
  }
  return cdWavFrames(f);
}

class ScanSpectrogram : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir.file("lib"));
    writeFile(dir.file("lib/a.wav"), clippedat6s());
    writeFile(dir.file("lib/b.wav"), cdWavFrames(quietframes(44100)));
  }
  TempDir dir;
  std::string out() const { return dir.file("pictures"); }
  std::string lib() const { return dir.file("lib"); }
};

double lightness(TRgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

TEST_F(ScanSpectrogram, PicturesShowTheToneAndTheClippingAndLeaveTheRowsAlone) {
  const ScanRun plain = scan("--json -r " + q(lib()));
  const ScanRun drawn = scan("--json -r --spectrogram " + q(out()) + " " + q(lib()));
  EXPECT_EQ(drawn.status, plain.status);
  EXPECT_EQ(drawn.out, plain.out);
  EXPECT_EQ(drawn.err, "");
  const std::string name = spectrogrampath(out(), lib() + "/a.wav");
  EXPECT_EQ(name, out() + "/" + lib().substr(1) + "/a.wav.png");
  ASSERT_TRUE(ourpng(name));
  EXPECT_TRUE(ourpng(spectrogrampath(out(), lib() + "/b.wav")));
  EXPECT_TRUE(ourpng(out() + "/" + lib().substr(1) + "/album.png"));

  const std::optional<TPicture> p = readpng(name);
  ASSERT_TRUE(p);
  const TSpectrogramLayout l = TSpectrogramLayout::forcaption(2);
  ASSERT_EQ(p->width(), l.width());
  ASSERT_EQ(p->height(), l.height());
  TSpectrogram s;  // the geometry of a 10-second file at 44.1 kHz
  s.samplerate = 44100;
  s.frames = 441000;
  for (double t : {1.0, 4.0, 8.5}) {
    const int32_t x = l.xof(s, static_cast<int64_t>(t * 44100));
    int32_t brightest = l.top;
    for (int32_t y = l.top; y < l.top + l.plotheight; ++y)
      if (lightness(p->at(x, y)) > lightness(p->at(x, brightest)))
        brightest = y;
    EXPECT_EQ(brightest, l.yof(s, 3000)) << t;
  }
  const int32_t strip = l.top + l.plotheight + l.clipgap + l.clipstrip / 2;
  EXPECT_EQ(p->at(l.xof(s, static_cast<int64_t>(6.1 * 44100)), strip), (TRgb{255, 48, 48}));
  for (double t : {2.0, 5.5, 6.5, 9.0})
    EXPECT_NE(p->at(l.xof(s, static_cast<int64_t>(t * 44100)), strip), (TRgb{255, 48, 48})) << t;

  // A second run replaces the pictures it wrote.
  EXPECT_EQ(scan("-q -r --spectrogram " + q(out()) + " " + q(lib())).err, "");
}

TEST_F(ScanSpectrogram, AFileNotOursIsLeftAlone) {
  const std::string a = spectrogrampath(out(), lib() + "/a.wav");
  const std::string b = spectrogrampath(out(), lib() + "/b.wav");
  fs::create_directories(fs::path(a).parent_path());
  // Another program's PNG: the signature and an IHDR, no text of ours.
  const std::string foreign = std::string("\x89PNG\r\n\x1a\n", 8) + "someone else's picture";
  writeFile(a, foreign);
  writeFile(dir.file("kept.txt"), "keep me");
  fs::create_symlink(dir.file("kept.txt"), b);
  const ScanRun r = scan("-q -r --spectrogram " + q(out()) + " " + q(lib()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(a + ": a file that clipscope-scan did not write is there"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(b + ": "), std::string::npos) << r.err;
  EXPECT_EQ(readFile(a), foreign);
  EXPECT_TRUE(fs::is_symlink(b));
  EXPECT_EQ(readFile(dir.file("kept.txt")), "keep me");
  // Nothing left behind under a temporary name.
  for (const auto& e : fs::directory_iterator(fs::path(a).parent_path()))
    EXPECT_EQ(e.path().string().find(".png."), std::string::npos) << e.path();
}

TEST_F(ScanSpectrogram, PathsStayInsideTheFolder) {
  struct Case {
    const char* path;
    const char* below;
  };
  for (const Case c : {Case{"lib/../lib/a.wav", "lib/%2E%2E/lib/a.wav.png"}, Case{"./lib//a.wav", "lib/a.wav.png"},
                       Case{"/x/a.wav", "x/a.wav.png"}, Case{"a.wav", "a.wav.png"}})
    EXPECT_EQ(spectrogrampath("D", c.path), std::string("D/") + c.below);
  EXPECT_EQ(contactsheetpath("D", "a.wav"), "D/album.png");
  EXPECT_EQ(contactsheetpath("D", "../x/a.wav"), "D/%2E%2E/x/album.png");
  const ScanRun r = scan("-q --spectrogram " + q(out()) + " " + q(lib() + "/../lib/a.wav"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ourpng(spectrogrampath(out(), lib() + "/../lib/a.wav")));
  EXPECT_FALSE(fs::exists(dir.file("lib/a.wav.png")));
}

// A track's small picture travels to its folder's sheet as bytes and
// comes back pixel for pixel; damaged bytes are refused.
TEST(SheetPicture, PackedAndUnpackedPixelForPixel) {
  TScanResult r;
  r.ok = true;
  r.clippingareas = {22050};
  TSpectrogramMeter meter(44100);
  std::vector<unsigned char> tone(4 * 44100);
  for (std::size_t i = 0; i < 44100; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(9000 * std::sin(0.3 * i))));
    for (std::size_t b : {0, 2})
      tone[4 * i + b] = static_cast<unsigned char>(v & 0xFF), tone[4 * i + b + 1] = static_cast<unsigned char>(v >> 8);
  }
  meter.add(tone.data(), 44100);
  r.spectrogram = std::make_shared<const TSpectrogram>(meter.finish());
  const TPicture small = sheetpicture(r);
  const std::string bytes = packpicture(small);
  ASSERT_FALSE(bytes.empty());
  const std::optional<TPicture> back = unpackpicture(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->indices(), small.indices());
  EXPECT_EQ(back->palette(), small.palette());
  for (const std::string& damaged : {bytes.substr(0, bytes.size() - 1), bytes.substr(0, 5), std::string()})
    EXPECT_FALSE(unpackpicture(damaged));
  std::string badindex = bytes;
  badindex.back() = static_cast<char>(0xFF);
  EXPECT_FALSE(unpackpicture(badindex));
}

// A PNG is packed in stretches of rows on several threads and joined:
// every pixel reads back through libpng (which checks the stream's and the
// chunks' checksums) at heights that split unevenly, from one row up, and
// with pictures packed on many threads at once.
TEST(SpectrogramPng, EveryPixelReadsBackWhateverTheStretches) {
  TempDir dir;
  const auto picture = [](int32_t width, int32_t height, uint32_t seed) {
    TPicture p(width, height, TRgb{24, 24, 28});
    uint32_t state = seed;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        // Runs and noise, as a spectrogram's axes and levels are, in all
        // the colours a palette holds.
        if (x % 50 < 30)
          p.set(x, y, TRgb{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(y % 7 == 0 ? 1 : 0), 9});
      }
    return p;
  };
  const auto same = [](const TPicture& a, const TPicture& b) {
    if (a.width() != b.width() || a.height() != b.height())
      return false;
    for (int32_t y = 0; y < a.height(); ++y)
      for (int32_t x = 0; x < a.width(); ++x)
        if (a.at(x, y) != b.at(x, y))
          return false;
    return true;
  };
  for (const int32_t height : {1, 31, 32, 65, 333, 1000, 3000}) {  // 3000: a stretch beyond the packer's own room
    SCOPED_TRACE(height);
    const TPicture p = picture(217, height, static_cast<uint32_t>(height));
    const std::string name = dir.file("h" + std::to_string(height) + ".png");
    ASSERT_EQ(writepng(name, p), "");
    const std::optional<TPicture> back = readpng(name);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same(*back, p));
  }
  std::vector<std::thread> writers;
  std::vector<char> ok(6, 0);
  for (std::size_t t = 0; t < ok.size(); ++t)
    writers.emplace_back([&, t] {
      const TPicture p = picture(300, 200 + static_cast<int32_t>(t), static_cast<uint32_t>(t));
      const std::string name = dir.file("t" + std::to_string(t) + ".png");
      const std::optional<TPicture> back = writepng(name, p).empty() ? readpng(name) : std::nullopt;
      ok[t] = back && same(*back, p);
    });
  for (std::thread& w : writers)
    w.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), static_cast<std::ptrdiff_t>(ok.size()));
}

// Callers on many threads share the pool: each job of each call runs once,
// and a call returns only when its own are done, a pool of no thread
// included (the callers then do all).
TEST(PackingPool, EveryJobOnceWhoeverRunsIt) {
  for (const std::size_t threads : {0u, 3u}) {
    TPackingPool pool(threads, nullptr);
    constexpr std::size_t callers = 6, jobs = 40;
    std::vector<std::vector<int>> ran(callers, std::vector<int>(jobs, 0));
    std::vector<char> complete(callers, 0);
    std::vector<std::thread> t;
    for (std::size_t c = 0; c < callers; ++c)
      t.emplace_back([&, c] {
        for (int round = 0; round < 5; ++round) {
          pool.run(jobs, [&](std::size_t i) { ++ran[c][i]; });
          complete[c] = std::all_of(ran[c].begin(), ran[c].end(), [&](int n) { return n == round + 1; });
          if (!complete[c])
            return;
        }
      });
    for (std::thread& w : t)
      w.join();
    EXPECT_EQ(std::count(complete.begin(), complete.end(), 1), static_cast<std::ptrdiff_t>(callers)) << threads;
  }
}

TEST_F(ScanSpectrogram, AFolderThatIsAFileStopsTheScanFirst) {
  writeFile(dir.file("file"), "x");
  const ScanRun r = scan("-q --spectrogram " + q(dir.file("file")) + " " + q(lib()));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("is no folder"), std::string::npos) << r.err;
}

// The page carries the spectrograms of the first 500 files that want one,
// in path order, and none of a file that does not want one.
TEST(ReportSpectrogram, TheFirstFiveHundredProblemFilesOnly) {
  TempDir dir;
  THtmlReportSettings settings;
  settings.layout.options.spectrogram = true;
  THtmlReport report(dir.file("r.html"), settings);
  TSpectrogramMeter meter(44100);
  const std::vector<unsigned char> silence(4 * 44100, 0);
  meter.add(silence.data(), 44100);
  const auto picture = std::make_shared<const TSpectrogram>(meter.finish());
  for (int i = 0; i < 800; ++i) {
    TScanResult r;
    r.file = "f" + std::to_string(1000 + i) + ".wav";
    r.ok = true;
    r.samplerate = 44100;
    r.verdict = i % 3 == 0 ? TVerdict::clean : TVerdict::clipped;
    r.spectrogram = picture;
    EXPECT_EQ(htmlspectrogramdata(r).empty(), r.verdict == TVerdict::clean);
    ASSERT_TRUE(report.add(r));
  }
  ASSERT_TRUE(report.commit());
  const std::string page = readFile(dir.file("r.html"));
  const std::string data = ",[240,64,\"";
  std::size_t count = 0;
  for (std::size_t at = page.find(data); at != std::string::npos; at = page.find(data, at + 1))
    ++count;
  EXPECT_EQ(count, htmlspectrogramlimit);
  // The 500th of the two files in three that want one is f1749; f1751,
  // the next, goes without.
  const std::size_t f1749 = page.rfind("[\"f1749.wav\""), f1750 = page.rfind("[\"f1750.wav\"");
  const std::size_t f1751 = page.rfind("[\"f1751.wav\"");
  ASSERT_NE(f1751, std::string::npos);
  EXPECT_LT(page.find(data, f1749), f1750);
  EXPECT_EQ(page.find(data, f1751), std::string::npos);
  // The script with the spectrogram's part put in, and the style.
  EXPECT_NE(page.find("function spectrogramfigure(r)"), std::string::npos);
  EXPECT_NE(page.find("if(r[7])f+=spectrogramfigure(r);"), std::string::npos);
  EXPECT_NE(page.find("+(r[6]?1:0)+(r[7]?1:0)"), std::string::npos);
  EXPECT_NE(page.find(".sgband{"), std::string::npos);
}

} // namespace
