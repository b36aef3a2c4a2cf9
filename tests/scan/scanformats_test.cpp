// What the scanner reads besides CD-format WAV, each against an oracle of the
// same samples as a 16-bit stereo WAV: hi-res and mono PCM, the lossless
// containers, another declared rate, and files that fail part-way.
#include "base/numbers.h"
#include "cli/scanfile.h"
#include "cli/scanoutput.h"
#include "scanrun.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

// Music-like, clipped at -27000/+26000: both levels, runs and areas.
std::vector<Frame> clippedmusic(int n) {
  std::vector<Frame> out;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1500);
  for (int i = 0; i < n; ++i) {
    const double v = 24000 * std::sin(i * 0.021) * (0.7 + 0.5 * std::sin(i * 0.0003)) + noise(rng);
    const auto clip = [](double x) { return static_cast<int16_t>(std::clamp(x, -27000.0, 26000.0)); };
    out.push_back({clip(v), clip(-0.9 * v + noise(rng))});
  }
  return out;
}

// The same samples in a PCM WAV of `bits` bits (the 16-bit value in the top
// bits, noise below it) and `channels` channels (mono: the left channel),
// optionally WAVE_FORMAT_EXTENSIBLE.
std::string pcmwav(const std::vector<Frame>& frames, int bits, int channels, bool extensible, uint32_t rate) {
  std::mt19937 rng(11);
  std::string data;
  for (const Frame& f : frames)
    for (int c = 0; c < channels; ++c) {
      const int16_t v = c == 0 ? f.first : f.second;
      // In unsigned arithmetic: the bit pattern of the sample moved up, noise below.
      const uint32_t wide = (static_cast<uint32_t>(static_cast<int32_t>(v)) << (bits - 16)) |
                            (bits > 16 ? static_cast<uint32_t>(rng()) & ((1u << (bits - 16)) - 1) : 0u);
      for (int b = 0; b < bits / 8; ++b)
        data += static_cast<char>((wide >> (8 * b)) & 0xFF);
    }
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string fmt = le16(extensible ? 0xFFFE : 1) + le16(static_cast<uint16_t>(channels)) + le32(rate) +
                    le32(rate * align) + le16(align) + le16(static_cast<uint16_t>(bits));
  if (extensible) {
    // cbSize, valid bits, channel mask, then the PCM sub-format GUID.
    fmt += le16(22) + le16(static_cast<uint16_t>(bits)) + le32(channels == 1 ? 4 : 3);
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  }
  return riffWave(chunk("fmt ", fmt) + chunk("data", data));
}

// The row's figures without the name and the container's description, as
// a scan with the spectrum writes them.
std::string figures(TScanResult r) {
  r.file.clear();
  r.format.clear();
  r.bits = 16;
  TScanOptions options;
  options.spectrum = true;
  return jsonline(r, options);
}

bool encode(const std::string& from, const std::string& options, const std::string& to) {
  return runcommand("ffmpeg -nostdin -loglevel error -y -i " + shellquote(from) + " " + options + " " +
                    shellquote(to))
             .status == 0;
}

class ScanFormats : public ::testing::Test {
protected:
  void SetUp() override {
    writeFile(cd, cdWavFrames(music));
    TNoProgress none;
    options.spectrum = true;
    reference = scanfile(cd, options, none);
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_EQ(reference.verdict, TVerdict::clipped);
  }
  TScanResult scan(const std::string& name) {
    TNoProgress none;
    return scanfile(name, options, none);
  }

  TempDir dir;
  std::vector<Frame> music = clippedmusic(120000);
  std::string cd = dir.file("cd.wav");
  TScanOptions options;
  TScanResult reference;
};

TEST_F(ScanFormats, HiResPcmGivesTheFiguresOfItsTop16Bits) {
  struct Row {
    const char* name;
    int bits;
    bool extensible;
  };
  for (const Row& row : {Row{"24-bit", 24, false}, Row{"24-bit extensible", 24, true},
                         Row{"32-bit extensible", 32, true}}) {
    SCOPED_TRACE(row.name);
    const std::string name = dir.file(std::string(row.name) + ".wav");
    writeFile(name, pcmwav(music, row.bits, 2, row.extensible, 44100));
    const TScanResult r = scan(name);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bits, row.bits);
    EXPECT_EQ(figures(r), figures(reference));
    EXPECT_EQ(r.spectrum->maxdb, reference.spectrum->maxdb);
  }
}

TEST_F(ScanFormats, AMonoFileIsItsTwoChannelTwin) {
  std::vector<Frame> twin;
  for (const Frame& f : music)
    twin.push_back({f.first, f.first});
  const std::string mono = dir.file("mono.wav"), stereo = dir.file("twin.wav");
  writeFile(mono, pcmwav(music, 16, 1, false, 44100));
  writeFile(stereo, cdWavFrames(twin));
  const TScanResult m = scan(mono), s = scan(stereo);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.channels, 1);
  TScanResult asstereo = m;
  asstereo.channels = 2;
  EXPECT_EQ(figures(asstereo), figures(s));
}

TEST_F(ScanFormats, AnotherRateScalesThePositions) {
  const std::string hi = dir.file("96k.wav");
  writeFile(hi, pcmwav(music, 24, 2, true, 96000));
  const TScanResult r = scan(hi);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samplerate, 96000);
  // The same frames: the same areas, at times scaled by 44100/96000.
  EXPECT_EQ(r.clippingareas, reference.clippingareas);
  ASSERT_FALSE(r.clippingareas.empty());
  const std::string line = jsonline(r, options), ref = jsonline(reference, options);
  const auto first = [](const std::string& l) {
    return std::stod(l.substr(l.find("\"clipping_areas\": [") + 19));
  };
  EXPECT_NEAR(first(line), first(ref) * 44100.0 / 96000.0, 1e-4);
}

TEST_F(ScanFormats, LosslessContainersGiveTheWavsFigures) {
  if (runcommand("ffmpeg -version").status != 0)
    GTEST_SKIP() << "ffmpeg makes the fixtures";
  const std::string hires = dir.file("hires.wav");
  writeFile(hires, pcmwav(music, 24, 2, false, 44100));
  struct Row {
    const char* file;
    const char* from;
    const char* options;
    int bits;
  };
  const Row rows[] = {{"a.flac", "cd", "", 16},      {"b24.flac", "hires", "", 24},
                      {"c.wv", "cd", "", 16},        {"d.aiff", "cd", "", 16},
                      {"e.m4a", "cd", "-c:a alac", 16}, {"f.w64", "cd", "", 16},
                      {"g.wav", "hires", "-rf64 always", 24}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string name = dir.file(row.file);
    ASSERT_TRUE(encode(std::string(row.from) == "cd" ? cd : hires, row.options, name));
    const TScanResult r = scan(name);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(figures(r), figures(reference));
  }
}

// A file that fails part-way is its own error row; the scan goes on.
TEST_F(ScanFormats, DamagedFlacIsAnErrorRowAndTheScanGoesOn) {
  if (runcommand("ffmpeg -version").status != 0)
    GTEST_SKIP() << "ffmpeg makes the fixtures";
  const std::string whole = dir.file("whole.flac");
  ASSERT_TRUE(encode(cd, "", whole));
  std::string bytes = readFile(whole);
  const std::string cut = dir.file("cut.flac"), damaged = dir.file("damaged.flac");
  writeFile(cut, bytes.substr(0, bytes.size() / 2));
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  writeFile(damaged, bytes);

  const ProcessResult r =
      runcommand(scanprogram() + " --json " + shellquote(cd) + " " + shellquote(cut) + " " + shellquote(damaged));
  EXPECT_EQ(r.status, 2) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_NE(rows[0].find("\"ok\": true"), std::string::npos) << rows[0];
  for (const std::string& row : {rows[1], rows[2]}) {
    EXPECT_NE(row.find("\"ok\": false"), std::string::npos) << row;
    EXPECT_EQ(row.find("\"maximum\""), std::string::npos) << row;
    // The position in seconds where the decoding failed.
    EXPECT_NE(row.find(" s"), std::string::npos) << row;
  }
}

// The decoder is a module beside the program, loaded when a compressed file
// is met. A program moved away from it still scans WAV files, and says for
// each compressed file what is missing.
TEST_F(ScanFormats, AProgramWithoutItsDecoderModuleSaysSoForCompressedFilesOnly) {
  if (runcommand("ffmpeg -version").status != 0)
    GTEST_SKIP() << "ffmpeg makes the fixtures";
  const std::string flac = dir.file("a.flac");
  ASSERT_TRUE(encode(cd, "", flac));
  TempDir alone;
  const std::string program = alone.file("clipscope-scan");
  fs::copy_file(scanprogram(), program);

  const ProcessResult r = runcommand(shellquote(program) + " --json " + shellquote(cd) + " " + shellquote(flac));
  EXPECT_EQ(r.status, 2) << r.err;
  const std::vector<std::string> rows = lines(r.out);  // in path order: a.flac, cd.wav
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_NE(rows[0].find("\"ok\": false"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("clipscope-decode.so not found beside the program"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("\"ok\": true"), std::string::npos) << rows[1];
}

// No library is looked for in the folder the scanner is started from: a
// stray file there named like a system library must not be loaded in place
// of it, neither at start nor with the decoder.
TEST_F(ScanFormats, LibrariesInTheCurrentFolderAreNotLoaded) {
  if (runcommand("ffmpeg -version").status != 0)
    GTEST_SKIP() << "ffmpeg makes the fixtures";
  const std::string flac = dir.file("a.flac");
  ASSERT_TRUE(encode(cd, "", flac));
  TempDir here;
  for (const char* library : {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libsqlite3.so.0",
                              "libavcodec.so.59", "libavformat.so.59", "libavutil.so.57"})
    writeFile(here.file(library), "not a library");

  const ProcessResult r =
      runcommand("cd " + shellquote(here.path()) + " && " + scanprogram() + " --json " + shellquote(flac));
  EXPECT_EQ(r.status, 1) << r.err;  // clipped
  EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos) << r.out << r.err;
}

// --loudness stands beside the clipping figures: the standard's 1 kHz sine at
// -23 dBFS reads -23 LUFS, and a quiet file has no true-peak over.
TEST(ScanLoudness, FiguresInEveryForm) {
  TempDir dir;
  const std::string name = dir.file("sine.wav");
  const double amplitude = 32768.0 * std::pow(10.0, -23.0 / 20.0);
  std::vector<Frame> sine;
  for (int i = 0; i < 48000 * 20; ++i) {
    const auto v = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * pi * 1000.0 * i / 48000.0)));
    sine.push_back({v, v});
  }
  writeFile(name, cdWavFrames(sine, 48000));

  const ProcessResult json = runcommand(scanprogram() + " --json --loudness " + shellquote(name));
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string& row = json.out;
  const std::size_t at = row.find("\"integrated_lufs\": ");
  ASSERT_NE(at, std::string::npos) << row;
  EXPECT_NEAR(std::stod(row.substr(at + 19)), -23.0, 0.1) << row;
  EXPECT_NE(row.find("\"true_peak_overs\": 0, \"first_true_peak_over\": null"), std::string::npos) << row;
  EXPECT_NE(row.find("\"sample_peak_dbfs\": -23.0"), std::string::npos) << row;

  const ProcessResult csv = runcommand(scanprogram() + " --csv --loudness " + shellquote(name));
  EXPECT_NE(csv.out.find(",verdict,integrated_lufs,loudness_range_lu,sample_peak_dbfs,true_peak_dbtp,"
                         "true_peak_overs,first_true_peak_over,replaygain_track_gain_db,replaygain_track_peak\r\n"),
            std::string::npos)
      << csv.out;
  const ProcessResult table = runcommand(scanprogram() + " --loudness " + shellquote(name));
  EXPECT_NE(table.out.find("   LUFS   LRA  TP dBTP  Verdict"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  -23.0 "), std::string::npos) << table.out;

  // Without the option, none of it.
  EXPECT_EQ(runcommand(scanprogram() + " --json " + shellquote(name)).out.find("lufs"), std::string::npos);
}

} // namespace
