// The verdict on material made here: music-like sound, hard-clipped, scaled
// down, through a lossy codec, next to a clean loud sine and clean music.
// Also the real ffmpeg on several FLAC files at once, and a termination
// signal while ffmpeg decodes. These run ffmpeg, so they run alone.
#include "audio/decompress.h"
#include "base/numbers.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "console/fakeffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr int rate = 44100;

// Five seconds of something like music, peak 1.0: decaying notes with an
// overtone over a bass, and low-passed noise with a drum-like burst at every
// note; the channels differ a little. A fixed linear congruential generator,
// so every run makes the same samples.
std::vector<double> musiclike() {
  const int frames = 5 * rate;
  std::vector<double> out(2 * static_cast<std::size_t>(frames));
  const double notes[] = {110, 146.83, 164.81, 196, 220, 261.63, 293.66, 329.63, 392, 440};
  uint32_t state = 1;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  };
  double f1 = 0, f2 = 0, f3 = 0, ph1 = 0, ph2 = 0, ph3 = 0;
  double lp[2][2] = {{0, 0}, {0, 0}};
  const int note = rate * 3 / 10;
  for (int i = 0; i < frames; ++i) {
    if (i % note == 0) {
      f1 = 2 * notes[(state >> 9) % 10];
      next();
      f2 = notes[(state >> 9) % 10];
      next();
      f3 = notes[(state >> 9) % 5] / 2;
      next();
    }
    const double t = (i % note) / static_cast<double>(rate);
    ph1 += 2 * pi * f1 / rate;
    ph2 += 2 * pi * f2 / rate;
    ph3 += 2 * pi * f3 / rate;
    const double tone =
        std::exp(-4 * t) * (0.35 * std::sin(ph1) + 0.12 * std::sin(2 * ph1) + 0.3 * std::sin(ph2) + 0.4 * std::sin(ph3));
    const double drum = 0.6 + 2.5 * std::exp(-20 * t);
    for (int c = 0; c < 2; ++c) {
      lp[c][0] += 0.2 * (next() - lp[c][0]);
      lp[c][1] += 0.2 * (lp[c][0] - lp[c][1]);
      out[2 * static_cast<std::size_t>(i) + c] = (c ? 0.9 : 1.0) * tone + drum * lp[c][1];
    }
  }
  double peak = 0;
  for (double v : out)
    peak = std::max(peak, std::fabs(v));
  for (double& v : out)
    v /= peak;
  return out;
}

// Gain times full scale, rounded, and hard-clipped to the 16-bit range.
std::vector<int16_t> clip16(const std::vector<double>& x, double gain) {
  std::vector<int16_t> s;
  for (double v : x)
    s.push_back(static_cast<int16_t>(std::clamp<long long>(std::llrint(v * gain * 32767), -32768, 32767)));
  return s;
}

std::vector<int16_t> scaled(const std::vector<int16_t>& s, double db) {
  std::vector<int16_t> out;
  const double g = std::pow(10.0, db / 20);
  for (int16_t v : s)
    out.push_back(static_cast<int16_t>(std::llrint(v * g)));
  return out;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a shell command, and its exit status when asked.
std::string capture(const std::string& command, int* status = nullptr) {
  const ProcessResult r = runcommand(command);
  if (status)
    *status = r.status;
  return r.out;
}

const std::string scanner = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan";

// The value of "key" in a JSON line, as text.
std::string field(const std::string& line, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const std::size_t at = line.find(k);
  if (at == std::string::npos)
    return "(missing)";
  const std::size_t start = at + k.size();
  const std::size_t end = line[start] == '[' ? line.find(']', start) + 1 : line.find_first_of(",}", start);
  std::string v = line.substr(start, end - start);
  if (!v.empty() && v.front() == '"')
    v = v.substr(1, v.size() - 2);
  return v;
}

// A JSON line without its "file" key, for comparing two files' figures.
// Everything after the name but the container's name.
std::string figures(const std::string& line) {
  std::string f = line.substr(line.find("\", \"ok\""));
  const std::size_t at = f.find(", \"format\": ");
  if (at != std::string::npos)
    f.erase(at, f.find(',', at + 2) - at);
  return f;
}

class ScanWithFfmpeg : public ::testing::Test {
protected:
  void SetUp() override {
    if (findffmpeg().empty())
      GTEST_SKIP() << "ffmpeg is not on PATH";
  }
  // Encodes `wav` with ffmpeg's command line, given after "-i wav".
  bool encode(const std::string& wav, const std::string& options, const std::string& out) {
    return run("ffmpeg -nostdin -v error -y -i '" + wav + "' " + options + " '" + out + "'") == 0;
  }

  TempDir dir;
};

TEST_F(ScanWithFfmpeg, VerdictsOnMusicLikeMaterial) {
  const std::vector<double> music = musiclike();
  const std::vector<int16_t> hard = clip16(music, 3.0);  // up to 9.5 dB over full scale
  writeFile(dir.file("clean music.wav"), cdWav(clip16(music, 0.89)));
  writeFile(dir.file("clipped.wav"), cdWav(hard));
  writeFile(dir.file("clipped -3 dB.wav"), cdWav(scaled(hard, -3)));
  std::vector<int16_t> sine;
  for (int i = 0; i < 5 * rate; ++i) {
    const auto v = static_cast<int16_t>(std::lrint(32000 * std::sin(2 * pi * 1000 * i / rate)));
    sine.insert(sine.end(), {v, v});
  }
  writeFile(dir.file("sine 1 kHz.wav"), cdWav(sine));
  // The lossy round trip: the decoder's overshoot on the clipped stretches
  // meets the 16-bit limit again, where the samples pile up and hold.
  if (run("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame") == 0) {
    ASSERT_TRUE(encode(dir.file("clipped.wav"), "-c:a libmp3lame -b:a 192k", dir.file("clipped.mp3")));
    ASSERT_TRUE(encode(dir.file("clipped.mp3"), "-c:a pcm_s16le", dir.file("clipped mp3.wav")));
  }

  int status = -1;
  const std::string out = capture(scanner + " --json -j 2 '" + dir.path() + "'", &status);
  std::map<std::string, std::string> verdicts;
  for (const std::string& line : lines(out)) {
    const std::string name = fs::path(field(line, "file")).filename().string();
    verdicts[name] = field(line, "verdict");
    SCOPED_TRACE(line);
    if (name == "clean music.wav") {
      EXPECT_EQ(verdicts[name], "clean");
      EXPECT_EQ(field(line, "longest_run"), "0");
    } else if (name == "clipped.wav" || name == "clipped -3 dB.wav") {
      // Scaling keeps equal samples equal: the flat tops survive -3 dB.
      EXPECT_EQ(verdicts[name], "clipped");
      EXPECT_GE(std::stoi(field(line, "longest_run")), 20);
      EXPECT_NE(field(line, "clipping_areas"), "[]");
    } else if (name == "clipped mp3.wav") {
      EXPECT_NE(verdicts[name], "clean");
    } else if (name == "sine 1 kHz.wav") {
      // Its values pile up near the peaks, so a level is found; it never
      // holds a value, so it is not called clipped.
      EXPECT_NE(field(line, "clipping_max"), "null");
      EXPECT_LT(std::stoi(field(line, "longest_run")), 5);
      EXPECT_NE(verdicts[name], "clipped");
    }
  }
  EXPECT_EQ(verdicts.size(), 4u + (fs::exists(dir.file("clipped mp3.wav")) ? 1 : 0)) << out;
  EXPECT_EQ(status, 1);
  if (!fs::exists(dir.file("clipped mp3.wav")))
    GTEST_SKIP() << "ffmpeg has no MP3 encoder: the lossy round trip was left out";
}

TEST_F(ScanWithFfmpeg, FlacFilesGiveTheFiguresOfTheirWavFilesDecodedSideBySide) {
  const std::vector<double> music = musiclike();
  const std::string flacs = dir.file("flac"), wavs = dir.file("wav");
  fs::create_directory(flacs);
  fs::create_directory(wavs);
  const std::vector<std::pair<const char*, double>> files = {{"a", 3.0}, {"b", 0.7}, {"c", 1.5}, {"d", 2.0}};
  for (const auto& [name, gain] : files) {
    const std::string wav = wavs + "/" + name + ".wav";
    writeFile(wav, cdWav(clip16(music, gain)));
    // Names in mixed case, as rips come.
    const std::string flac = flacs + "/" + name + (name[0] == 'b' ? ".FLAC" : ".flac");
    ASSERT_TRUE(encode(wav, "-c:a flac", flac));
  }
  const std::string tempdir = dir.file("tmp");
  fs::create_directory(tempdir);
  const std::string env = "TEMP='" + tempdir + "' ";
  const std::vector<std::string> fromflac = lines(capture(env + scanner + " --json -j 4 '" + flacs + "'"));
  const std::vector<std::string> fromwav = lines(capture(scanner + " --json -j 1 '" + wavs + "'"));
  ASSERT_EQ(fromflac.size(), files.size());
  ASSERT_EQ(fromwav.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(field(fromflac[i], "ok"), "true") << fromflac[i];
    EXPECT_EQ(figures(fromflac[i]), figures(fromwav[i]));
  }
  EXPECT_TRUE(fs::is_empty(tempdir)) << "a private folder was left behind";
}

// A termination signal ends the scan by that signal; the rows printed so far
// are whole, and nothing is written anywhere else.
TEST(ScanStop, ATerminationSignalEndsTheScanWithWholeRows) {
  TempDir dir;
  const std::string lib = dir.file("lib");
  fs::create_directory(lib);
  const std::vector<int16_t> music = clip16(musiclike(), 1.5);
  for (int i = 0; i < 60; ++i)
    writeFile(lib + "/" + std::to_string(100 + i) + ".wav", cdWav(music));
  const std::string tempdir = dir.file("tmp");
  fs::create_directory(tempdir);
  const std::string outfile = dir.file("out");

  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(outfile.c_str(), "w", stdout);
    ::setenv("TMPDIR", tempdir.c_str(), 1);
    execl(scanner.c_str(), scanner.c_str(), "--json", "-j", "1", lib.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for the first row, then stop the scanner.
  for (int i = 0; i < 400 && readFile(outfile).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(fs::is_empty(tempdir)) << "something was written to the temporary folder";
  const std::vector<std::string> rows = lines(readFile(outfile));
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 60u) << "the scan was not stopped";
  for (const std::string& row : rows)
    EXPECT_EQ(row.back(), '}') << row;
  const std::string out = readFile(outfile);
  EXPECT_EQ(out.back(), '\n');
}

} // namespace
