// What the scanner may not do: call clean what it did not read, read a file
// by a reader its name picked against its content, count one file twice,
// replace what it was not asked to write, or take a wrong command line.
// Each table row is a fault as a user met it.
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A second of a tone hard-clipped on both channels: "clipped" when read.
std::vector<Frame> clippedsecond(int rate = 44100) { return clippedtone(rate, 30000, 20000, 0.05); }

std::vector<Frame> rightonly(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames)
    out.push_back({0, f.second});
  return out;
}

bool haveffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// A WAV file turned into another container by the ffmpeg program.
void convert(const std::string& from, const std::string& to, const std::string& options) {
  const std::string command = "ffmpeg -v error -y -i " + q(from) + " " + options + " " + q(to);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ScanTrust : public ::testing::Test {
protected:
  TempDir dir;
};

TEST_F(ScanTrust, RowsAndExitStatuses) {
  const std::string clip = dir.file("clip.wav");
  writeFile(clip, cdWavFrames(clippedsecond()));
  const std::string sixty = cdWavHeader(60 * 44100 * 4);
  const std::string second = frames(clippedsecond());
  const std::string two = frames(clippedtone(2 * 44100, 30000, 20000, 0.05));
  const bool ffmpeg = haveffmpeg();
  if (ffmpeg) {
    convert(clip, dir.file("flacnamedwav.flac"), "");
    fs::rename(dir.file("flacnamedwav.flac"), dir.file("flacnamedwav.wav"));
    writeFile(dir.file("at4000.wav"), cdWavFrames(clippedsecond(8000), 8000));
    convert(dir.file("at4000.wav"), dir.file("at4000.flac"), "-ar 4000");
  }
  struct Case {
    std::string name;  // under the test's folder
    std::string bytes;  // written unless empty
    int status;
    std::string row;   // in the JSON output
  };
  const std::vector<Case> cases = {
      // Cut short: counting what is there would call 1.70 s of a minute clean.
      {"cut.wav", sixty + two.substr(0, 299956), 2, "\"error\": \"cut short: 1.70 s of 60.00 s present\""},
      {"cutodd.wav", sixty + two.substr(0, 1001), 2, "cut short: 0.01 s of 60.00 s present"},
      // A streaming writer's sizes mean "to the end of the file".
      {"streamed.wav", cdWavHeader(0xFFFFFFFF) + second, 1, "\"frames\": 44100, \"counted_frames\": 44099"},
      {"streamedzero.wav", cdWavHeader(0) + second, 1, "\"frames\": 44100, \"counted_frames\": 44099"},
      // The counting starts at the left channel's first sound.
      {"rightonly.wav", cdWavFrames(rightonly(clippedsecond())), 2,
       "\"error\": \"left channel silent throughout: nothing counted\""},
      {"digitalsilence.wav", cdWavFrames(std::vector<Frame>(1000, Frame{0, 0})), 0, "\"verdict\": \"clean\""},
      // The content picks the reader, not the name.
      {"wavnamedflac.flac", cdWavFrames(clippedsecond()), 1, "\"format\": \"wav\""},
      {"flacnamedwav.wav", "", ffmpeg ? 1 : 2, ffmpeg ? "\"format\": \"flac\"" : "\"ok\": false"},
      // RF64: its sizes in the ds64 chunk, 0xFFFFFFFF in the 32-bit fields.
      {"rf64.wav",
       "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", le32(60) + le32(0) + le32(16) + std::string(16, '\0')) +
           chunk("fmt ", fmtBody(2)) + "data" + le32(0xFFFFFFFF) + std::string(16, '\0'),
       0, "\"frames\": 4,"},
      {"rf64cut.wav",
       "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", le32(60) + le32(0) + le32(176400) + std::string(16, '\0')) +
           chunk("fmt ", fmtBody(2)) + "data" + le32(0xFFFFFFFF) + std::string(17640, '\0'),
       2, "cut short: 0.10 s of 1.00 s present"},
      // RF64 without its ds64 chunk states no size at all.
      {"big.wav", "RF64" + le32(0xFFFFFFFF) + "WAVE" + std::string(64, '\0'), 2, "No cd wav format"},
      {"float.wav", riffWave(chunk("fmt ", fmtBody(2, 44100, 32, 3)) + chunk("data", std::string(64, '\0'))), 0,
       "\"sample_format\": \"float\", \"float_overs\": 0"},
      {"six.wav", riffWave(chunk("fmt ", fmtBody(6)) + chunk("data", std::string(96, '\0'))), 2,
       "WAV with 6 channels"},
      // One range of rates for every format, one message outside it.
      {"at1000.wav", cdWavFrames(clippedsecond(1000), 1000), 2, "WAV at 1000 Hz (8000 to 384000 Hz are read)"},
      {"at7000.wav", cdWavFrames(clippedsecond(7000), 7000), 2, "WAV at 7000 Hz (8000 to 384000 Hz are read)"},
      {"at768000.wav", cdWavFrames(clippedsecond(1000), 768000), 2,
       "WAV at 768000 Hz (8000 to 384000 Hz are read)"},
      {"at4000.flac", "", 2, ffmpeg ? "flac at 4000 Hz (8000 to 384000 Hz are read)" : "\"ok\": false"},
  };
  for (const Case& c : cases)
    if (!c.bytes.empty())
      writeFile(dir.file(c.name), c.bytes);
  for (const Case& c : cases) {
    const ScanRun r = scan("--json " + q(dir.file(c.name)));
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.row), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

TEST_F(ScanTrust, OneFileOneRowWhateverItsSpellings) {
  fs::create_directories(dir.file("lib"));
  writeFile(dir.file("lib/a.wav"), cdWavFrames(clippedsecond()));
  fs::create_symlink("a.wav", dir.file("lib/link.wav"));
  const std::string spellings = "lib/a.wav ./lib/a.wav lib//a.wav " + q(dir.file("lib/a.wav")) + " lib/link.wav";
  const ScanRun r = runcommand("cd " + q(dir.path()) + " && " + scanprogram() + " --json " + spellings);
  EXPECT_EQ(r.status, 1) << r.err;
  // Under the spelling that sorts first.
  EXPECT_EQ(r.out.rfind("{\"file\": \"./lib/a.wav\", \"ok\": true", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST_F(ScanTrust, NamesInJson) {
  const std::string latin1 = dir.file("caf\xe9.wav");
  const std::string newline = dir.file("two\nlines.wav");
  writeFile(latin1, cdWavFrames({{1, 1}}));
  writeFile(newline, cdWavFrames({{1, 1}}));
  const ScanRun r = scan("--json " + q(latin1) + " " + q(newline));
  // The name's bytes, losslessly, only where "file" could not hold them.
  const std::string prefix = dir.path() + "/caf";
  std::string b64;
  {
    static const char* d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string s = latin1;
    for (std::size_t i = 0; i < s.size(); i += 3) {
      uint32_t v = static_cast<unsigned char>(s[i]) << 16;
      if (i + 1 < s.size())
        v |= static_cast<unsigned char>(s[i + 1]) << 8;
      if (i + 2 < s.size())
        v |= static_cast<unsigned char>(s[i + 2]);
      b64 += d[v >> 18 & 63];
      b64 += d[v >> 12 & 63];
      b64 += i + 1 < s.size() ? d[v >> 6 & 63] : '=';
      b64 += i + 2 < s.size() ? d[v & 63] : '=';
    }
  }
  EXPECT_NE(r.out.find("{\"file\": \"" + prefix + "\\ufffd.wav\", \"file_bytes\": \"" + b64 + "\", \"ok\": true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"file\": \"" + dir.path() + "/two\\nlines.wav\", \"ok\": true"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("file_bytes", r.out.find("two\\n")), std::string::npos) << r.out;
}

// The report and the cache are written where the user's name finally
// points, and nothing else of the user's changes.
TEST_F(ScanTrust, ReportAndCacheTargets) {
  const std::string song = dir.file("song.wav");
  writeFile(song, cdWavFrames(clippedsecond()));
  fs::create_directories(dir.file("kept"));
  fs::create_directories(dir.file("home"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (!root) {
    fs::create_directories(dir.file("locked"));
    writeFile(dir.file("locked/old.db"), "");
    ::chmod(dir.file("locked").c_str(), 0555);
  }
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string option;  // --html NAME or --cache NAME
    int status;
    std::string err;     // in standard error
    std::function<void()> check;
  };
  auto islink = [](const std::string& name, const std::string& to) {
    std::error_code ec;
    EXPECT_TRUE(fs::is_symlink(name, ec)) << name;
    EXPECT_EQ(fs::read_symlink(name, ec).string(), to) << name;
  };
  auto holds = [](const std::string& name, const std::string& text) {
    EXPECT_NE(readFile(name).find(text), std::string::npos) << name;
  };
  const std::vector<Case> cases = {
      {"report through a link",
       [&] {
         writeFile(dir.file("kept/report.html"), "old");
         fs::create_symlink("kept/report.html", dir.file("r1.html"));
       },
       "--html " + q(dir.file("r1.html")), 1, "",
       [&] {
         islink(dir.file("r1.html"), "kept/report.html");
         holds(dir.file("kept/report.html"), "<!DOCTYPE html>");
       }},
      {"report through a link to a missing file",
       [&] { fs::create_symlink(dir.file("kept/new.html"), dir.file("r2.html")); }, "--html " + q(dir.file("r2.html")),
       1, "",
       [&] {
         islink(dir.file("r2.html"), dir.file("kept/new.html"));
         holds(dir.file("kept/new.html"), "<!DOCTYPE html>");
       }},
      {"report onto a link to a device, as /dev/stdout on a terminal",
       [&] { fs::create_symlink("/dev/null", dir.file("r3.html")); }, "--html " + q(dir.file("r3.html")), 2,
       "that is no regular file", [&] { islink(dir.file("r3.html"), "/dev/null"); }},
      {"report onto a link to a pipe", [&] { fs::create_symlink(dir.file("fifo"), dir.file("r4.html")); },
       "--html " + q(dir.file("r4.html")), 2, "that is no regular file",
       [&] { EXPECT_TRUE(fs::is_fifo(dir.file("fifo"))); }},
      {"report into a missing folder", [] {}, "--html " + q(dir.file("nowhere/r.html")), 2,
       "the folder \"" + dir.file("nowhere") + "\" does not exist", [] {}},
      {"cache through a link",
       [&] { fs::create_symlink("kept/results.db", dir.file("c1.db")); }, "--cache " + q(dir.file("c1.db")), 1, "",
       [&] {
         islink(dir.file("c1.db"), "kept/results.db");
         EXPECT_GT(fs::file_size(dir.file("kept/results.db")), 0u);
       }},
      {"cache onto a link to a device", [&] { fs::create_symlink("/dev/null", dir.file("c2.db")); },
       "--cache " + q(dir.file("c2.db")), 2, "not a regular file", [&] { islink(dir.file("c2.db"), "/dev/null"); }},
      {"cache in a missing folder of the cache home", [] {},
       "--cache " + q(dir.file("home/clipscope/results.db")), 1, "",
       [&] {
         EXPECT_TRUE(fs::is_regular_file(dir.file("home/clipscope/results.db")));
         EXPECT_EQ(fs::status(dir.file("home/clipscope")).permissions() & fs::perms::all, fs::perms::owner_all);
         // The cache home existed: its mode is the user's.
         EXPECT_NE(fs::status(dir.file("home")).permissions() & fs::perms::all, fs::perms::owner_all);
       }},
      {"cache in a missing folder elsewhere", [] {}, "--cache " + q(dir.file("elsewhere/results.db")), 2,
       "the folder \"" + dir.file("elsewhere") + "\" does not exist",
       [&] { EXPECT_FALSE(fs::exists(dir.file("elsewhere"))); }},
  };
  for (const Case& c : cases) {
    c.setup();
    const ScanRun r = runcommand("XDG_CACHE_HOME=" + q(dir.file("home")) + " " + scanprogram() + " -q " + c.option +
                                 " " + q(song) + " </dev/null");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    c.check();
  }
  if (!root) {
    // A cache it could read but never write beside says which folder.
    const ScanRun r = scan("-q --cache " + q(dir.file("locked/old.db")) + " " + q(song));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the folder \"" + dir.file("locked") + "\" is not writable"), std::string::npos) << r.err;
    ::chmod(dir.file("locked").c_str(), 0755);
  }
}

TEST_F(ScanTrust, CommandLinesSayWhatIsWrong) {
  const std::string song = dir.file("song.wav");
  writeFile(song, cdWavFrames(clippedsecond()));
  writeFile(dir.file("empty.list"), "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--area-size ''", "--area-size \"\": a number is needed"},
      {"--area-size -3", "--area-size \"-3\": a size cannot be negative"},
      {"--area-size 1/0", "--area-size \"1/0\": division by zero"},
      {"--area-size 'LN(0)'", "--area-size \"LN(0)\": LN has no value for its argument"},
      {"--area-size 1e30", "--area-size \"1e30\": not a 32-bit integer"},
      {"-rx", "unknown option -x (in -rx)"},
      {"--files-from " + q(dir.file("empty.list")), "no audio file found"},
  };
  for (const auto& [arguments, message] : cases) {
    const ScanRun r = scan(arguments + (arguments.rfind("--files-from", 0) == 0 ? "" : " " + q(song)));
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_NE(r.err.find(message), std::string::npos) << arguments << "\n" << r.err;
  }
}

} // namespace
