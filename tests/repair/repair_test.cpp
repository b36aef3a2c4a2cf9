// The repair end to end: clipped tones and chords restored close to the
// original with every unclipped sample exact, in every shape of file the
// scanner reads; what must be left alone left alone; no part file ever
// left behind.
#include "repairfiles.h"

#include "audio/decodedaudio.h"
#include "audio/readfile.h"
#include "repair/repairfile.h"
#include "support/process.h"
#include "tags/tracktags.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace repairtest;
using namespace testsupport;

namespace {

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TRepairResult repair(const std::string& name, const std::string& outdir = "",
                     TRepairFormat format = TRepairFormat::automatic) {
  TRepairOptions options;
  options.threads = 3;
  options.outdir = outdir;
  options.format = format;
  TNoProgress none;
  return repairfile(name, options, none);
}

bool encode(const std::string& from, const std::string& options, const std::string& to) {
  return runcommand("ffmpeg -nostdin -loglevel error -y -i " + shellquote(from) + " " + options + " " +
                    shellquote(to))
             .status == 0;
}

struct RestoreCase {
  const char* name;
  std::vector<double> frequencies, amplitudes;
  int32_t channels, bits;
  double low, high;
  bool onlyleft;
  double rightgain;
  bool flac;
  // The copy auto chooses: a float WAV, or FLAC for a compressed 16-bit input.
  const char* output = "take.repaired.wav";
  TRepairFormat format = TRepairFormat::automatic;
  int32_t rate = 44100;
  double gaindb = 0;  // a float copy takes none; a FLAC whole steps
};

// The copy as floats at the input's scale: a FLAC decoded by ffmpeg (24
// bits to float is exact) and its stated gain undone, which is a power of
// two (a whole 6.02 dB step) or the test fails here.
FloatWav readcopy(const TRepairResult& r, const TempDir& dir) {
  if (r.output.size() < 5 || r.output.compare(r.output.size() - 5, 5, ".flac") != 0)
    return readfloatwav(readFile(r.output));
  const std::string wav = dir.file("decoded.wav");
  EXPECT_TRUE(encode(r.output, "-c:a pcm_f32le", wav));
  FloatWav w = readfloatwav(readFile(wav));
  ::unlink(wav.c_str());
  const double steps = -r.gaindb / (20 * std::log10(2.0));
  const int shift = static_cast<int>(std::lround(steps));
  EXPECT_NEAR(steps, shift, 1e-9) << r.gaindb;
  EXPECT_GE(shift, 0);
  // The fewest steps that hold the peak: one fewer would not.
  float peak = 0;
  for (float v : w.samples)
    peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.0f);
  if (shift > 0) {
    EXPECT_GT(2 * peak, 8388607.0f / 8388608.0f) << "gain " << r.gaindb << " dB, more than the peak needs";
  }
  for (float& v : w.samples)
    v = std::ldexp(v, shift);
  return w;
}

} // namespace

TEST(Repair, RestoresClippedTonesWithEveryUnclippedSampleExact) {
  const std::vector<double> chordf{261.6, 329.6, 392.0, 523.3}, chorda{0.3, 0.25, 0.2, 0.15},
      quiet{0.12, 0.1, 0.08, 0.06}, loud{0.45, 0.375, 0.3, 0.225};
  const RestoreCase cases[] = {
      {"sine", {997}, {0.9}, 2, 16, -0.6, 0.6, false, 1.0, false},
      {"chord", chordf, chorda, 2, 16, -0.6, 0.6, false, 1.0, false},
      {"asymmetric", chordf, chorda, 2, 16, -0.75, 0.55, false, 1.0, false},
      {"left channel only", chordf, chorda, 2, 16, -0.6, 0.6, true, 0.8, false},
      {"24-bit", chordf, chorda, 2, 24, -0.6, 0.6, false, 1.0, false},
      {"mono", {997}, {0.9}, 1, 16, -0.6, 0.6, false, 1.0, false},
      {"24-bit FLAC", chordf, chorda, 2, 24, -0.65, 0.65, false, 1.0, true},
      // Where the level search does not look: the ceiling itself.
      {"below half of full scale", chordf, quiet, 2, 16, -0.24, 0.24, false, 1.0, false},
      // Restored peaks above full scale: the FLAC turned down a step.
      {"16-bit FLAC to FLAC", chordf, loud, 2, 16, -0.95, 0.95, false, 1.0, true, "take.repaired.flac",
       TRepairFormat::automatic, 48000, -6.02},
      {"mono FLAC to FLAC", {997}, {1.3}, 1, 16, -0.9, 0.9, false, 1.0, true, "take.repaired.flac",
       TRepairFormat::automatic, 44100, -6.02},
      {"WAV to FLAC when asked", chordf, chorda, 2, 16, -0.6, 0.6, false, 1.0, false, "take.repaired.flac",
       TRepairFormat::flac},
      {"FLAC to WAV when asked", chordf, loud, 2, 16, -0.95, 0.95, false, 1.0, true, "take.repaired.wav",
       TRepairFormat::wav},
      // Every one of the 24 bits through the FLAC: peaks that stay inside.
      {"24-bit WAV to FLAC when asked", chordf, chorda, 2, 24, -0.6, 0.6, false, 1.0, false, "take.repaired.flac",
       TRepairFormat::flac},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Signal original = tones(c.frequencies, c.amplitudes, 1.0, c.channels, c.rightgain, c.rate);
    const Signal clipped = clip(original, c.low, c.high, c.onlyleft);
    const std::vector<int32_t> q = quantise(clipped, c.bits);
    const std::string wav = dir.file("take.wav");
    writeFile(wav, pcmwav(q, c.channels, original.rate, c.bits));
    std::string input = wav;
    if (c.flac) {
      input = dir.file("take.flac");
      ASSERT_TRUE(encode(wav, "-c:a flac", input));
      ::unlink(wav.c_str());
    }
    const TRepairResult r = repair(input, "", c.format);
    ASSERT_EQ(r.status, TRepairStatus::repaired) << r.message;
    EXPECT_EQ(r.output, dir.file(c.output));
    EXPECT_NEAR(r.gaindb, c.gaindb, 0.01);
    const FloatWav out = readcopy(r, dir);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.rate, original.rate);
    ASSERT_EQ(out.samples.size(), q.size());
    const double full = c.bits == 24 ? 8388608.0 : 32768.0;
    // The scanner's levels, asymmetric and per channel: a few steps inside
    // the limit, where the counts of the clipped values stand out.
    const double step = full / 32768;
    EXPECT_NEAR(r.levels[0].high, std::floor(std::nearbyint(c.high * full) / step), 20);
    EXPECT_NEAR(r.levels[0].low, std::floor(std::nearbyint(c.low * full) / step), 20);
    if (c.onlyleft) {
      EXPECT_FALSE(r.levels[1].any());
    }
    std::vector<double> restored(q.size());
    int64_t clippedcount = 0;
    const auto ch = static_cast<std::size_t>(c.channels);
    for (std::size_t i = 0; i < q.size(); ++i) {
      restored[i] = out.samples[i];
      // Clipped: beyond the level on a flat top, equal to a neighbour.
      const int32_t top = static_cast<int32_t>(std::floor(q[i] / step));
      const TChannelClip& level = r.levels[i % ch];
      const bool flat = (i >= ch && q[i - ch] == q[i]) || (i + ch < q.size() && q[i + ch] == q[i]);
      const float given = static_cast<float>(q[i] / full);
      clippedcount += flat && (top >= level.high || top <= level.low);
      if (flat && top >= level.high) {
        ASSERT_GE(out.samples[i], given) << "sample " << i;
      } else if (flat && top <= level.low) {
        ASSERT_LE(out.samples[i], given) << "sample " << i;
      } else {
        ASSERT_EQ(out.samples[i], given) << "sample " << i;
      }
    }
    EXPECT_EQ(r.stats.clipped, clippedcount);
    const double before = sdr(original.samples, clipped.samples);
    const double after = sdr(original.samples, restored);
    EXPECT_GT(after, before + 15) << "input SDR " << before;
  }
}

TEST(Repair, LeavesAloneWhatItCannotOrNeedNotRepair) {
  TempDir dir;
  const Signal chord = tones({261.6, 329.6, 392.0}, {0.3, 0.3, 0.3}, 1.0, 2);
  // Limited: the values crowd at the level without ever holding it, each
  // top alternating between the level and one step below.
  std::vector<int32_t> limited = quantise(clip(chord, -0.6, 0.6), 16);
  for (std::size_t i = 0; i < limited.size(); ++i)
    if (std::abs(limited[i]) >= 19661 && (i / 2) % 2 == 1)
      limited[i] -= limited[i] > 0 ? 1 : -1;
  // 24-bit samples that use their lowest bit, with peaks to restore above
  // full scale: no whole-step gain keeps them exact in a 24-bit FLAC.
  const Signal loud = tones({261.6, 329.6, 392.0}, {0.45, 0.45, 0.45}, 1.0, 2);
  struct Case {
    const char* file;
    std::string bytes;
    TRepairStatus status;
    const char* message;  // a part of it
    TRepairFormat format = TRepairFormat::automatic;
  } cases[] = {
      {"clean.wav", pcmwav(quantise(chord, 16), 2, 44100, 16), TRepairStatus::clean, "nothing to repair"},
      {"limited.wav", pcmwav(limited, 2, 44100, 16), TRepairStatus::notrepairable,
       "not repairable: soft-clipped or limited"},
      {"broken.flac", "fLaC" + std::string(4000, '\x55'), TRepairStatus::failed, nullptr},
      {"empty.wav", "", TRepairStatus::failed, nullptr},
      {"wide.wav", pcmwav(quantise(clip(loud, -0.95, 0.95), 24), 2, 44100, 24), TRepairStatus::failed,
       "--format wav", TRepairFormat::flac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(dir.file(c.file), c.bytes);
    const TRepairResult r = repair(dir.file(c.file), "", c.format);
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.message) {
      EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(readFile(dir.file(c.file)), c.bytes);
  }
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"broken.flac", "clean.wav", "empty.wav", "limited.wav", "wide.wav"}));
}

// The input's tags in the copy, FLAC's Vorbis comments and WAV's ID3v2 and
// INFO alike, but not those measured on the input's audio: a ReplayGain
// gain would play the turned-down copy 6 dB low, and a verdict of
// "clipped" would follow the repaired file.
TEST(Repair, KeepsTheTagsButNotThoseOfTheInputsAudio) {
  TempDir dir;
  const Signal chord = tones({261.6, 329.6, 392.0}, {0.3, 0.3, 0.3}, 1.0, 2);
  const std::string wav = dir.file("source.wav");
  writeFile(wav, pcmwav(quantise(clip(chord, -0.6, 0.6), 16), 2, 44100, 16));
  const std::string tags =
      "-metadata artist=\"Zoë Keating\" -metadata album=Into -metadata title=Optimist -metadata track=3";
  const struct {
    const char* input;
    const char* options;
    const char* output;
  } cases[] = {
      {"tagged.flac", "-c:a flac", "tagged.repaired.flac"},
      {"tagged.wav", "-c:a pcm_s16le", "tagged.repaired.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_TRUE(encode(wav, tags + " " + c.options, dir.file(c.input)));
    // As the scanner's --write-tags writes them.
    ASSERT_EQ(settags(dir.file(c.input), {{"REPLAYGAIN_TRACK_GAIN", "-7.10 dB"}, {"CLIPSCOPE_VERDICT", "clipped"}}),
              "");
    const TTrackTags in = readtracktags(dir.file(c.input));
    ASSERT_EQ(in.artist, "Zoë Keating");
    ASSERT_EQ(in.loudness.size(), 2u);
    const TRepairResult r = repair(dir.file(c.input));
    ASSERT_EQ(r.status, TRepairStatus::repaired) << r.message;
    ASSERT_EQ(r.output, dir.file(c.output));
    const TTrackTags t = readtracktags(r.output);
    EXPECT_EQ(t.artist, "Zoë Keating");
    EXPECT_EQ(t.album, "Into");
    EXPECT_EQ(t.title, "Optimist");
    EXPECT_EQ(t.track, 3);
    EXPECT_TRUE(t.loudness.empty()) << t.loudness.begin()->first;
  }
}

namespace {

const std::string program = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-repair";

// A heavily clipped chord long enough that the program is still writing
// when a test stops it.
std::string longclipped(const TempDir& dir, double seconds) {
  const Signal chord = tones({110, 164.8, 220, 277.2, 329.6, 440}, {0.25, 0.25, 0.2, 0.2, 0.15, 0.1}, seconds, 2);
  const std::string name = dir.file("long.wav");
  writeFile(name, pcmwav(quantise(clip(chord, -0.55, 0.55), 16), 2, 44100, 16));
  return name;
}

} // namespace

TEST(RepairProgram, RefusesACommandLineItCannotRun) {
  TempDir dir;
  const std::string input = dir.file("a.wav");
  writeFile(input, pcmwav(quantise(tones({440}, {0.3}, 0.1, 2), 16), 2, 44100, 16));
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"--format mp3", "--format wants flac, wav or auto, not \"mp3\""},
      {"-j 0", "-j wants a number from 1 to 1024, not \"0\""},
      {"-o /nonexistent/folder", "no such folder: /nonexistent/folder"},
      {"--frobnicate", "unknown option --frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const ProcessResult r = runcommand(shellquote(program) + " " + c.options + " " + shellquote(input));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(RepairProgram, RefusesAnExistingOutputAndWritesIntoTheFolderAsked) {
  TempDir dir, out;
  const Signal chord = tones({261.6, 329.6, 392.0}, {0.3, 0.3, 0.3}, 0.5, 2);
  const std::string input = dir.file("a.wav");
  writeFile(input, pcmwav(quantise(clip(chord, -0.6, 0.6), 16), 2, 44100, 16));
  writeFile(dir.file("a.repaired.wav"), "keep");
  ProcessResult r = runcommand(shellquote(program) + " -q " + shellquote(input));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("exists: " + dir.file("a.repaired.wav")), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir.file("a.repaired.wav")), "keep");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.repaired.wav", "a.wav"}));

  r = runcommand(shellquote(program) + " -q --json -j 2 -o " + shellquote(out.path()) + " " + shellquote(input));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"result\": \"repaired\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"output\": \"" + out.file("a.repaired.wav") + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"levels\": [["), std::string::npos) << r.out;
  EXPECT_EQ(listing(out.path()), std::vector<std::string>{"a.repaired.wav"});
  EXPECT_TRUE(readfloatwav(readFile(out.file("a.repaired.wav"))).ok);
}

TEST(RepairProgram, LeavesNoPartFileWhenStopped) {
  const struct {
    int sig;
    const char* format;
  } cases[] = {{SIGINT, "wav"}, {SIGTERM, "wav"}, {SIGTERM, "flac"}};
  for (const auto& c : cases) {
    const int sig = c.sig;
    SCOPED_TRACE(std::to_string(sig) + " " + c.format);
    TempDir dir;
    const std::string input = longclipped(dir, 30);
    const pid_t pid = startprogram(program, {"-q", "-j", "1", "--format", c.format, input}, "", "/dev/null", "");
    ASSERT_GT(pid, 0);
    // Stopped once the part file is being written.
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {
      for (const std::string& n : listing(dir.path()))
        writing = writing || n.find(".part-") != std::string::npos;
      if (!writing)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(writing);
    ::kill(pid, sig);
    EXPECT_EQ(waitprogram(pid), -1);  // ended by the signal
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"long.wav"});
  }
}

// A full disk, as the kernel reports it to a process over its file size
// limit (EFBIG, with SIGXFSZ ignored): a clear error, status 2, and nothing
// left in the folder, whichever file the writing stopped in.
TEST(RepairProgram, LeavesNothingWhenTheDiskIsFull) {
  // The FLAC stops in the spool of floats, its largest file.
  const struct {
    const char* format;
    const char* blocks;  // of 512 bytes
    const char* output;
  } cases[] = {
      {"wav", "64", "long.repaired.wav"},
      {"flac", "64", "long.repaired.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.blocks);
    TempDir dir, out;
    const std::string input = longclipped(dir, 1);
    const ProcessResult r = runcommand(std::string("ulimit -f ") + c.blocks + " && trap '' XFSZ && exec " +
                                       shellquote(program) + " -q --format " + c.format + " -o " +
                                       shellquote(out.path()) + " " + shellquote(input));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(out.file(c.output) + ": File too large"), std::string::npos) << r.out;
    EXPECT_EQ(listing(out.path()), std::vector<std::string>{});
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"long.wav"});
  }
}

// The FLAC encoder's own writing on a full disk (/dev/full fails every
// write with ENOSPC): the system's reason, not a file reported whole.
TEST(Repair, FlacWriterReportsAFullDisk) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string error;
  try {
    const std::unique_ptr<TFlacWriter> writer = openflacwriter(fd, "out.flac", 2, 44100);
    std::vector<int32_t> frames(2 * 44100);
    for (std::size_t i = 0; i < frames.size(); ++i)
      frames[i] = static_cast<int32_t>((i * 7919) % 16777216) - 8388608;
    writer->write(frames.data(), 44100);
    writer->finish();
  } catch (const EFileError& e) {
    error = e.what();
  }
  ::close(fd);
  EXPECT_EQ(error, "out.flac: No space left on device");
}
