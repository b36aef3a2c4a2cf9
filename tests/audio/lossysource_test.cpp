// Lossy files decoded in-process: every codec delivers the floating-point
// samples FFmpeg decodes, each as floor(x * 32768) within the 16-bit range,
// and counts those at or beyond full scale, and their longest run, before
// that conversion clips them. The oracle is the ffmpeg program's own
// decoding of the same file to 32-bit floats. Files are made by the
// encoders users make them with (lame, oggenc, opusenc, FFmpeg's AAC) from
// a signal with full-scale peaks, which every codec rings beyond.
#include "audio/decodedaudio.h"
#include "audio/opensource.h"
#include "audio/sourceerrors.h"
#include "sourcefixtures.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace testsupport;
using namespace sourcefixtures;

namespace {

bool have(const char* program) { return runcommand(std::string("command -v ") + program + " >/dev/null").status == 0; }

struct TReference {
  std::string frames;  // CD layout
  int64_t overs = 0;
  int64_t longest = 0;
};

// The ffmpeg program's floats of `name` (by `decoder` where its choice is
// a fixed-point one), converted and counted as the source must.
TReference reference(const std::string& name, int channels, const std::string& decoder) {
  const ProcessResult r = runcommand("ffmpeg -nostdin -v error " + decoder + " -i " + shellquote(name) +
                                     " -f f32le -c:a pcm_f32le -");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> x(r.out.size() / 4);
  std::memcpy(x.data(), r.out.data(), 4 * x.size());
  TReference ref;
  int64_t run[2] = {0, 0};
  const std::size_t frames = x.size() / static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    int16_t lr[2];
    for (int c = 0; c < 2; ++c) {
      const float v = x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c % channels)];
      lr[c] = static_cast<int16_t>(std::clamp(std::floor(static_cast<double>(v) * 32768.0), -32768.0, 32767.0));
      const bool over = v >= 1.0f || v <= -1.0f;
      ref.overs += over;
      run[c] = over ? run[c] + 1 : 0;
      ref.longest = std::max(ref.longest, run[c]);
    }
    ref.frames += samples({lr[0], lr[1]});
  }
  return ref;
}

} // namespace

TEST(LossySource, EveryCodecDeliversTheDecodedSamplesAndCountsTheOvers) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg decodes the reference";
  TempDir dir;
  const std::vector<int16_t> s16 = signal16(2 * 44100);
  writeFile(dir.file("in.wav"), cdWav(s16));
  writeFile(dir.file("mono.wav"), wav(samples(leftonly(s16)), 1, 44100, 16));
  struct Case {
    const char* name;
    const char* encoder;  // the program that must be there
    const char* command;  // IN and OUT replaced
    const char* input;
    const char* out;
    const char* format;
    int channels;
    int rate;
  };
  const Case cases[] = {
      {"MP3 by lame", "lame", "lame --quiet IN OUT", "in.wav", "a.mp3", "mp3", 2, 44100},
      {"MP3 mono by lame", "lame", "lame --quiet -m m IN OUT", "mono.wav", "b.mp3", "mp3", 1, 44100},
      {"MP3 named .flac", "lame", "lame --quiet IN OUT", "in.wav", "c.flac", "mp3", 2, 44100},
      {"MP2 by FFmpeg", "ffmpeg", "ffmpeg -nostdin -v error -i IN -c:a mp2 OUT", "in.wav", "h.mp2", "mp2", 2, 44100},
      {"Ogg Vorbis by oggenc", "oggenc", "oggenc -Q IN -o OUT", "in.wav", "d.ogg", "vorbis", 2, 44100},
      {"Opus by opusenc", "opusenc", "opusenc --quiet IN OUT", "in.wav", "e.opus", "opus", 2, 48000},
      {"AAC in m4a by FFmpeg", "ffmpeg", "ffmpeg -nostdin -v error -i IN -c:a aac OUT", "in.wav", "f.m4a", "aac",
       2, 44100},
      {"AAC as ADTS by FFmpeg", "ffmpeg", "ffmpeg -nostdin -v error -i IN -c:a aac OUT", "in.wav", "g.aac", "aac",
       2, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!have(c.encoder)) {
      ADD_FAILURE() << c.encoder << " is not installed (the Makefile's packages)";
      continue;
    }
    const std::string out = dir.file(c.out);
    std::string command = c.command;
    command.replace(command.find("IN"), 2, shellquote(dir.file(c.input)));
    command.replace(command.find("OUT"), 3, shellquote(out));
    ASSERT_EQ(runcommand(command).status, 0) << command;
    const TReference ref = reference(out, c.channels, c.format == std::string("mp2") ? "-c:a mp2float" : "");
    ASSERT_GT(ref.overs, 0) << "the material should ring beyond full scale";

    const std::unique_ptr<TFrameSource> source = openaudiosource(out);
    EXPECT_TRUE(source->info().lossy);
    EXPECT_EQ(source->info().format, c.format);
    EXPECT_EQ(source->info().channels, c.channels);
    EXPECT_EQ(source->info().samplerate, c.rate);
    const std::string first = readall(*source);
    EXPECT_TRUE(first == ref.frames) << first.size() << " bytes against " << ref.frames.size();
    EXPECT_EQ(source->overs(), ref.overs);
    EXPECT_EQ(source->longestoverrun(), ref.longest);
    // A second pass delivers the same and counts nothing twice.
    source->rewind();
    EXPECT_TRUE(readall(*source) == first);
    EXPECT_EQ(source->overs(), ref.overs);
    EXPECT_EQ(source->longestoverrun(), ref.longest);
  }
}

// A lossy format nothing here reads, and a lossless codec in a lossy
// format's container.
TEST(LossySource, NamesAndCodecsNotReadAreRefused) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg makes the files";
  TempDir dir;
  writeFile(dir.file("in.wav"), cdWav(signal16(44100)));
  struct Case {
    const char* args;
    const char* out;
    const char* says;
  };
  for (const Case& c : {Case{"-c:a wmav2", "b.wma", "wma"},
                        Case{"-c:a flac -f ogg", "c.oga", ""}}) {
    SCOPED_TRACE(c.out);
    const std::string out = dir.file(c.out);
    ASSERT_EQ(runcommand("ffmpeg -nostdin -v error -i " + shellquote(dir.file("in.wav")) + " " + c.args + " " +
                         shellquote(out))
                  .status,
              0);
    if (*c.says == '\0') {
      // FLAC in Ogg is lossless: read, and not called lossy.
      EXPECT_FALSE(openaudiosource(out)->info().lossy);
      continue;
    }
    try {
      openaudiosource(out);
      ADD_FAILURE() << "opened";
    } catch (const EUnsupportedFormat& e) {
      EXPECT_EQ(std::string(e.what()), std::string("lossy or unsupported format: ") + c.says);
    }
  }
}

// A lossy file cut short of the length its container states, or with a
// damaged Ogg page (which FFmpeg's demuxer drops, stamping on over the
// hole), is an error, as a damaged lossless file is: its figures would call
// part of a recording clean.
TEST(LossySource, CutAndDamagedFilesAreErrors) {
  if (!have("lame") || !have("oggenc"))
    GTEST_SKIP() << "lame and oggenc make the files";
  TempDir dir;
  writeFile(dir.file("in.wav"), cdWav(signal16(2 * 44100)));
  struct Case {
    const char* command;
    const char* out;
    bool cut;  // else a byte in the middle changed
    const char* says;
  };
  for (const Case& c : {Case{"lame --quiet IN OUT", "a.mp3", true, "the file ends early, 2.0"},
                        Case{"oggenc -Q IN -o OUT", "b.ogg", false, "damaged data skipped by the demuxer"}}) {
    SCOPED_TRACE(c.out);
    std::string command = c.command;
    command.replace(command.find("IN"), 2, shellquote(dir.file("in.wav")));
    command.replace(command.find("OUT"), 3, shellquote(dir.file(c.out)));
    ASSERT_EQ(runcommand(command).status, 0);
    EXPECT_EQ(readall(*openaudiosource(dir.file(c.out))).size(), 4u * 2 * 44100);
    std::string bytes = readFile(dir.file(c.out));
    if (c.cut)
      bytes.resize(bytes.size() / 2);
    else
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    const std::string damaged = dir.file(std::string("damaged-") + c.out);
    writeFile(damaged, bytes);
    try {
      readall(*openaudiosource(damaged));
      ADD_FAILURE() << "read to its end";
    } catch (const EDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}
