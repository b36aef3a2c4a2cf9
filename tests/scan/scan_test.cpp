// clipscope-scan as a user runs it: output for small files worked out by
// hand, the exit status, and the help text.
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace testsupport;

namespace {

struct ScanRun {
  std::string out;
  std::string err;
  int status = -1;
};

ScanRun scan(const std::string& arguments) {
  TempDir dir;
  const std::string errfile = dir.file("stderr");
  const std::string command =
      std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan " + arguments + " 2>'" + errfile + "' </dev/null";
  ScanRun r;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = readFile(errfile);
  return r;
}

class Scan : public ::testing::Test {
protected:
  Scan() {
    // Hand-worked: (0,0) and (0,500) are skipped; 3,-1,5,1,-2,2 are counted.
    // Mean 8/6, mean square 44/6 (RMS 2.708, -81.66 dB).
    writeFile(quiet, cdWavFrames({{0, 0}, {0, 500}, {3, -1}, {5, 1}, {-2, 2}}, 22050));
    // +-25000 square, 40 samples each: levels -24992 and 24992, RMS -2.35 dB.
    std::vector<std::pair<int16_t, int16_t>> square;
    for (int i = 0; i < 40; ++i)
      square.push_back(i % 2 ? std::pair<int16_t, int16_t>{-25000, 25000} : std::pair<int16_t, int16_t>{25000, -25000});
    writeFile(clipped, cdWavFrames(square));
    writeFile(mono, riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples({1, 2, 3, 4}))));
    writeFile(silent, cdWavFrames({{0, 9}, {0, 9}}));
  }
  std::string q(const std::string& name) { return "'" + name + "'"; }

  TempDir dir;
  const std::string quiet = dir.file("quiet.wav");
  const std::string clipped = dir.file("clipped.wav");
  const std::string mono = dir.file("mono.wav");
  const std::string silent = dir.file("silent.wav");
  const std::string missing = dir.file("missing.wav");
};

TEST_F(Scan, JsonLinesInArgumentOrder) {
  const ScanRun r = scan("--json " + q(quiet) + " " + q(mono) + " " + q(clipped) + " " + q(missing) + " " + q(silent));
  const std::string expected =
      "{\"file\": \"" + quiet +
      "\", \"ok\": true, \"samplerate\": 22050, \"frames\": 5, \"counted_frames\": 3, \"maximum\": 5, "
      "\"minimum\": -2, \"medium\": 1, \"mean\": 1.3333334, \"rms\": 2.7080128, \"rms_db\": -82, "
      "\"clipping_min\": null, \"clipping_max\": null, \"clipped_samples\": 0, \"clipping_areas\": []}\n"
      "{\"file\": \"" + mono + "\", \"ok\": false, \"error\": \"No cd wav format\"}\n"
      "{\"file\": \"" + clipped +
      "\", \"ok\": true, \"samplerate\": 44100, \"frames\": 40, \"counted_frames\": 40, \"maximum\": 25000, "
      "\"minimum\": -25000, \"medium\": 0, \"mean\": 0, \"rms\": 25000, \"rms_db\": -2, "
      "\"clipping_min\": -24992, \"clipping_max\": 24992, \"clipped_samples\": 80, \"clipping_areas\": []}\n"
      "{\"file\": \"" + missing + "\", \"ok\": false, \"error\": \"Unable to open file \\\"" + missing +
      "\\\": No such file or directory\"}\n"
      "{\"file\": \"" + silent +
      "\", \"ok\": true, \"samplerate\": 44100, \"frames\": 2, \"counted_frames\": 0, \"maximum\": null, "
      "\"minimum\": null, \"medium\": null, \"mean\": 0, \"rms\": 0, \"rms_db\": null, "
      "\"clipping_min\": null, \"clipping_max\": null, \"clipped_samples\": 0, \"clipping_areas\": []}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal
}

TEST_F(Scan, Table) {
  const ScanRun r = scan(q(quiet) + " " + q(clipped) + " " + q(mono) + " " + q(silent));
  const std::string expected =
      "Maximum Minimum Medium     RMS Clip min Clip max     Clipped Areas  First area  File\n"
      "      5      -2      1  -82 dB     none     none           0     0           -  " + quiet + "\n"
      "  25000  -25000      0   -2 dB   -24992    24992          80     0           -  " + clipped + "\n"
      "error                                                                           " + mono +
      ": No cd wav format\n"
      "      -       -      -       -     none     none           0     0           -  " + silent + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 2);
}

TEST_F(Scan, ExitStatus) {
  const std::vector<std::pair<std::string, int>> cases = {
      {q(quiet), 0},
      {q(quiet) + " " + q(silent), 0},
      {q(quiet) + " " + q(clipped), 1},
      {q(clipped) + " " + q(mono), 2},
      {q(missing), 2},
      {"", 2},
      {"--bogus " + q(quiet), 2},
      {"-- " + q(quiet), 0},
  };
  for (const auto& [arguments, status] : cases)
    EXPECT_EQ(scan(arguments).status, status) << arguments;
  const ScanRun usage = scan("");
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("no file given"), std::string::npos) << usage.err;
}

TEST_F(Scan, ClippingAreasAsTheOscilloscopeVisitsThem) {
  // Quiet material with two bursts of 20 frames at +-25000 (40 clipping
  // values each) at frames 1000 and 3000: both levels are found, and the
  // search from the first view stops at each burst.
  std::vector<std::pair<int16_t, int16_t>> f(5000, {100, -100});
  for (int burst : {1000, 3000})
    for (int k = 0; k < 20; ++k)
      f[static_cast<std::size_t>(burst + k)] = {25000, -25000};
  const std::string bursts = dir.file("bursts.wav");
  writeFile(bursts, cdWavFrames(f));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "[0.02268, 0.06803]"},  // the default threshold 5
      {"--area-size 39 ", "[0.02268, 0.06803]"},
      {"--area-size=40 ", "[]"},  // 40 values are not more than 40
  };
  for (const auto& [option, areas] : cases) {
    const ScanRun r = scan("--json " + option + q(bursts));
    EXPECT_NE(r.out.find("\"clipping_areas\": " + areas + "}"), std::string::npos) << option << r.out;
    EXPECT_EQ(r.status, 1);
  }
  const ScanRun table = scan(q(bursts));
  EXPECT_NE(table.out.find("    2     0.02268  " + bursts), std::string::npos) << table.out;
  EXPECT_EQ(scan("--area-size").status, 2);
}

TEST(ScanHelp, DocumentsKeysAndStatus) {
  const ScanRun r = scan("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--json", "file", "ok", "samplerate", "frames", "counted_frames", "maximum", "minimum",
                           "medium", "mean", "rms", "rms_db", "clipping_min", "clipping_max", "clipped_samples",
                           "clipping_areas", "--area-size", "error", "No cd wav format", "Exit status", "0 ", "1 ",
                           "2 "})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

} // namespace
