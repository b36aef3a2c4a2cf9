// clipscope-scan as a user runs it: output for small files worked out by
// hand in all three forms, folders, the order under -j, the exit status,
// the progress line, and the help text.
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

using Frames = std::vector<std::pair<int16_t, int16_t>>;

// +-25000 in blocks of 5 frames: flat tops of 5, levels -24992 / 24992.
Frames flattops(int count) {
  Frames f;
  for (int i = 0; i < count; ++i)
    f.push_back(i / 5 % 2 ? std::pair<int16_t, int16_t>{-25000, 25000} : std::pair<int16_t, int16_t>{25000, -25000});
  return f;
}

// +-25000 changing every frame: the levels and dense areas, never a run.
Frames alternating(int count) {
  Frames f;
  for (int i = 0; i < count; ++i)
    f.push_back(i % 2 ? std::pair<int16_t, int16_t>{-25000, 25000} : std::pair<int16_t, int16_t>{25000, -25000});
  return f;
}

class Scan : public ::testing::Test {
protected:
  Scan() {
    // Hand-worked: (0,0) and (0,500) are skipped; 3,-1,5,1,-2,2 are counted.
    // Mean 8/6, mean square 44/6 (RMS 2.708, -81.66 dB).
    writeFile(quiet, cdWavFrames({{0, 0}, {0, 500}, {3, -1}, {5, 1}, {-2, 2}}, 22050));
    // 40 samples at each of +-25000: levels -24992 and 24992, RMS -2.35 dB;
    // too short for a clipping area (the search starts at frame 512).
    writeFile(clipped, cdWavFrames(flattops(40)));
    writeFile(mono, riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples({1, 2, 3, 4}))));
    // Digital silence: nothing counted, every figure absent, and clean.
    writeFile(silent, cdWavFrames({{0, 0}, {0, 0}}));
    writeFile(suspect, cdWavFrames(alternating(2000)));
  }

  TempDir dir;
  const std::string quiet = dir.file("quiet.wav");
  const std::string clipped = dir.file("clipped.wav");
  const std::string mono = dir.file("mono.wav");
  const std::string silent = dir.file("silent.wav");
  const std::string missing = dir.file("missing.wav");
  const std::string suspect = dir.file("suspect.wav");
};

TEST_F(Scan, JsonLinesSortedByPath) {
  const ScanRun r = scan("--json " + q(quiet) + " " + q(mono) + " " + q(clipped) + " " + q(missing) + " " + q(silent));
  const std::string expected =
      "{\"file\": \"" + clipped +
      "\", \"ok\": true, \"format\": \"wav\", \"bits\": 16, \"channels\": 2, \"samplerate\": 44100, \"frames\": 40, \"counted_frames\": 40, \"maximum\": 25000, "
      "\"minimum\": -25000, \"medium\": 0, \"mean\": 0, \"rms\": 25000, \"rms_db\": -2, "
      "\"clipping_min\": -24992, \"clipping_max\": 24992, \"clipped_samples\": 80, \"clipping_areas\": [], "
      "\"longest_run\": 5, \"verdict\": \"clipped\"}\n"
      "{\"file\": \"" + missing + "\", \"ok\": false, \"error\": \"Unable to open file \\\"" + missing +
      "\\\": No such file or directory\"}\n"
      // A mono file is analysed as two equal channels.
      "{\"file\": \"" + mono +
      "\", \"ok\": true, \"format\": \"wav\", \"bits\": 16, \"channels\": 1, \"samplerate\": 44100, \"frames\": 4, "
      "\"counted_frames\": 4, \"maximum\": 4, \"minimum\": 1, \"medium\": 2, \"mean\": 2.5, \"rms\": 2.738613, "
      "\"rms_db\": -82, \"clipping_min\": null, \"clipping_max\": null, \"clipped_samples\": 0, "
      "\"clipping_areas\": [], \"longest_run\": 0, \"verdict\": \"clean\"}\n"
      "{\"file\": \"" + quiet +
      "\", \"ok\": true, \"format\": \"wav\", \"bits\": 16, \"channels\": 2, \"samplerate\": 22050, \"frames\": 5, \"counted_frames\": 3, \"maximum\": 5, "
      "\"minimum\": -2, \"medium\": 1, \"mean\": 1.3333334, \"rms\": 2.7080128, \"rms_db\": -82, "
      "\"clipping_min\": null, \"clipping_max\": null, \"clipped_samples\": 0, \"clipping_areas\": [], "
      "\"longest_run\": 0, \"verdict\": \"clean\"}\n"
      "{\"file\": \"" + silent +
      "\", \"ok\": true, \"format\": \"wav\", \"bits\": 16, \"channels\": 2, \"samplerate\": 44100, \"frames\": 2, \"counted_frames\": 0, \"maximum\": null, "
      "\"minimum\": null, \"medium\": null, \"mean\": 0, \"rms\": 0, \"rms_db\": null, "
      "\"clipping_min\": null, \"clipping_max\": null, \"clipped_samples\": 0, \"clipping_areas\": [], "
      "\"longest_run\": 0, \"verdict\": \"clean\"}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal
}

TEST_F(Scan, TableAlignedOnTheLongestName) {
  const ScanRun r = scan(q(quiet) + " " + q(clipped) + " " + q(mono) + " " + q(silent));
  const std::size_t w = clipped.size();  // the longest of the four
  const std::string expected =
      pad("File", w) + "   Duration Maximum Minimum RMS dB Clip min Clip max    Clipped   Run Areas First area  Verdict\n" +
      clipped + "    0:00.00   25000  -25000     -2   -24992    24992         80     5     0          -  clipped\n" +
      pad(mono, w) + "    0:00.00       4       1    -82     none     none          0     0     0          -  clean  (mono)\n" +
      pad(quiet, w) + "    0:00.00       5      -2    -82     none     none          0     0     0          -  clean  (22.05 kHz)\n" +
      pad(silent, w) + "    0:00.00       -       -      -     none     none          0     0     0          -  clean\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Scan, CsvWithACommaAndAQuoteInAName) {
  const std::string odd = dir.file("a, \"b\".wav");
  writeFile(odd, cdWavFrames(Frames(4410, {1000, -1000})));  // 0.1 s, -30 dB
  const std::string broken = dir.file("broken.wav");
  writeFile(broken, "not a wave file");
  const ScanRun r = scan("--csv " + q(broken) + " " + q(odd) + " " + q(suspect));
  const std::string quoteddir = dir.path();  // holds neither commas nor quotes
  const std::string expected =
      "file,ok,error,format,bits,channels,samplerate,frames,duration,counted_frames,maximum,minimum,medium,mean,"
      "rms,rms_db,clipping_min,clipping_max,clipped_samples,clipping_area_count,first_clipping_area,longest_run,"
      "verdict\r\n"
      "\"" + quoteddir + "/a, \"\"b\"\".wav\",true,,wav,16,2,44100,4410,0.1,4410,1000,-1000,0,0,1000,-30,,,0,0,,0,clean\r\n" +
      broken + ",false,No cd wav format,,,,,,,,,,,,,,,,,,,,\r\n" +
      // Three areas: the searches start at frames 512, 1024 and 1999 (the
      // last full view is clamped to 1487) and stop at once.
      suspect + ",true,,wav,16,2,44100,2000,0.045351473922902494,2000,25000,-25000,0,0,25000,-2,-24992,24992,4000,3,"
      "0.01161,1,suspect\r\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 2);

  // With the spectrum three columns follow on every row, a failed one too.
  const ScanRun s = scan("--csv --spectrum " + q(broken) + " " + q(odd));
  EXPECT_EQ(s.out.substr(0, s.out.find('\n') + 1).find(",verdict,peak_hz,peak_db,dc_db\r\n"), expected.find(",verdict\r"))
      << s.out;
  EXPECT_NE(s.out.find(broken + ",false,No cd wav format,,,,,,,,,,,,,,,,,,,,,,,\r\n"), std::string::npos) << s.out;
  // A constant: all in the DC bin, its own figure; the peak is the loudest
  // bin above 20 Hz, here what the block window leaks into bin 1.
  EXPECT_NE(s.out.find(",clean,43.1,-32.14,-26.59\r\n"), std::string::npos) << s.out;
}

TEST_F(Scan, ClippingAreasAsTheOscilloscopeVisitsThem) {
  // Quiet material with two bursts of 20 frames at +-25000 (40 clipping
  // values each) at frames 1000 and 3000: both levels are found, and the
  // search from the first view stops at each burst.
  Frames f(5000, {100, -100});
  for (int burst : {1000, 3000})
    for (int k = 0; k < 20; ++k)
      f[static_cast<std::size_t>(burst + k)] = {25000, -25000};
  const std::string bursts = dir.file("bursts.wav");
  writeFile(bursts, cdWavFrames(f));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "[0.02268, 0.06803]"},  // the default threshold 5
      {"--area-size 39 ", "[0.02268, 0.06803]"},
      {"--area-size=40 ", "[]"},  // 40 values are not more than 40
      {"--area-size '4*10-1' ", "[0.02268, 0.06803]"},
  };
  for (const auto& [option, areas] : cases) {
    const ScanRun r = scan("--json -j 2 " + option + q(bursts) + " " + q(quiet));
    EXPECT_NE(r.out.find("\"clipping_areas\": " + areas + ", \"longest_run\": 20, \"verdict\": \"clipped\"}"),
              std::string::npos)
        << option << r.out;
    EXPECT_EQ(r.status, 1);
  }
  const ScanRun table = scan(q(bursts));
  EXPECT_NE(table.out.find("    20     2    0.02268  clipped\n"), std::string::npos) << table.out;
  EXPECT_EQ(scan("--area-size").status, 2);
}

TEST_F(Scan, ExitStatus) {
  fs::create_directory(dir.file("empty"));
  const std::vector<std::pair<std::string, int>> cases = {
      {q(quiet), 0},
      {q(quiet) + " " + q(silent), 0},
      {q(quiet) + " " + q(clipped), 1},
      {q(quiet) + " " + q(suspect), 1},
      {q(clipped) + " " + q(mono), 1},
      // --fail-on names the answers that count; an error still is 2.
      {"--fail-on clipped " + q(quiet) + " " + q(suspect), 0},
      {"--fail-on suspect " + q(quiet) + " " + q(suspect), 1},
      {"--fail-on=limited,lossy " + q(clipped), 0},
      {"--fail-on clipped,suspect " + q(clipped), 1},
      {"--fail-on lossy " + q(clipped) + " " + q(missing), 2},
      {"--fail-on loud " + q(quiet), 2},
      {"--fail-on " + q(quiet), 2},
      {q(clipped) + " " + q(missing), 2},
      {q(missing), 2},
      // Nothing found is nothing checked.
      {q(dir.file("empty")), 2},
      {"-j 2 " + q(quiet), 0},
      {"-j3 --jobs=1 --jobs 2 -q -r " + q(quiet), 0},
      {"-- " + q(quiet), 0},
      {"", 2},
      {"--bogus " + q(quiet), 2},
      {"-j 0 " + q(quiet), 2},
      {"-j x " + q(quiet), 2},
      {"--jobs", 2},
      {"--json --csv " + q(quiet), 2},
      // Nobody is there to correct an expression: a wrong one is a wrong command line.
      {"--area-size '2*' " + q(quiet), 2},
      {"--area-size 1/0 " + q(quiet), 2},
      {"--area-size 1e30 " + q(quiet), 2},
      {"--area-size -3 " + q(quiet), 2},
      {"--area-size '' " + q(quiet), 2},
      {"--area-size=0 " + q(quiet), 0},
      // Short options bundle as in GNU tools.
      {"-rq " + q(quiet), 0},
      {"-rqj2 " + q(quiet), 0},
      {"-qj 2 " + q(quiet), 0},
      {"-rx " + q(quiet), 2},
      {"-qj " + q(quiet), 2},
  };
  for (const auto& [arguments, status] : cases)
    EXPECT_EQ(scan(arguments).status, status) << arguments;
  const ScanRun usage = scan("");
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("no file given"), std::string::npos) << usage.err;
  const ScanRun none = scan(q(dir.file("empty")));
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no audio file found (.wav, .flac, .ape, .wv, .aif, .aiff, .m4a or .w64)"), std::string::npos)
      << none.err;
  const ScanRun wrong = scan("--area-size 'SQRT(' " + q(quiet));
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err.rfind("clipscope-scan: --area-size \"SQRT(\": ", 0), 0u) << wrong.err;
}

TEST_F(Scan, FoldersWithMixedCaseAndUnreadableFiles) {
  const std::string lib = dir.file("lib");
  fs::create_directories(lib + "/Sub");
  fs::copy_file(quiet, lib + "/A.WAV");
  fs::copy_file(clipped, lib + "/Sub/b.Wav");
  writeFile(lib + "/notes.txt", "not audio");
  fs::create_symlink(dir.file("nothing"), lib + "/gone.wav");
  ASSERT_EQ(::mkfifo((lib + "/pipe.wav").c_str(), 0600), 0);  // must not hang the scan

  const ScanRun r = scan("--json -r " + q(lib));
  const std::vector<std::string> begins = {
      "{\"file\": \"" + lib + "/A.WAV\", \"ok\": true, ",
      "{\"file\": \"" + lib + "/Sub/b.Wav\", \"ok\": true, ",
      "{\"file\": \"" + lib + "/gone.wav\", \"ok\": false, \"error\": \"Unable to open file \\\"" + lib +
          "/gone.wav\\\": No such file or directory\"}",
      "{\"file\": \"" + lib + "/pipe.wav\", \"ok\": false, \"error\": \"Unable to open file \\\"" + lib +
          "/pipe.wav\\\": not a regular file\"}",
  };
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), begins.size()) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(begins[i], 0), 0u) << lines[i];
  EXPECT_EQ(r.status, 2);

  // Without -r the folder below is left out.
  const ScanRun flat = scan("--json " + q(lib));
  EXPECT_EQ(flat.out.find("Sub/b.Wav"), std::string::npos) << flat.out;
  EXPECT_NE(flat.out.find("A.WAV"), std::string::npos) << flat.out;

  if (::geteuid() != 0) {  // root reads anything
    writeFile(lib + "/locked.wav", readFile(quiet));
    ::chmod((lib + "/locked.wav").c_str(), 0);
    const ScanRun locked = scan("--json " + q(lib + "/locked.wav"));
    EXPECT_NE(locked.out.find("Permission denied"), std::string::npos) << locked.out;
    EXPECT_EQ(locked.status, 2);
  }
}

TEST_F(Scan, OrderUnderJobsIsThePathOrder) {
  // A long file sorts first, so with several jobs the short ones finish
  // before it; the output must not change.
  const std::string many = dir.file("many");
  fs::create_directory(many);
  writeFile(many + "/00 long.wav", cdWavFrames(alternating(1500000)));
  for (int i = 1; i <= 9; ++i)
    writeFile(many + "/0" + std::to_string(i) + ".wav", cdWavFrames(flattops(40 * i)));
  writeFile(many + "/05 bad.wav", "RIFF");
  const ScanRun one = scan("--csv -j 1 " + q(many));
  const ScanRun four = scan("--csv -j 4 " + q(many));
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.status, 2);
  std::vector<std::string> names;
  for (std::size_t at = one.out.find('\n') + 1, end; (end = one.out.find(',', at)) != std::string::npos;
       at = one.out.find('\n', end) + 1)
    names.push_back(one.out.substr(at, end - at));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(names, sorted);
}

// Runs the scanner with standard error on a pseudo-terminal; gives what
// appeared there.
std::string scanonterminal(const std::vector<std::string>& arguments) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
    return "openpty failed";
  const std::string program = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(slave);
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0)
      break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0)
      break;  // EIO once the child has closed its side
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return seen;
}

TEST_F(Scan, ProgressLineOnATerminalOnly) {
  const std::string line = scanonterminal({quiet, clipped});
  EXPECT_NE(line.find("\r[0/2 done] "), std::string::npos) << line;
  // Removed at the end for one closing line, after which the shell's
  // prompt starts on a clean line.
  const std::size_t closing = line.rfind("\r\033[Kclipscope-scan: 2 files: 1 clean, 1 clipped; ");
  ASSERT_NE(closing, std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), " s\r\n") << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(scanonterminal({"--quiet", quiet, clipped}), "");
  EXPECT_EQ(scanonterminal({"-q", quiet}), "");
}

TEST(ScanHelp, DocumentsOptionsKeysVerdictAndStatus) {
  const ScanRun r = scan("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word :
       {"--json", "--csv", "-r, --recursive", "-j N, --jobs N", "-q, --quiet", "--area-size", "file", "ok",
        "samplerate", "frames", "counted_frames", "maximum", "minimum", "medium", "mean", "rms", "rms_db",
        "clipping_min", "clipping_max", "clipped_samples", "clipping_areas", "longest_run", "verdict", "clean",
        "suspect", "clipped", "at least 5", "RFC 4180", "error", "No cd wav format", "Exit status", "0 ", "1 ",
        "2 ", "--files-from FILE", "--files0-from FILE", "--cache FILE", "--no-cache", "--cache-prune", "--html FILE",
        "--loudness", "integrated_lufs", "loudness_range_lu", "sample_peak_dbfs", "true_peak_dbtp",
        "true_peak_overs", "first_true_peak_over", "-1 dBTP", "lossy or unsupported format", "mono file is analysed as a stereo file"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

} // namespace
