// The scanner on .flac input, decoded in this process: a FLAC made by the
// real ffmpeg must give exactly the analysis of the WAV it was made from.
#include "audio/decompress.h"
#include "cli/scanfile.h"
#include "fakeffmpeg.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class ScanFlac : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests need ffmpeg as an encoder only. A skip in SetUp also keeps the test body from
    // running.
    if (findffmpeg().empty())
      GTEST_SKIP() << "ffmpeg is not on PATH";
    // Has to exist before leftover() is called, because is_empty throws for a path that is not
    // there.
    fs::create_directory(temp.path() + "/t");
  }
  bool leftover() const { return !fs::is_empty(temp.path() + "/t"); }

  // Must stay above scopedtemp, which uses its path while being constructed. Members are destroyed
  // in reverse order, so TEMP is restored before the folder goes.
  TempDir temp;
  // The private folders go here, so the test can see that none is left.
  ScopedEnv scopedtemp{"TEMP", temp.path() + "/t"};
  TNoProgress progress;
};

TEST_F(ScanFlac, GivesTheAnalysisOfItsWav) {
  // Hard-clipped noise: both clipping levels are found.
  std::vector<int16_t> s;
  // A fixed start value gives the same noise on every run.
  uint32_t x = 777;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1664525u + 1013904223u;
    // The upper 16 bits are taken because the low bits of such a generator repeat after short
    // periods.
    const int v = static_cast<int16_t>(x >> 16);
    // Roughly one sample in ten lands on each limit. The limits differ in size, so a mix-up of the
    // lowest and highest level would be noticed.
    s.push_back(static_cast<int16_t>(std::clamp(v, -27000, 26000)));
  }
  const std::string wav = temp.file("noise.wav"), flac = temp.file("noise.Flac");
  writeFile(wav, cdWav(s, 48000));
  QProcess encoder;
  // Puts ffmpeg's error output into what readAll returns for the failure text below.
  encoder.setProcessChannelMode(QProcess::MergedChannels);
  encoder.start(QString::fromStdString(findffmpeg()), {"-nostdin", "-loglevel", "error", "-i",
                                                       QString::fromStdString(wav), "-f", "flac",
                                                       QString::fromStdString(flac)});
  // Also false when the program could not be started.
  ASSERT_TRUE(encoder.waitForFinished(120000));
  ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAll().toStdString();

  const TScanResult a = scanfile(wav, TScanOptions{}, progress);
  const TScanResult b = scanfile(flac, TScanOptions{}, progress);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.file, flac);
  EXPECT_EQ(b.samplerate, 48000);
  EXPECT_EQ(b.frames, a.frames);
  EXPECT_EQ(b.countedframes, a.countedframes);
  // FLAC is lossless, so both scans see the same samples and even the computed averages must be
  // equal without a tolerance.
  EXPECT_EQ(b.statistics.lowestslot, a.statistics.lowestslot);
  EXPECT_EQ(b.statistics.highestslot, a.statistics.highestslot);
  EXPECT_EQ(b.statistics.mediumvalue, a.statistics.mediumvalue);
  EXPECT_EQ(b.statistics.rmsvalue, a.statistics.rmsvalue);
  EXPECT_EQ(b.statistics.samples, a.statistics.samples);
  EXPECT_EQ(b.levels.min, a.levels.min);
  EXPECT_EQ(b.levels.max, a.levels.max);
  // Two scans that both found no clipping would agree as well, so this makes sure there was
  // something to find.
  EXPECT_NE(a.levels.min, TClippingLevels::none);
  EXPECT_EQ(b.clippedsamples, a.clippedsamples);
  EXPECT_FALSE(leftover()) << "a private folder was left behind";
}

TEST_F(ScanFlac, ADamagedFileIsItsOwnErrorAndLeavesNothing) {
  const std::string bad = temp.file("bad.ape");
  // Starts with the signature of an .ape file, but what follows is no usable header.
  writeFile(bad, "MAC " + std::string(100, '\x01'));
  const TScanResult r = scanfile(bad, TScanOptions{}, progress);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.file, bad);
  EXPECT_NE(r.error.find(bad), std::string::npos) << r.error;
  EXPECT_FALSE(leftover()) << "something was written to the temporary folder";
}

// Decoded in this process: no ffmpeg program and no temporary folder needed.
TEST_F(ScanFlac, ScansWithoutFfmpegAndWithoutATemporaryFolder) {
  const std::string wav = temp.file("tone.wav"), flac = temp.file("tone.flac");
  std::vector<int16_t> s;
  // The sine peaks at 30000 and is cut at 25000, which gives flat tops and bottoms in every period
  // of about 126 samples.
  for (int i = 0; i < 40000; ++i)
    s.push_back(static_cast<int16_t>(std::clamp(static_cast<int>(30000 * std::sin(i * 0.05)), -25000, 25000)));
  writeFile(wav, cdWav(s));
  QProcess encoder;
  // Has to run before PATH is emptied below, since the encoder is looked up there.
  encoder.start(QString::fromStdString(findffmpeg()),
                {"-nostdin", "-loglevel", "error", "-i", QString::fromStdString(wav), QString::fromStdString(flac)});
  ASSERT_TRUE(encoder.waitForFinished(120000));
  ASSERT_EQ(encoder.exitCode(), 0);

  // Stays in force to the end of the test, so the scan of the WAV runs without ffmpeg too.
  ScopedPath nopath("");
  // The lambda limits the two changed variables to this one scan; they are restored when it
  // returns. The folder they name is never created, so nothing could be written there.
  const TScanResult r = [&] {
    const std::string missing = temp.path() + "/does-not-exist";
    ScopedEnv tmpdir("TMPDIR", missing), tempvar("TEMP", missing);
    return scanfile(flac, TScanOptions{}, progress);
  }();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.format, "flac");
  EXPECT_EQ(r.clippedsamples, scanfile(wav, TScanOptions{}, progress).clippedsamples);
  EXPECT_NE(r.levels.max, TClippingLevels::none);
}

} // namespace
