// The answers both programs give before any analysis: --version, --help,
// and the window program without a display, each run as a user runs it,
// with the display variables taken out of the environment.
#include "base/version.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <regex>

using namespace testsupport;

namespace {

const std::string nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
const std::string window = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope";
const std::string scanner = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan";
const std::string refusal = "clipscope: no display to open a window on (DISPLAY is not set)\n";

struct Case {
  const char* what;
  std::string command;
  int status;
  std::string out;  // the whole of standard output, or its first line when `firstline`
  std::string err;
  bool firstline = false;
};

TEST(Startup, AnswersWithoutADisplay) {
  ASSERT_TRUE(std::regex_match(CLIPSCOPE_VERSION, std::regex(R"(\d+\.\d+\.\d+)"))) << CLIPSCOPE_VERSION;
  const std::string version = CLIPSCOPE_VERSION;
  const Case cases[] = {
      {"scanner --version", nodisplay + scanner + " --version", 0, "clipscope-scan " + version + "\n", ""},
      {"window --version", nodisplay + window + " --version", 0, "clipscope " + version + "\n", ""},
      {"window --help", nodisplay + window + " --help", 0, "Usage: clipscope [FILE]", "", true},
      {"window -h after a file name", nodisplay + window + " song.wav -h", 0, "Usage: clipscope [FILE]", "", true},
      {"window, no display", nodisplay + window, 1, "", refusal},
      {"window with a file, no display", nodisplay + window + " /nonexistent/song.wav", 1, "", refusal},
      {"window, empty DISPLAY", nodisplay + "DISPLAY= " + window, 1, "", refusal},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runcommand(c.command + " </dev/null");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(c.firstline ? r.out.substr(0, r.out.find('\n')) : r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// The same number where a result is kept or shown: the report's footer.
TEST(Startup, ReportNamesTheVersion) {
  TempDir dir;
  writeFile(dir.file("a.wav"), cdWavFrames(quietframes(4410)));
  const ProcessResult r =
      runcommand(scanner + " -q --html " + shellquote(dir.file("r.html")) + " " + shellquote(dir.file("a.wav")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dir.file("r.html")).find("<footer>clipscope-scan " CLIPSCOPE_VERSION "</footer>"),
            std::string::npos);
}

} // namespace
