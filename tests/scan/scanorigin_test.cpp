// The origin check through the program, on files made at test time: a
// genuine noise "recording", the same through the lossy encoders FFmpeg
// has here and decoded back (at bitrates where only the codec's transform
// grid tells, and turned down and dithered after decoding), resampled from
// 48 kHz, upsampled to 96 kHz (by SoX and FFmpeg, from 44.1 and 48 kHz),
// low-passed gently, quiet, mono, silent, one second long, 8-bit, 24-bit
// padded from 16 and 32-bit padded from 24;
// and the genuine look-alikes of each sign: made at a lower rate and
// resampled (and an MP3 whose top band stops where a 32 kHz rate's wall
// would), one loud burst in digital silence, decaying bells, noise-
// shaped dither, and a codec that keeps to 21 kHz. A genuine file read as
// lossy is the fault that matters most, a lossy one read lossless the next.
#include "scanrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool hasencoder(const std::string& name) {
  return run("ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " + name);
}

// The text after `"key": ` in a JSON row up to the next comma or brace:
// a number, null, or a quoted string with its quotes.
std::string value(const std::string& row, const std::string& key) {
  const std::size_t at = row.find("\"" + key + "\": ");
  if (at == std::string::npos)
    return "<no key>";
  const std::size_t from = at + key.size() + 4;
  if (row[from] == '"')
    return row.substr(from, row.find('"', from + 1) - from + 1);
  return row.substr(from, row.find_first_of(",}", from) - from);
}

struct TCase {
  std::string name;
  std::string make;     // shell commands in the folder; genuine.wav is there first
  std::string encoder;  // an FFmpeg encoder the case needs, or empty
  std::string origin;   // the answer, or "not lossy", "not lossless"
  std::string codec;    // the value as JSON text, or "*" for any
  int bandlow, bandhigh;
  std::string bits, upsampled;
  std::string evidence = "";  // a part the evidence must hold, or empty
};

// The rate and channels before -n: after it they would be the output's
// alone, and SoX would make the noise at 48 kHz and resample it.
const std::string synth = "sox -R -r 44100 -c 2 -n -b 16 ";
// Its swell falls to a three-hundredth twice a second, so that its treble
// rests in some blocks: a noise whose top band never rests could have been
// kept whole by a codec and reads undecided.
const std::string music = " synth 6 pinknoise tremolo 2 99.7 gain -8";

const std::vector<TCase> cases = {
    {"genuine", "", "", "\"lossless\"", "null", 22050, 22050, "16", "null"},
    {"mp3", "ffmpeg -y -i genuine.wav -c:a libmp3lame -b:a 128k t.mp3 && ffmpeg -y -i t.mp3 mp3.wav", "libmp3lame",
     "\"lossy\"", "*", 15500, 17500, "16", "null"},
    // Plucked chords: a few seconds of decaying notes, too little treble
    // for lossless; at 128 kbit/s the encoder leaves a steady noise above
    // its low-pass, which the decaying notes below it step down into.
    {"chords",
     synth + "chords.wav synth 1 pluck A2 synth 1 pluck E3 : synth 1 pluck C3 synth 1 pluck G3 : synth 1 pluck D3 "
             "synth 1 pluck A3 : synth 1 pluck E2 synth 1 pluck B2",
     "", "not lossy", "null", 15000, 22050, "16", "null"},
    {"mp3chords", "ffmpeg -y -i chords.wav -c:a libmp3lame -b:a 128k t.mp3 && ffmpeg -y -i t.mp3 mp3chords.wav",
     "libmp3lame", "\"lossy\"", "null", 15000, 22050, "16", "null", "under a steady noise"},
    {"mp3v0chords", "ffmpeg -y -i chords.wav -c:a libmp3lame -q:a 0 t.mp3 && ffmpeg -y -i t.mp3 mp3v0chords.wav",
     "libmp3lame", "\"undecided\"", "null", 21000, 22050, "16", "null", "too little to say lossless"},
    {"aac", "ffmpeg -y -i genuine.wav -c:a aac -b:a 128k t.m4a && ffmpeg -y -i t.m4a aac.wav", "aac", "\"lossy\"",
     "*", 13000, 20500, "16", "null"},
    {"vorbis", "ffmpeg -y -i genuine.wav -c:a libvorbis -b:a 128k t.ogg && ffmpeg -y -i t.ogg vorbis.wav",
     "libvorbis", "\"lossy\"", "*", 13000, 20500, "16", "null"},
    {"opus", "ffmpeg -y -i genuine.wav -c:a libopus -b:a 96k t.opus && ffmpeg -y -i t.opus opus.wav", "libopus",
     "\"lossy\"", "*", 19500, 20700, "16", "null"},
    // Full band: only the transform grid gives these away.
    {"aac256", "ffmpeg -y -i genuine.wav -c:a aac -b:a 256k t.m4a && ffmpeg -y -i t.m4a aac256.wav", "aac",
     "\"lossy\"", "\"aac\"", 21000, 22050, "16", "null", "AAC transform grid at offset"},
    {"vorbisq8", "ffmpeg -y -i genuine.wav -c:a libvorbis -q:a 8 t.ogg && ffmpeg -y -i t.ogg vorbisq8.wav",
     "libvorbis", "\"lossy\"", "\"vorbis\"", 21000, 22050, "16", "null", "Vorbis transform grid at phase"},
    // A careless remaster: decoded, 3 dB down, dithered to 16 bits again.
    {"aacdown",
     "ffmpeg -y -i genuine.wav -c:a aac -b:a 192k t.m4a && ffmpeg -y -i t.m4a t.wav && sox -R -G t.wav aacdown.wav "
     "gain -3 dither",
     "aac", "\"lossy\"", "\"aac\"", 13000, 22050, "16", "null", "AAC transform grid"},
    // A quiet treble: Opus's wall drops only some 25 dB into the floor, from
    // a level shoulder; the genuine file rolls off.
    {"quiettreble", "sox -R genuine.wav quiettreble.wav lowpass 3000", "", "not lossy", "null", 15000, 22050, "16",
     "null"},
    {"opusquiet",
     "ffmpeg -y -i quiettreble.wav -c:a libopus -b:a 128k t.opus && ffmpeg -y -i t.opus -ar 44100 opusquiet.wav",
     "libopus", "\"lossy\"", "null", 19500, 20700, "16", "null", "brick-wall"},
    // A resampler's wall from 48 kHz, where FFmpeg's AC-3 keeps to as well:
    // no answer either way.
    {"from48", "sox -R -r 48000 -c 2 -n -b 16 g48.wav" + music + " && sox -R g48.wav -r 44100 from48.wav", "",
     "\"undecided\"", "null", 20800, 22050, "16", "null", "a resampler's or a full-band codec's"},
    {"ac3", "ffmpeg -y -i genuine.wav -c:a ac3 -b:a 448k t.ac3 && ffmpeg -y -i t.ac3 ac3.wav", "ac3", "not lossless",
     "null", 19000, 22050, "16", "null"},
    // Made at a lower rate and resampled: the resampler's wall at its
    // Nyquist frequency is the lower rate's mark, no codec's.
    {"at22k", "sox -R genuine.wav -r 22050 t22.wav && sox -R t22.wav -r 44100 at22k.wav", "", "\"undecided\"",
     "null", 10500, 11100, "16", "22050", "at the Nyquist frequency of 22050 Hz"},
    {"at32k", "sox -R genuine.wav -r 32000 t32.wav && sox -R t32.wav -r 44100 at32k.wav", "", "\"undecided\"",
     "null", 15200, 16100, "16", "32000", "at the Nyquist frequency of 32000 Hz"},
    // An MP3 at 128 kbit/s that dropped its top scalefactor band from 16
    // kHz: a wall where a 32 kHz rate's sits, but too shallow for a
    // resampler's stop band, so it names no rate.
    {"mp3at16k",
     "sox -R -r 44100 -c 2 -n -b 24 t.wav synth 16 square 110 sine 660 gain -8 lowpass 9000 tremolo 5 70 && "
     "sox -R t.wav -b 16 t16.wav gain -n -3 && ffmpeg -y -i t16.wav -c:a libmp3lame -b:a 128k t.mp3 && "
     "ffmpeg -y -i t.mp3 mp3at16k.wav",
     "libmp3lame", "\"undecided\"", "null", 15200, 16100, "16", "null", "shallower than a resampler's stop band"},
    // One loud burst in digital silence: no grid from frames that end at
    // the zeros.
    {"burst", "sox -R -D -r 44100 -c 2 -n -b 16 burst.wav synth 0.6 pinknoise gain -6 pad 2.5 3", "", "not lossy",
     "null", 15000, 22050, "16", "null"},
    // Bells: their top partials fade first, between strikes.
    {"bells",
     synth + "bells.wav synth 1.5 sine 1320 sine 3390 sine 7700 sine 12900 sine 18300 fade q 0 1.5 1.45 repeat 3",
     "", "not lossy", "null", 15000, 22050, "16", "null"},
    // Noise-shaped dither lifts the treble above the content level: a
    // genuine file stays clear of lossy, an MP3 of lossless.
    {"shaped", "sox -R genuine.wav shaped.wav gain -2 dither -s", "", "not lossy", "null", 15000, 22050, "16",
     "null"},
    {"mp3shaped",
     "ffmpeg -y -i genuine.wav -c:a libmp3lame -b:a 192k t.mp3 && ffmpeg -y -i t.mp3 t.wav && sox -R t.wav "
     "mp3shaped.wav gain -2 dither -s",
     "libmp3lame", "not lossless", "*", 15000, 22050, "16", "null"},
    // Shaped dither over an MP3's low-pass: the music's bands vary, the
    // dither's above them hold still.
    {"mp3v2shaped",
     "ffmpeg -y -i genuine.wav -c:a libmp3lame -q:a 2 t.mp3 && ffmpeg -y -i t.mp3 t.wav && sox -R t.wav "
     "mp3v2shaped.wav gain -2 dither -s",
     "libmp3lame", "\"lossy\"", "*", 15000, 22050, "16", "null"},
    // Shaped dither fills the lines the encoder zeroed above 12 kHz: the
    // grid shows on the lines below.
    {"mp3shaped128",
     "ffmpeg -y -i genuine.wav -c:a libmp3lame -b:a 128k t.mp3 && ffmpeg -y -i t.mp3 t.wav && sox -R t.wav "
     "mp3shaped128.wav gain -2 dither -s",
     "libmp3lame", "\"lossy\"", "\"mp3\"", 15000, 22050, "16", "null", "on the lower lines, under the steady noise"},
    // The genuine look-alike: a treble that sinks into shaped dither over
    // kilohertzes.
    {"gentleshaped", "sox -R genuine.wav gentleshaped.wav lowpass 14000 lowpass 14000 gain -2 dither -s", "",
     "not lossy", "null", 13000, 22050, "16", "null"},
    {"gentle", "sox -R genuine.wav gentle.wav lowpass 6000 lowpass 6000", "", "not lossy", "null", 8000, 22050, "16",
     "null"},
    // No wall (the content rolls off before the encoder's low-pass): the
    // granule grid.
    {"mp3gentle", "ffmpeg -y -i gentle.wav -c:a libmp3lame -b:a 128k t.mp3 && ffmpeg -y -i t.mp3 mp3gentle.wav",
     "libmp3lame", "\"lossy\"", "\"mp3\"", 8000, 17000, "16", "null", "MP3 granule grid at offset"},
    {"quiet", synth + "quiet.wav synth 6 pinknoise gain -65", "", "\"undecided\"", "null", 5000, 22050, "16", "null"},
    {"mono", "sox -R -r 44100 -c 1 -n -b 16 mono.wav" + music, "", "\"lossless\"", "null", 22050, 22050, "16",
     "null"},
    {"silence", "sox -R -D -r 44100 -c 2 -n -b 16 silence.wav trim 0 3", "", "\"undecided\"", "null", -1, -1, "null", "null"},
    // Too little loud material to say lossless.
    {"short", synth + "short.wav synth 1 pinknoise gain -8", "", "\"undecided\"", "null", 22050, 22050, "16",
     "null", "too little to say lossless"},
    {"padded24", "sox -R genuine.wav -b 24 padded24.wav", "", "\"lossless\"", "null", 22050, 22050, "16", "null"},
    // Steady noise: its first look may come near a grid's hint, so only
    // "not lossy" is asked of it; its bits are the point.
    {"real24", "sox -R -r 44100 -c 2 -n -b 24 real24.wav synth 6 pinknoise gain -8", "", "not lossy", "null",
     22050, 22050, "24", "null"},
    // Its own rounding noise keeps the top band from resting: undecided.
    {"eight", "sox -R genuine.wav -b 8 eight.wav", "", "\"undecided\"", "null", 22050, 22050, "8", "null",
     "never fell quieter"},
    {"pad32", "sox -R real24.wav -b 32 -e signed pad32.wav", "", "not lossy", "null", 22050, 22050, "24", "null"},
    // No grid search at 96 kHz: nothing says lossless.
    {"up96", "sox -R genuine.wav -r 96000 up96.wav", "", "\"undecided\"", "null", 19800, 22100, "16", "44100"},
    // FFmpeg's default resampler: a softer filter, falling from 97 % of
    // the old Nyquist frequency to some 4 kHz past it, where a 48 kHz
    // source's has not begun.
    {"up96f", "ffmpeg -y -i genuine.wav -ar 96000 up96f.wav", "", "\"undecided\"", "null", 22000, 26000, "16",
     "44100"},
    {"up96f48",
     "sox -R -r 48000 -c 2 -n -b 16 g48.wav" + music + " && ffmpeg -y -i g48.wav -ar 96000 up96f48.wav", "",
     "\"undecided\"", "null", 20000, 48000, "16", "48000"},
    // A 96 kHz render whose treble fades out across 22 kHz: no lower rate.
    {"hiresfade",
     "sox -R -r 96000 -c 2 -n -b 24 hiresfade.wav synth 6 pinknoise tremolo 2 99.7 lowpass 20000 lowpass 20000 "
     "gain -8",
     "", "not lossy", "null", 20000, 48000, "24", "null"},
    {"hires96", "sox -R -r 96000 -c 2 -n -b 24 hires96.wav synth 6 whitenoise gain -8", "", "\"undecided\"",
     "null", 48000, 48000, "24", "null"},
    // Upsampled with nothing near 22 kHz to make a wall: the source's floor
    // ends at its Nyquist frequency, only white rounding noise above.
    {"upgentle", "sox -R gentle.wav -r 96000 upgentle.wav", "", "not lossy", "null", 8000, 22100, "16", "44100"},
    // A genuine 96 kHz recording whose treble fades out below 22 kHz.
    {"hiresdark", "sox -R -r 96000 -c 2 -n -b 24 hiresdark.wav synth 6 pinknoise lowpass 4000 lowpass 4000 gain -8",
     "", "not lossy", "null", 8000, 48000, "24", "null"},
};

class ScanOrigin : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!run("command -v sox") || !run("command -v ffmpeg"))
      return;
    dir = new TempDir;
    ASSERT_TRUE(run("cd " + q(dir->path()) + " && " + synth + "genuine.wav" + music));
    for (const TCase& c : cases)
      if (!c.make.empty() && (c.encoder.empty() || hasencoder(c.encoder))) {
        ASSERT_TRUE(run("cd " + q(dir->path()) + " && " + c.make)) << c.name;
      }
    run("rm -f " + q(dir->path()) + "/t.* " + q(dir->path()) + "/t22.wav " + q(dir->path()) + "/t32.wav " +
        q(dir->path()) + "/g48.wav");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!dir)
      GTEST_SKIP() << "sox and ffmpeg make the files";
  }

  // Rows by file name (without the folder and .wav).
  static std::map<std::string, std::string> rows(const std::string& out) {
    std::map<std::string, std::string> by;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string row = out.substr(at, end - at);
      const std::string file = value(row, "file");
      const std::size_t slash = file.rfind('/');
      by[file.substr(slash + 1, file.size() - slash - 6)] = row;
    }
    return by;
  }

  static TempDir* dir;
};

TempDir* ScanOrigin::dir = nullptr;

TEST_F(ScanOrigin, EachCaseReadsAsItWasMade) {
  const ScanRun r = scan("-q --json --origin -r " + q(dir->path()));
  ASSERT_LE(r.status, 1) << r.err;
  const std::map<std::string, std::string> by = rows(r.out);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.encoder.empty() && !hasencoder(c.encoder))
      continue;
    ASSERT_EQ(by.count(c.name), 1u) << r.out;
    const std::string& row = by.at(c.name);
    if (c.origin == "not lossy") {
      EXPECT_NE(value(row, "origin"), "\"lossy\"") << row;
    } else if (c.origin == "not lossless") {
      EXPECT_NE(value(row, "origin"), "\"lossless\"") << row;
    } else {
      EXPECT_EQ(value(row, "origin"), c.origin) << row;
    }
    if (c.codec != "*") {
      EXPECT_EQ(value(row, "origin_codec"), c.codec) << row;
    }
    EXPECT_EQ(value(row, "bits_used"), c.bits) << row;
    EXPECT_EQ(value(row, "upsampled_from_hz"), c.upsampled) << row;
    const std::string band = value(row, "bandwidth_hz");
    if (c.bandlow < 0) {
      EXPECT_EQ(band, "null") << row;
    } else {
      ASSERT_NE(band, "null") << row;
      EXPECT_GE(std::stoi(band), c.bandlow) << row;
      EXPECT_LE(std::stoi(band), c.bandhigh) << row;
    }
    EXPECT_NE(value(row, "origin_evidence"), "null") << row;
    if (!c.evidence.empty()) {
      EXPECT_NE(value(row, "origin_evidence").find(c.evidence), std::string::npos) << row;
    }
  }
}

// The figures come back from the cache as they were computed, in every form.
TEST_F(ScanOrigin, TheCacheKeepsTheAnswer) {
  const std::string cache = dir->file("results.db");
  for (const std::string form : {"--json", "--csv", ""}) {
    const std::string options = "-q " + form + " --origin -r " + q(dir->path());
    const ScanRun fresh = scan(options);
    const ScanRun filled = scan("--cache " + q(cache) + " " + options);
    const ScanRun again = scan("--cache " + q(cache) + " " + options);
    EXPECT_EQ(filled.out, fresh.out) << form;
    EXPECT_EQ(again.out, fresh.out) << form;
    EXPECT_NE(fresh.out.find(form == "--csv" ? "origin_evidence" : form == "" ? "Origin" : "\"origin\""),
              std::string::npos)
        << fresh.out;
  }
}

} // namespace
