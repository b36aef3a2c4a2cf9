// clipscope-scan --html as a user meets it: the page a real browser opens
// (headless Chromium: no console error, the rows, the sort, the filters, a
// hostile name that stays text, the problems first, limited and lossy
// files among them, opened files drawing the program's own plots, a
// screenshot for a person to look at), and
// the file's life through the program: nothing half-written after an
// interrupted scan, and a name that cannot be written refused before any
// file is read.
#include "base/numbers.h"
#include "cli/htmlreport.h"
#include "progress/progress.h"
#include "scan/scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <regex>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

using Frames = std::vector<std::pair<int16_t, int16_t>>;

// A sine of `amplitude` (441 Hz unless told), cut at +-`limit`: flat tops
// when the amplitude is beyond the limit.
std::string sinewav(double amplitude, int limit, int frames, double hz = 441) {
  Frames f;
  for (int i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * pi * hz * i / 44100.0) + 3;
    const auto s = static_cast<int16_t>(std::clamp<long>(std::lround(v), -limit, limit));
    f.push_back({s, static_cast<int16_t>(-s)});
  }
  return cdWavFrames(f);
}

// +-25000 changing every frame: levels and dense areas, never a run.
std::string alternating(int frames) {
  Frames f;
  for (int i = 0; i < frames; ++i)
    f.push_back(i % 2 ? std::pair<int16_t, int16_t>{-25000, 25000} : std::pair<int16_t, int16_t>{25000, -25000});
  return cdWavFrames(f);
}

class Report : public ::testing::Test {
protected:
  Report() {
    fs::create_directories(lib + "/<script>alert(1)<");
    fs::create_directories(out);
    writeFile(lib + "/clipped.wav", sinewav(40000, 30000, 88200));
    writeFile(lib + "/<script>alert(1)</script>.wav", sinewav(40000, 28000, 44100));
    writeFile(lib + "/suspect.wav", alternating(20000));
    // Long enough to judge its shape; at 439.3 Hz no cycle is another's
    // copy (at 441 Hz every 100 samples are), and a steady tone's every
    // moment peaks alike: limited.
    writeFile(lib + "/clean.wav", sinewav(10000, 32767, 3 * 44100, 439.3));
    writeFile(lib + "/broken.wav", "RIFF....WAVEjunk");
    writeFile(lib + "/bad\xFF name.wav", sinewav(20000, 32767, 4410));
    // Noise fading out, each moment quieter than the one before as a
    // decaying note is: no kind of problem; and the same through an MP3
    // encoder, of lossy origin.
    tools = runcommand("cd " + q(lib) + " && sox -R -r 44100 -c 2 -n -b 16 genuine.wav synth 3 pinknoise fade l 0 3 3 "
                       "gain -8 && ffmpeg -loglevel error -y -i genuine.wav -c:a libmp3lame -b:a 128k t.mp3 && "
                       "ffmpeg -loglevel error -y -i t.mp3 lossy.wav && rm t.mp3")
                .status == 0;
  }

  TempDir dir;
  const std::string lib = dir.file("lib");
  const std::string out = dir.file("out");
  const std::string report = out + "/report.html";
  bool tools = false;  // sox and FFmpeg's MP3 encoder made genuine.wav and lossy.wav
};

// An element as a browser writes it back: entities read, and empty
// elements closed by an end tag.
std::string canonical(std::string svg) {
  svg = std::regex_replace(svg, std::regex("<([a-z]+)([^<>]*)/>"), "<$1$2></$1>");
  for (const auto& [entity, text] : {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                     {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = svg.find(entity); at != std::string::npos; at = svg.find(entity, at + 1))
      svg.replace(at, std::strlen(entity), text);
  }
  return svg;
}

std::string chromium() {
  const ProcessResult r = runcommand("command -v chromium");
  return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// Why Chromium cannot start here, or "": as a user its sandbox needs either
// unprivileged user namespaces or its setuid helper (chromium-sandbox);
// root runs it without one, as it refuses to sandbox root.
std::string whychromiumcannotstart() {
  if (::geteuid() == 0 || runcommand("unshare --user true").status == 0)
    return std::string();
  struct stat st {};
  if (::stat("/usr/lib/chromium/chrome-sandbox", &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISUID))
    return std::string();
  return "unprivileged user namespaces are off here and chromium-sandbox (its setuid helper) is not installed: "
         "Chromium cannot start its sandbox";
}

// Chromium on its own: a fresh profile, nothing fetched, no first-run
// screens, time run ahead so that the page's script has finished.
ProcessResult headless(const std::string& browser, const std::string& profile, const std::string& what,
                       const std::string& url) {
  return runcommand("timeout 120 " + q(browser) +
                    " --headless" + std::string(::geteuid() == 0 ? " --no-sandbox" : "") +
                    " --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --hide-scrollbars --user-data-dir=" +
                    q(profile) + " --enable-logging=stderr --v=0 --virtual-time-budget=10000 " + what + " " +
                    q(url));
}

TEST_F(Report, OpensInABrowserWithWorkingSortAndFilterAndNamesAsText) {
  if (!tools)
    GTEST_SKIP() << "sox and ffmpeg with libmp3lame make the fixture (make deps installs them)";
  const ScanRun run = scan("-q -r --spectrum --loudness --dr --origin --html " + q(report) + " " + q(lib));
  EXPECT_EQ(run.status, 2) << run.err;  // the broken file
  ASSERT_TRUE(fs::exists(report)) << run.err;
  EXPECT_EQ(fs::directory_iterator(out)->path(), fs::path(report)) << "only the report in its folder";
  const std::string page = readFile(report);
  // Without script the problem files are in path order, as on standard
  // output (the steady tone of clean.wav reads limited); a file of no kind
  // of problem only in the page's data.
  std::size_t at = 0;
  for (const char* name : {"/&lt;script&gt;alert(1)&lt;/script&gt;.wav", "/broken.wav", "/clean.wav", "/clipped.wav",
                           "/lossy.wav", "/suspect.wav"}) {
    const std::size_t found = page.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("genuine.wav</span>"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"lossy\"><td class=\"n\"><span class=\"name\">" + lib + "/lossy.wav</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"limited\"><td class=\"n\"><span class=\"name\">" + lib + "/clean.wav</span>"),
            std::string::npos);

  const std::string browser = chromium();
  if (browser.empty())
    GTEST_SKIP() << "chromium is not installed (make deps installs it)";
  if (const std::string why = whychromiumcannotstart(); !why.empty())
    GTEST_SKIP() << why;
  const ProcessResult dom = headless(browser, dir.file("profile1"), "--dump-dom", "file://" + report + "?selftest");
  ASSERT_EQ(dom.status, 0) << dom.err.substr(0, 2000);
  const std::size_t self = dom.out.find("<pre id=\"selftest\">");
  ASSERT_NE(self, std::string::npos) << dom.out.substr(0, 2000);
  // Filters: six kinds, the files of none, and the origin's values.
  EXPECT_EQ(dom.out.substr(self, 80).find("<pre id=\"selftest\">PASS rows=8 columns=25 filters=8 opened=7"), 0u)
      << dom.out.substr(self, 600);
  std::printf("%s\n", dom.out.substr(self, dom.out.find("</pre>", self) - self).c_str());
  // On a laptop's screen, 1366 x 768, the same checks hold, the layout's
  // among them: the page no wider than the window, the verdict in view.
  const ProcessResult laptop =
      headless(browser, dir.file("profile3"), "--window-size=1366,768 --dump-dom", "file://" + report + "?selftest");
  ASSERT_EQ(laptop.status, 0) << laptop.err.substr(0, 2000);
  const std::size_t lself = laptop.out.find("<pre id=\"selftest\">");
  ASSERT_NE(lself, std::string::npos);
  EXPECT_EQ(laptop.out.substr(lself, 40).find("<pre id=\"selftest\">PASS"), 0u) << laptop.out.substr(lself, 600);
  // The plots the page drew for the files it opened are the program's own,
  // element for element: from the same results, the geometry the page
  // carries redrawn by its script.
  TScanOptions options;
  options.spectrum = options.loudness = options.dynamics = options.origin = true;
  TNoProgress none;
  int compared = 0;
  const std::size_t live = dom.out.find("<section id=\"files\"");  // after the no-script table
  ASSERT_NE(live, std::string::npos);
  for (const char* file : {"/clipped.wav", "/<script>alert(1)</script>.wav", "/suspect.wav", "/clean.wav",
                           "/bad\xFF name.wav", "/genuine.wav", "/lossy.wav"}) {
    const TScanResult r = scanfile(lib + file, options, none);
    ASSERT_TRUE(r.ok) << file;
    const std::size_t row = dom.out.find("<span class=\"name\">" + htmlescape(lib + file) + "</span>", live);
    ASSERT_NE(row, std::string::npos) << file;
    std::size_t svg = dom.out.find("<tr class=\"p\"", row);
    ASSERT_NE(svg, std::string::npos) << file << ": not opened";
    for (const std::string& expected : {tailsplot(r), timeplot(r), spectrumplot(r)}) {
      svg = dom.out.find("<svg", svg);
      const std::size_t end = dom.out.find("</svg>", svg);
      ASSERT_NE(end, std::string::npos) << file;
      EXPECT_EQ(canonical(dom.out.substr(svg, end + 6 - svg)), canonical(expected)) << file;
      svg = end;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 21);
  // The summary's plots: files per kind, and the spread or count of each
  // figure over the analysed files.
  // (The shortest files are too short for an integrated loudness.)
  for (const char* chart : {"Files per kind of problem\"", "Integrated loudness (LUFS), ", "True peak (dBTP), 7 files\"",
                            "Dynamic range (DR), 7 files\"", "Origin of the files\""})
    EXPECT_NE(dom.out.find(std::string("aria-label=\"") + chart), std::string::npos) << chart;
  // The spectrum marks where the content ends.
  EXPECT_NE(dom.out.find("class=\"bw\">bandwidth 16"), std::string::npos);
  // The hostile name is text in the live page, too.
  EXPECT_NE(dom.out.find("<span class=\"name\">" + lib + "/&lt;script&gt;alert(1)&lt;/script&gt;.wav</span>"),
            std::string::npos);
  for (const char* trouble : {"Uncaught", "CONSOLE", "Content Security Policy", "Refused to"})
    EXPECT_EQ(dom.err.find(trouble), std::string::npos) << trouble << "\n" << dom.err;

  // Without script (headless Chromium dumps nothing then): the problem
  // files in a <noscript> table, and the summary's counts in plain HTML.
  const std::size_t noscript = page.find("<noscript>"), end = page.find("</noscript>");
  ASSERT_LT(noscript, end);
  for (const std::string& text : {"<span class=\"name\">" + lib + "/&lt;script&gt;alert(1)&lt;/script&gt;.wav</span>",
                                  "<span class=\"name\">" + lib + "/clipped.wav</span>",
                                  "<span class=\"name\">" + lib + "/suspect.wav</span>", std::string("error: ")})
    EXPECT_LT(page.find(text, noscript), end) << text;
  EXPECT_NE(page.find("<th>Files</th><td class=\"c\">8</td>", end), std::string::npos);
  EXPECT_NE(page.find("<th>Lossy origin</th><td class=\"c\">1</td>", end), std::string::npos);
  // genuine.wav, and the bad name's 441 Hz tone: its cycles are copies of
  // one another, no ceiling.
  EXPECT_NE(page.find("<th>No problem found</th><td class=\"c\">2</td>", end), std::string::npos);

  const std::string shot = std::string(CLIPSCOPE_BUILD_DIR) + "/report-screenshot.png";
  std::error_code ec;
  fs::remove(shot, ec);
  const ProcessResult picture = headless(browser, dir.file("profile2"),
                                         "--window-size=1400,1100 --screenshot=" + q(shot), "file://" + report);
  EXPECT_EQ(picture.status, 0) << picture.err.substr(0, 2000);
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_EQ(readFile(shot).substr(0, 4), "\x89PNG");
  std::printf("screenshot: %s\n", shot.c_str());
}

// With --spectrogram the page draws the spectrogram of a clipped or lossy
// file when it is opened; a page without it carries none of its script.
TEST_F(Report, SpectrogramsOfTheProblemFilesDrawWhenOpened) {
  if (!tools)
    GTEST_SKIP() << "sox and ffmpeg with libmp3lame make the fixture (make deps installs them)";
  const std::string plain = dir.file("plain.html");
  scan("-q -r --origin --html " + q(plain) + " " + q(lib));
  EXPECT_EQ(readFile(plain).find("spectrogramfigure"), std::string::npos);
  const ScanRun run = scan("-q -r --origin --spectrogram " + q(dir.file("pictures")) + " --html " + q(report) + " " +
                           q(lib));
  ASSERT_TRUE(fs::exists(report)) << run.err;
  const std::string browser = chromium();
  if (browser.empty())
    GTEST_SKIP() << "chromium is not installed (make deps installs it)";
  const ProcessResult dom = headless(browser, dir.file("profile3"), "--dump-dom", "file://" + report + "?selftest");
  ASSERT_EQ(dom.status, 0) << dom.err.substr(0, 2000);
  const std::size_t self = dom.out.find("<pre id=\"selftest\">");
  ASSERT_NE(self, std::string::npos);
  EXPECT_EQ(dom.out.compare(self + 19, 4, "PASS"), 0) << dom.out.substr(self, 600);
  for (const char* file : {"/clipped.wav", "/lossy.wav"}) {
    const std::size_t svg = dom.out.find("aria-label=\"spectrogram of " + htmlescape(lib + file) + "\"");
    ASSERT_NE(svg, std::string::npos) << file;
    const std::size_t end = dom.out.find("</svg>", svg);
    // The levels as a picture in the plot ("Qk" is "BM" in base64), with
    // its axes.
    EXPECT_LT(dom.out.find("href=\"data:image/bmp;base64,Qk", svg), end) << file;
    EXPECT_LT(dom.out.find(">kHz</text>", svg), end) << file;
  }
  for (const char* trouble : {"Uncaught", "CONSOLE", "Refused to"})
    EXPECT_EQ(dom.err.find(trouble), std::string::npos) << trouble << "\n" << dom.err;
}

TEST_F(Report, AnInterruptedScanLeavesTheOldReportAndNothingElse) {
  const std::string many = dir.file("many");
  fs::create_directory(many);
  const std::string music = sinewav(40000, 30000, 441000);
  for (int i = 0; i < 40; ++i)
    writeFile(many + "/" + std::to_string(100 + i) + ".wav", music);
  writeFile(report, "the old report");
  const std::string rows = dir.file("rows");
  const pid_t pid = startscan({"--json", "-j", "1", "--spectrum", "--html", report, many}, rows, dir.file("err"));
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && readFile(rows).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The report is being written meanwhile, under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitscan(pid), -1);
  EXPECT_LT(lines(readFile(rows)).size(), 40u) << "the scan was not stopped";
  EXPECT_EQ(readFile(report), "the old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

  // A whole scan replaces it.
  const ScanRun whole = scan("-q --html " + q(report) + " " + q(lib + "/clean.wav"));
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(readFile(report).find("clean.wav\",0,"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(Report, ANameThatCannotBeWrittenStopsTheScanBeforeItBegins) {
  for (const std::string& target : {dir.file("missing/report.html"), out, lib + "/clean.wav"}) {
    const ScanRun r = scan("--json --html " + q(target) + " " + q(lib));
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_EQ(r.out, "") << "no file analysed for " << target;
    EXPECT_NE(r.err.find("cannot write the report \"" + target + "\""), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(out));
  const ScanRun r = scan("--html");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--html needs a value"), std::string::npos) << r.err;
}

} // namespace
