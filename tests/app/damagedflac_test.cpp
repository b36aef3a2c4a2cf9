// A FLAC that is damaged or cut off is never shown or counted as a whole
// recording: the window's decoding checks every frame's checksum and stops at
// the first error, and a file cut short says so, and how much of it is
// there, in the window and in the scanner alike.
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "audio/decompress.h"
#include "audio/flacextent.h"
#include "audio/opensource.h"
#include "audio/readfile.h"
#include "cli/scanfile.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int32_t rate = 44100;
constexpr int64_t frames = 5 * rate;  // 5 s

class DamagedFlac : public ::testing::Test {
protected:
  void SetUp() override {
    if (findffmpeg().empty())
      GTEST_SKIP() << "ffmpeg is not on PATH";
    // Noise, so that frames are large and the cut falls inside one.
    std::vector<int16_t> s;
    uint32_t x = 12345;
    for (int64_t i = 0; i < 2 * frames; ++i) {
      x = x * 1664525u + 1013904223u;
      s.push_back(static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 4));
    }
    const std::string wav = dir.file("noise.wav");
    writeFile(wav, cdWav(s, rate));
    QProcess encoder;
    encoder.setProcessChannelMode(QProcess::MergedChannels);
    encoder.start(QString::fromStdString(findffmpeg()),
                  {"-nostdin", "-loglevel", "error", "-i", QString::fromStdString(wav), QString::fromStdString(whole)});
    ASSERT_TRUE(encoder.waitForFinished(120000));
    ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAll().toStdString();
    bytes = readFile(whole);
  }
  std::string variant(const std::string& name, const std::string& content) {
    const std::string file = dir.file(name);
    writeFile(file, content);
    return file;
  }
  static TFlacExtent extentof(const std::string& name) { return flacextent(TReadFile(name)); }

  TempDir dir;
  std::string whole = dir.file("whole.flac");
  std::string bytes;
};

TEST_F(DamagedFlac, TheFramesPresentAreReadOffTheFile) {
  const TFlacExtent full = extentof(whole);
  ASSERT_TRUE(full.known);
  EXPECT_EQ(full.totalsamples, frames);
  EXPECT_EQ(full.presentsamples, frames);
  EXPECT_EQ(full.samplerate, rate);
  // A tag after the last frame is no missing audio.
  EXPECT_FALSE(extentof(variant("tagged.flac", bytes + "TAG" + std::string(125, 'x'))).cutshort());

  struct Case {
    double fraction;  // of the file's bytes kept
  };
  for (const Case c : {Case{0.3}, Case{0.75}, Case{0.999}}) {
    const std::size_t keep = static_cast<std::size_t>(c.fraction * static_cast<double>(bytes.size()));
    const TFlacExtent cut = extentof(variant("cut.flac", bytes.substr(0, keep)));
    ASSERT_TRUE(cut.known) << c.fraction;
    EXPECT_TRUE(cut.cutshort()) << c.fraction;
    // Noise compresses evenly: the samples present follow the bytes kept,
    // less the frame the cut fell into (4096 samples at most).
    const double expected = c.fraction * static_cast<double>(frames);
    EXPECT_LE(static_cast<double>(cut.presentsamples), expected + 4096) << c.fraction;
    EXPECT_GE(static_cast<double>(cut.presentsamples), expected - 2 * 4096) << c.fraction;
  }
  // Cut within the metadata: nothing at all is there.
  const TFlacExtent none = extentof(variant("head.flac", bytes.substr(0, 20)));
  EXPECT_FALSE(none.known);
  EXPECT_EQ(compressedfileerror(variant("head.flac", bytes.substr(0, 60))), "cut short: 0.00 s of 5.00 s present");
}

TEST_F(DamagedFlac, TheScannerSaysCutShortAndHowMuchIsThere) {
  const std::string cut = variant("cut.flac", bytes.substr(0, bytes.size() / 2));
  const TFlacExtent e = extentof(cut);
  char expected[64];
  std::snprintf(expected, sizeof expected, "cut short: %.2f s of 5.00 s present",
                static_cast<double>(e.presentsamples) / rate);
  TNoProgress progress;
  const TScanResult r = scanfile(cut, TScanOptions{}, progress);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, expected);
  EXPECT_TRUE(scanfile(whole, TScanOptions{}, progress).ok);
}

TEST_F(DamagedFlac, TheWindowRefusesACutFileAndADamagedFrame) {
  // One bit of a frame in the middle flipped where the frame still decodes
  // (ffmpeg without the check takes it): only the checksum tells.
  std::string crc;
  for (std::size_t at = bytes.size() / 2; crc.empty() && at < bytes.size() / 2 + 2000; at += 97) {
    std::string spoilt = bytes;
    spoilt[at] = static_cast<char>(spoilt[at] ^ 1);
    const std::string file = variant("crc.flac", spoilt);
    QProcess plain;
    plain.start(QString::fromStdString(findffmpeg()),
                {"-nostdin", "-loglevel", "quiet", "-i", QString::fromStdString(file), "-xerror", "-f", "null", "-"});
    ASSERT_TRUE(plain.waitForFinished(60000));
    if (plain.exitCode() == 0)
      crc = file;
  }
  ASSERT_FALSE(crc.empty()) << "no flipped bit that decodes";
  EXPECT_FALSE(extentof(crc).cutshort());
  const std::string cut = variant("cut.flac", bytes.substr(0, bytes.size() / 2));
  const std::string cutmessage = "message:Error:" + compressedfileerror(cut);
  ASSERT_EQ(cutmessage.rfind("message:Error:cut short: ", 0), 0u) << cutmessage;

  ScriptedDialogs dialogs;
  dialogs.files = {QString::fromStdString(crc), QString::fromStdString(whole)};
  TForms forms(QString::fromStdString(cut));
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return forms.form1->windowTitle().toStdString() == whole; }, 120000))
      << dialogs.log.join("\n").toStdString();
  ASSERT_GE(dialogs.log.size(), 4) << dialogs.log.join("\n").toStdString();
  EXPECT_EQ(dialogs.log[0].toStdString(), cutmessage);
  // The decoding stopped at the checksum and left nothing to count: the
  // file is refused as any failed decoding is.
  EXPECT_EQ(dialogs.log[2].toStdString(), "message:Error:No cd wav format") << dialogs.log.join("\n").toStdString();
  EXPECT_EQ(forms.form1->highestslot - forms.form1->lowestslot > 0, true);
}

} // namespace
