// The Debian package as built by CPack, unpacked the way dpkg unpacks it:
// the scanner from the package finds its decoder module and gives a FLAC
// the figures of the WAV it was made from, the window program answers
// --version, and the package holds and declares what an installation needs.
#include "base/version.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;

namespace {

const std::string package = CLIPSCOPE_PACKAGE;

class Package : public ::testing::Test {
protected:
  void SetUp() override {
    const ProcessResult r = runcommand("dpkg-deb -x " + shellquote(package) + " " + shellquote(root.path()));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string file(const std::string& path) const { return root.path() + "/" + path; }
  TempDir root;
};

// The row of a file without its name and format, the figures alone.
std::string figures(const std::string& row) {
  const std::size_t at = row.find("\"bits\"");
  return at == std::string::npos ? row : row.substr(at);
}

TEST_F(Package, ScannerReadsFlacThroughItsModule) {
  TempDir dir;
  writeFile(dir.file("tone.wav"), cdWavFrames(clippedtone(44100, 40000, 30000, 0.05)));
  const ProcessResult flac = runcommand("ffmpeg -nostdin -v error -i " + shellquote(dir.file("tone.wav")) +
                                        " -c:a flac " + shellquote(dir.file("tone.flac")));
  ASSERT_EQ(flac.status, 0) << flac.err;

  const ProcessResult r = runcommand(file("usr/bin/clipscope-scan") + " -q --json " + shellquote(dir.file("tone.wav")) +
                                     " " + shellquote(dir.file("tone.flac")) + " </dev/null");
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // clipped
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out << r.err;
  EXPECT_NE(rows[0].find("\"format\": \"flac\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\"verdict\": \"clipped\""), std::string::npos) << rows[0];
  EXPECT_EQ(figures(rows[0]), figures(rows[1]));
}

TEST_F(Package, ProgramsAnswerTheirVersion) {
  const std::string nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
  for (const char* program : {"clipscope", "clipscope-scan", "clipscope-repair"}) {
    const ProcessResult r = runcommand(nodisplay + file(std::string("usr/bin/") + program) + " --version </dev/null");
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_EQ(r.out, std::string(program) + " " CLIPSCOPE_VERSION "\n");
  }
}

// Installing and removing it runs nothing: the module is private, loaded
// by its full path, and needs no ldconfig.
TEST_F(Package, HasNoMaintainerScripts) {
  const ProcessResult r = runcommand("dpkg-deb --ctrl-tarfile " + shellquote(package) + " | tar -t");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* script : {"postinst", "postrm", "preinst", "prerm", "triggers"})
    EXPECT_EQ(r.out.find(script), std::string::npos) << r.out;
}

TEST_F(Package, HoldsWhatAnInstallationNeeds) {
  const char* const files[] = {
      "usr/bin/clipscope",
      "usr/bin/clipscope-scan",
      "usr/bin/clipscope-repair",
      "usr/" CLIPSCOPE_MODULEDIR "/clipscope-decode.so",
      "usr/share/man/man1/clipscope.1.gz",
      "usr/share/man/man1/clipscope-scan.1.gz",
      "usr/share/man/man1/clipscope-repair.1.gz",
      "usr/share/bash-completion/completions/clipscope-scan",
      "usr/share/applications/clipscope.desktop",
      "usr/share/icons/hicolor/scalable/apps/clipscope.svg",
      "usr/share/doc/clipscope/copyright",
      "usr/share/doc/clipscope/changelog.gz",
  };
  for (const char* path : files) {
    struct stat st {};
    EXPECT_EQ(::stat(file(path).c_str(), &st), 0) << path;
  }
  // The pages are the sources, whole.
  for (const char* page : {"clipscope.1", "clipscope-scan.1", "clipscope-repair.1"}) {
    const ProcessResult r = runcommand("gzip -dc " + shellquote(file(std::string("usr/share/man/man1/") + page + ".gz")));
    EXPECT_EQ(r.out, readFile(std::string(CLIPSCOPE_SOURCE_DIR) + "/docs/man/" + page)) << page;
  }
}

// dpkg-shlibdeps found the libraries of the programs and of the module; the
// ffmpeg program, which nothing links, is recommended by name.
TEST(PackageControl, DeclaresItsLibrariesAndFfmpeg) {
  const ProcessResult r = runcommand("dpkg-deb -f " + shellquote(package) + " Version Depends Recommends");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Version: " CLIPSCOPE_VERSION "\n"), std::string::npos) << r.out;
  for (const char* library : {"libqt6widgets6", "libsqlite3-0", "libavformat", "libavcodec", "libc6"})
    EXPECT_NE(r.out.find(library), std::string::npos) << library << " missing from\n" << r.out;
  EXPECT_NE(r.out.find("Recommends: ffmpeg"), std::string::npos) << r.out;
}

} // namespace
