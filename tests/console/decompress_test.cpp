// Running ffmpeg: a scripted stand-in for the run's behaviour, the real
// program for the decoding itself. No application object: the scanner runs
// this code without one.
#include "audio/decompress.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "fakeffmpeg.h"
#include "recordingconsole.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample bytes of a CD WAV file.
std::string sampledata(const std::string& name) {
  const TCdWavResult r = checkcdwav(name);
  EXPECT_EQ(r.check, TCdWavCheck::cdwav) << name;
  TReadFile file(name);
  std::string data(r.header.datasize, '\0');
  data.resize(file.readAt(r.header.dataoffset, data.data(), data.size()));
  return data;
}

// The scheduling policy of a running process as the kernel reports it.
int schedpolicy(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/sched");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "policy") == 0)
      return std::stoi(line.substr(line.find(':') + 1));
  return -1;
}

TEST(Decompress, ShowsTheRunLineByLine) {
  FakeFfmpeg fake;
  TempDir out;
  const std::string wav = cdWav({1, -1, 2, -2});
  writeFile(out.file("made.wav"), wav);
  const std::string source = fake.source("song.flac",
                                         "printf 'Input #0, flac\\n'\n"
                                         "printf 'size=  1kB\\rsize=  2kB\\r'\n"
                                         "sleep 0.3\n"
                                         "printf 'size=  2kB\\rsize=  3kB\\r'\n"
                                         "cp '" + out.file("made.wav") + "' \"$3\"\n"
                                         "printf 'done\\npartial'\n");
  RecordingConsole console;
  console.breakflag = true;  // a Break from before the run does not count
  const TDecompressResult r = decompressaudio(source, out.file("cdwav00000.wav"), console);

  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(readFile(out.file("cdwav00000.wav")), wav);
  const std::vector<std::string> expected = {
      "line:Decompress soundfile", "clear", "caption:Decompress audiofile " + source,
      "line:Input #0, flac", "line:size=  1kB", "line:size=  2kB", "line:size=  3kB", "line:done"};
  EXPECT_EQ(console.events, expected);
  EXPECT_EQ(fake.arguments(), (std::vector<std::string>{"-err_detect", "crccheck+explode", "-i", source, out.file("cdwav00000.wav"), "-xerror"}));
}

TEST(Decompress, PassesNamesAsAbsolutePaths) {
  // Relative names that ffmpeg would otherwise read as protocols.
  FakeFfmpeg fake;
  const fs::path cwd = fs::current_path();
  fs::current_path(fake.dir().path());
  fs::create_directories("http:/host");
  for (const std::string name : {"concat:a.flac", "pipe:x.flac", "http://host/a.flac"}) {
    SCOPED_TRACE(name);
    fake.source(name, "printf RIFF > \"$3\"\n");
    fs::remove("out.wav");
    RecordingConsole console;
    const TDecompressResult r = decompressaudio(name, "out.wav", console);
    EXPECT_TRUE(r.ok) << r.error;
    const std::string here = fake.dir().path() + "/";
    EXPECT_EQ(fake.arguments(), (std::vector<std::string>{"-err_detect", "crccheck+explode", "-i", here + name, here + "out.wav", "-xerror"}));
    EXPECT_EQ(readFile(here + "out.wav"), "RIFF");
    EXPECT_EQ(console.events.at(2), "caption:Decompress audiofile " + name);
  }
  fs::current_path(cwd);
}

TEST(Decompress, FailedRunLeavesNoPartialWav) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"exit code 1", "echo 'x.flac: Invalid data found when processing input'\nexit 1\n",
       "ffmpeg failed with exit code 1: x.flac: Invalid data found when processing input"},
      {"killed by a signal", "echo 'decoding'\nkill -KILL $$\n", "ffmpeg ended abnormally: decoding"},
      {"exit 0 without a file", "rm \"$3\"\n", "ffmpeg wrote no WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFfmpeg fake;
    const std::string output = fake.dir().file("cdwav00000.wav");
    // Each run first writes a valid WAV that holds only part of the sound.
    writeFile(fake.dir().file("part.wav"), cdWav({5, 5}));
    const std::string source =
        fake.source("a.flac", "cp '" + fake.dir().file("part.wav") + "' \"$3\"\n" + c.script);
    RecordingConsole console;
    const TDecompressResult r = decompressaudio(source, output, console);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(console.messages.empty());  // ffmpeg's own lines have said why
  }
}

TEST(Decompress, BreakStopsEvenAChildThatIgnoresTerminate) {
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      // ffmpeg at its overwrite prompt: no line end, deaf to SIGTERM, reading
      // a standard input nobody writes.
      {"ignores SIGTERM and waits on stdin", "trap '' TERM\nprintf 'Overwrite? [y/N] '\nread answer\n"},
      {"keeps writing progress", "while :; do printf 'size=%s\\r' $i; i=$((i+1)); sleep 0.05; done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFfmpeg fake;
    const std::string output = fake.dir().file("cdwav00000.wav");
    const std::string source = fake.source("a.flac", "printf RIFF > \"$3\"\n" + c.script);
    RecordingConsole console;
    console.onevents = [](RecordingConsole& con) {
      if (con.eventcalls == 5)  // a few polls into the run
        con.breakflag = true;
    };
    const TDecompressResult r = decompressaudio(source, output, console);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Decompression stopped");
    EXPECT_FALSE(fs::exists(output));
    for (const std::string& line : console.lines)
      EXPECT_FALSE(contains(line, "Overwrite"));  // an unfinished line is never shown
  }
}

TEST(Decompress, AnExistingOutputIsNeitherRunIntoNorTouched) {
  FakeFfmpeg fake;
  const std::string output = fake.dir().file("cdwav00000.wav");
  writeFile(output, "mine");
  const std::string source = fake.source("a.flac", "printf RIFF > \"$3\"\n");
  RecordingConsole console;
  const TDecompressResult r = decompressaudio(source, output, console);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(contains(r.error, "exists already")) << r.error;
  EXPECT_EQ(console.messages.size(), 1u);
  EXPECT_TRUE(fake.arguments().empty()) << "ffmpeg was started";
  EXPECT_EQ(readFile(output), "mine");
}

TEST(Decompress, NothingStartsWithoutFfmpegOrForAnotherExtension) {
  FakeFfmpeg fake;
  const std::string source = fake.source("a.flac", "printf RIFF > \"$3\"\n");
  TempDir empty;
  for (const char* path : {(const char*)nullptr, "", empty.path().c_str()}) {
    SCOPED_TRACE(path ? path : "no PATH");
    ScopedPath scoped(path);
    RecordingConsole console;
    const TDecompressResult r = decompressaudio(source, empty.file("out.wav"), console);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(console.messages, std::vector<std::string>{"Cant find ffmpeg program, install it."});
    EXPECT_EQ(console.events.front(), "line:Decompress soundfile");
  }
  RecordingConsole console;
  const std::string wavsource = fake.source("a.wav", "printf RIFF > \"$3\"\n");
  EXPECT_FALSE(decompressaudio(wavsource, empty.file("out.wav"), console).ok);
  EXPECT_TRUE(console.messages.empty());
  EXPECT_TRUE(fake.arguments().empty()) << "ffmpeg was started";
  EXPECT_FALSE(fs::exists(empty.file("out.wav")));
}

TEST(RunProcess, ChildRunsAtIdlePriorityWithAnOpenStdin) {
  FakeFfmpeg fake;
  const std::string source = fake.source("a.flac",
                                         "echo \"pid $$\"\n"
                                         "if [ -p /dev/stdin ]; then echo 'stdin is a pipe'; fi\n"
                                         "sleep 1\n");
  RecordingConsole console;
  int policy = -1;
  console.online = [&](const std::string& line) {
    if (line.compare(0, 4, "pid ") == 0)
      policy = schedpolicy(line.substr(4));  // read while the child still runs
  };
  QProcess process;
  process.setProgram(QString::fromStdString(fake.bindir() + "/ffmpeg"));
  process.setArguments({"-i", QString::fromStdString(source), QString::fromStdString(fake.dir().file("o.wav"))});
  const TRunResult r = runprocess(process, "caption", console);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(policy, 5) << "SCHED_IDLE";
  EXPECT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines.at(1), "stdin is a pipe");
}

TEST(RunProcess, AProgramThatCannotStartIsReported) {
  TempDir dir;
  QProcess process;
  process.setProgram(QString::fromStdString(dir.file("missing")));
  RecordingConsole console;
  const TRunResult r = runprocess(process, "caption", console);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(console.messages, std::vector<std::string>{r.error});
}

// The real program, on a FLAC made here from a WAV of known samples.
class RealFfmpeg : public ::testing::Test {
protected:
  void SetUp() override {
    if (findffmpeg().empty())
      GTEST_SKIP() << "ffmpeg is not on PATH";
  }
  // Encodes `wav` to FLAC (at normal priority, outside the code under test).
  void encode(const std::string& wav, const std::string& flac) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(findffmpeg()),
            {"-nostdin", "-loglevel", "error", "-i", QString::fromStdString(wav), "-f", "flac",
             QString::fromStdString(flac)});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  }
  // A FLAC of 0.1 s of pseudo-random samples and both extremes; returns its name.
  std::string makeflac() {
    std::vector<int16_t> s;
    uint32_t x = 12345;
    for (int i = 0; i < 4410; ++i) {
      x = x * 1664525u + 1013904223u;
      s.push_back(static_cast<int16_t>(x >> 16));
      s.push_back(static_cast<int16_t>(i % 3 == 0 ? 32767 : i % 3 == 1 ? -32768 : i));
    }
    writeFile(dir.file("tone.wav"), cdWav(s));
    encode(dir.file("tone.wav"), dir.file("Tone.FLAC"));
    return dir.file("Tone.FLAC");
  }
  TempDir dir;
};

TEST_F(RealFfmpeg, DecodesAFlacToTheSameSamples) {
  const std::string flac = makeflac();
  std::string folder;
  {
    const TDecompressedFile d = decompresstotemp(flac, dir.path());
    ASSERT_EQ(d.error, "");
    ASSERT_NE(d.wavname, "");
    folder = d.folder->path();
    EXPECT_EQ(fs::path(d.wavname).parent_path(), fs::path(folder));
    EXPECT_EQ(sampledata(d.wavname), sampledata(dir.file("tone.wav")));
  }
  EXPECT_FALSE(fs::exists(folder)) << "the private folder outlived its file";
}

TEST_F(RealFfmpeg, DecodesInWorkerThreads) {
  // The scanner decodes files on threads Qt did not start.
  const std::string flac = makeflac();
  const std::string expected = sampledata(dir.file("tone.wav"));
  std::string got[2];
  std::vector<std::thread> workers;
  for (std::string& g : got)
    workers.emplace_back([&] {
      const TDecompressedFile d = decompresstotemp(flac, dir.path());
      g = d.wavname.empty() ? d.error : sampledata(d.wavname);
    });
  for (std::thread& t : workers)
    t.join();
  EXPECT_TRUE(got[0] == expected) << got[0].substr(0, 200);
  EXPECT_TRUE(got[1] == expected) << got[1].substr(0, 200);
}

TEST_F(RealFfmpeg, ItsFailureIsTheFilesError) {
  writeFile(dir.file("bad.flac"), "fLaC" + std::string(200, '\x55'));
  std::string folder;
  {
    const TDecompressedFile d = decompresstotemp(dir.file("bad.flac"), dir.path());
    EXPECT_EQ(d.wavname, "");
    EXPECT_TRUE(contains(d.error, "ffmpeg failed with exit code")) << d.error;
    folder = d.folder->path();
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
}

} // namespace
