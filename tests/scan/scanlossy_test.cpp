// Lossy files through the program: each codec's row gives the figures of
// its decoded signal (the oracle: the same decoding written by the ffmpeg
// program as a 32-bit float WAV, which the scanner reads by its own WAV
// reader with the same conversion), says "lossy source" with its decoded
// overs, and gives no origin answer; folders list lossy files only with
// --lossy, while a lossy file named on the command line is read.
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace testsupport;

namespace {

bool have(const char* program) { return runcommand(std::string("command -v ") + program + " >/dev/null").status == 0; }

// A master clipped hard at full scale: a loud tone with a slow swell, cut
// at 32767, as a mastering limiter pushed too far leaves it.
std::string clippedmaster(int seconds) {
  std::vector<Frame> frames;
  for (int i = 0; i < seconds * 44100; ++i) {
    const double t = i / 44100.0;
    const double swell = 0.8 + 0.7 * std::sin(2 * 3.141592653589793 * 0.5 * t);
    const double v = 32767.0 * swell * std::sin(2 * 3.141592653589793 * 220.0 * t);
    const auto clip = [](double x) { return static_cast<int16_t>(std::lround(std::clamp(x, -32767.0, 32767.0))); };
    frames.push_back({clip(v), clip(0.9 * v)});
  }
  return cdWavFrames(frames);
}

std::string value(const std::string& line, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\": (\"[^\"]*\"|[^,}]*)");
  return std::regex_search(line, m, re) ? m[1].str() : std::string("(absent)");
}

} // namespace

TEST(ScanLossy, EachCodecGivesTheFiguresOfItsDecodedSignalAsALossySource) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg makes the oracle";
  TempDir dir;
  const std::string master = dir.file("master.wav");
  writeFile(master, clippedmaster(8));
  struct Case {
    const char* encoder;
    const char* command;  // IN and OUT replaced
    const char* out;
    const char* format;
  };
  const Case cases[] = {
      {"lame", "lame --quiet -b 192 IN OUT", "a.mp3", "mp3"},
      {"oggenc", "oggenc -Q IN -o OUT", "b.ogg", "vorbis"},
      {"opusenc", "opusenc --quiet IN OUT", "c.opus", "opus"},
      {"ffmpeg", "ffmpeg -nostdin -v error -i IN -c:a aac OUT", "d.m4a", "aac"},
  };
  const std::string options = " -q --json --loudness --dr --origin ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_TRUE(have(c.encoder)) << c.encoder << " is not installed (the Makefile's packages)";
    const std::string out = dir.file(c.out);
    std::string command = c.command;
    command.replace(command.find("IN"), 2, q(master));
    command.replace(command.find("OUT"), 3, q(out));
    ASSERT_EQ(runcommand(command).status, 0) << command;
    const std::string decoded = dir.file(std::string(c.out) + ".wav");
    ASSERT_EQ(runcommand("ffmpeg -nostdin -v error -i " + q(out) + " -c:a pcm_f32le " + q(decoded)).status, 0);

    const ScanRun lossy = scan(options + q(out));
    const ScanRun twin = scan(options + q(decoded));
    ASSERT_EQ(lossy.status, 1) << lossy.err;  // clipped
    EXPECT_EQ(value(lossy.out, "format"), "\"" + std::string(c.format) + "\"");
    EXPECT_EQ(value(lossy.out, "verdict"), "\"clipped\"");
    for (const char* key : {"frames", "maximum", "minimum", "rms", "clipping_min", "clipping_max", "clipped_samples",
                            "longest_run", "integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "sample_peak_dbfs", "dr", "dr_rms_dbfs",
                            "limited", "limiting_score"})
      EXPECT_EQ(value(lossy.out, key), value(twin.out, key)) << key;
    EXPECT_EQ(value(lossy.out, "source"), "\"lossy\"");
    // At least the float file's overs, which are those strictly beyond
    // full scale (lossysource_test counts them exactly).
    const long long overs = std::stoll(value(lossy.out, "decoded_overs"));
    EXPECT_GE(overs, std::stoll(value(twin.out, "float_overs")));
    EXPECT_EQ(overs > 0, std::stoll(value(lossy.out, "longest_over_run")) > 0);
    EXPECT_EQ(value(lossy.out, "origin"), "\"lossy source\"");
    EXPECT_EQ(value(lossy.out, "origin_codec"), "null");
    EXPECT_EQ(value(lossy.out, "bits_used"), "null");
    const ScanRun table = scan("-q --origin " + q(out));
    const std::string note = overs > 0 ? ", " + std::to_string(overs) + " overs" : std::string();
    EXPECT_NE(table.out.find("clipped  (lossy source" + note), std::string::npos) << table.out;
  }
}

TEST(ScanLossy, FoldersListLossyFilesOnlyWithLossyAndANamedOneIsRead) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg makes the files";
  TempDir dir;
  const std::string master = dir.file("master.wav");
  writeFile(master, clippedmaster(1));
  const std::string lib = dir.file("lib");
  ASSERT_EQ(runcommand("mkdir " + q(lib)).status, 0);
  for (const char* f : {"a.flac -c:a flac", "b.mp3 -c:a libmp3lame", "c.opus -c:a libopus", "d.m4a -c:a aac",
                        "e.m4a -c:a alac", "f.OGG -c:a libvorbis", "g.aac -c:a aac"}) {
    const std::string entry = f;
    const std::string name = entry.substr(0, entry.find(' '));
    ASSERT_EQ(runcommand("ffmpeg -nostdin -v error -i " + q(master) + entry.substr(entry.find(' ')) + " " +
                         q(lib + "/" + name))
                  .status,
              0)
        << f;
  }
  auto rows = [&](const std::string& args) {
    std::string names;
    for (const std::string& line : lines(scan("-q --csv " + args).out))
      if (line.rfind("file,", 0) != 0)
        names += line.substr(line.rfind('/') + 1, line.find(',') - line.rfind('/') - 1) + " ";
    return names;
  };
  EXPECT_EQ(rows(q(lib)), "a.flac e.m4a ");
  EXPECT_EQ(rows("--lossy " + q(lib)), "a.flac b.mp3 c.opus d.m4a e.m4a f.OGG g.aac ");
  // Named, a lossy file is what the user asked for: read, and said to be lossy.
  const ScanRun named = scan("-q --json " + q(lib + "/b.mp3"));
  EXPECT_EQ(value(named.out, "ok"), "true") << named.out;
  EXPECT_EQ(value(named.out, "source"), "\"lossy\"");
}
