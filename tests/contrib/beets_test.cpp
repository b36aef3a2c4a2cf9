// The beets plugin: a small library imported without moving or tagging
// anything gets the scanner's verdict, DR, origin and gain as flexible
// fields, which beets' own queries then find; `beet clipscope` scans again.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

TEST(Beets, ImportedItemsGetTheScannersFieldsAndQueriesFindThem) {
  if (runcommand("command -v beet && command -v sox && command -v ffmpeg").status != 0)
    GTEST_SKIP() << "beets, sox and ffmpeg make the library";
  TempDir dir;
  const std::string lib = dir.file("lib");
  const std::string make = "mkdir -p " + shellquote(lib) + " " + shellquote(dir.file("beets")) + " && cd " +
                           shellquote(lib) +
                           " && sox -R -n -r 44100 -c 2 -b 16 loud.wav synth 8 sine 440 gain +6 2>/dev/null;"
                           " sox -R -n -r 44100 -c 2 -b 16 soft.wav synth 8 pinknoise tremolo 1 90 gain -20"
                           " && ffmpeg -nostdin -loglevel error -i loud.wav -metadata title=Loud loud.flac"
                           " && ffmpeg -nostdin -loglevel error -i soft.wav -metadata title=Soft soft.flac"
                           " && rm loud.wav soft.wav";
  ASSERT_EQ(runcommand(make).status, 0);
  writeFile(dir.file("beets/config.yaml"), "directory: " + dir.file("music") + "\nlibrary: " + dir.file("lib.db") +
                                               "\npluginpath: [" CLIPSCOPE_PLUGIN_DIR "]\nplugins: clipscope\n"
                                               "clipscope:\n  scanner: " CLIPSCOPE_SCANNER "\n"
                                               "import:\n  copy: no\n  write: no\n  autotag: no\n  quiet: yes\n");
  const std::string beet = "BEETSDIR=" + shellquote(dir.file("beets")) + " HOME=" + shellquote(dir.path()) + " beet ";
  const ProcessResult imported = runcommand(beet + "import -A -C " + shellquote(lib));
  ASSERT_EQ(imported.status, 0) << imported.err;
  const ProcessResult fields =
      runcommand(beet + "ls -f '$title $clipscope_verdict $dr $clipscope_origin $clipscope_limited'");
  // The origin as the scanner answers it, whatever the answer.
  auto origin = [&](const std::string& file) {
    const std::string row =
        runcommand(std::string(CLIPSCOPE_SCANNER) + " -q --json --origin " + shellquote(lib + "/" + file)).out;
    const std::size_t at = row.find("\"origin\": \"");
    return at == std::string::npos ? std::string("?") : row.substr(at + 11, row.find('"', at + 11) - at - 11);
  };
  EXPECT_EQ(fields.out, "Loud clipped -2 " + origin("loud.flac") + " 1\nSoft clean 12 " + origin("soft.flac") + " 0\n")
      << fields.err;
  EXPECT_EQ(runcommand(beet + "ls -f '$title' clipscope_verdict:clipped").out, "Loud\n");
  EXPECT_EQ(runcommand(beet + "ls -f '$title' dr:..7").out, "Loud\n");
  EXPECT_EQ(runcommand(beet + "ls -f '$title' dr:10..").out, "Soft\n");
  // The gain is the scanner's, to its two decimals.
  const std::string gain = runcommand(beet + "ls -f '$clipscope_track_gain' title:Soft").out;
  const std::string json =
      runcommand(std::string(CLIPSCOPE_SCANNER) + " -q --json --loudness " + shellquote(lib + "/soft.flac")).out;
  EXPECT_NE(json.find("\"replaygain_track_gain_db\": " + gain.substr(0, gain.size() - 1)), std::string::npos)
      << gain << json;
  // Scanning again through the command changes nothing.
  ASSERT_EQ(runcommand(beet + "clipscope").status, 0);
  EXPECT_EQ(runcommand(beet + "ls -f '$title $clipscope_verdict $dr $clipscope_origin $clipscope_limited'").out,
            fields.out);
}
