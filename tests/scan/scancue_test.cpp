// A rip kept as one image with its CUE sheet: a row a track, each the very
// row of the same track cut out of the image with sox; albums from the
// sheet; and every malformed sheet a clear error naming its line.
#include "cli/cuesheet.h"
#include "scanrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char* const sheet = R"(REM GENRE Rock
PERFORMER "Band"
TITLE "Live"
FILE "image.flac" WAVE
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    PERFORMER "Guest"
    INDEX 00 00:03:70
    INDEX 01 00:04:00
  TRACK 03 AUDIO
    TITLE "Three"
    INDEX 01 00:07:33
)";

// Everything of a JSON row after its file name.
std::string figures(const std::string& row) { return row.substr(row.find("\"ok\"")); }

} // namespace

TEST(CueSheet, MalformedSheetsSayWhatAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"TITLE \"x\"\n", "line 1: no FILE"},
      {"FILE \"a.flac\" WAVE\n", "no audio TRACK"},
      {"TRACK 01 AUDIO\n", "line 1: TRACK before FILE"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:61:00\n", "line 3: INDEX needs a number and a time"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:01:75\n", "line 3: INDEX needs"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", "line 3: the track before has no INDEX 01"},
      {"FILE \"a.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:05:00\nTRACK 01 AUDIO\n", "line 4: track numbers must"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       "line 5: a track must start after"},
      {"FILE \"a.flac\" WAVE\nFILE \"b.flac\" WAVE\n", "line 2: a second FILE"},
      {"FILE \"a.flac WAVE\n", "line 1: a quote is not closed"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nBOGUS\n", "line 4: unknown command BOGUS"},
      {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\n", "the last track has no INDEX 01"},
  };
  for (const Case& c : cases) {
    std::string error;
    parsecuesheet(c.text, error);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
    EXPECT_EQ(error.rfind("malformed CUE sheet: ", 0), 0u) << error;
  }
  std::string error;
  const TCueSheet good = parsecuesheet(sheet, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(good.tracks.size(), 3u);
  EXPECT_EQ(good.tracks[1].performer, "Guest");
  EXPECT_EQ(good.tracks[2].start, 7 * 75 + 33);
}

TEST(CueSheet, EachTrackIsTheRowOfTheSameTrackCutOutWithSox) {
  if (!run("command -v sox") || !run("command -v ffmpeg"))
    GTEST_SKIP() << "sox and ffmpeg make the image";
  TempDir dir;
  const std::string lib = dir.file("lib");
  ASSERT_TRUE(run("mkdir -p " + q(lib) + " && sox -R -n -r 44100 -c 2 -b 16 " + q(dir.file("image.wav")) +
                  " synth 12 pinknoise tremolo 1.5 80 gain -6"));
  ASSERT_TRUE(run("ffmpeg -nostdin -i " + q(dir.file("image.wav")) + " " + q(lib + "/image.flac")));
  writeFile(lib + "/image.cue", sheet);
  // The tracks cut at the sheet's sample positions (588 frames a CD frame).
  const std::vector<std::string> cuts = {"trim 0s 176400s", "trim 176400s 151704s", "trim 328104s"};
  for (std::size_t i = 0; i < cuts.size(); ++i)
    ASSERT_TRUE(run("sox " + q(dir.file("image.wav")) + " " + q(dir.file("cut" + std::to_string(i) + ".wav")) + " " +
                    cuts[i]));
  const std::string options = "-q --json --loudness --dr ";
  const ScanRun image = scan(options + "--tags --albums " + q(lib));
  ASSERT_LE(image.status, 1) << image.err;
  const std::vector<std::string> rows = lines(image.out);
  ASSERT_EQ(rows.size(), 4u) << image.out;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_EQ(rows[i].rfind("{\"file\": \"" + lib + "/image.flac#0" + std::to_string(i + 1) + "\"", 0), 0u) << rows[i];
    // Read as the image is: a FLAC file.
    const std::string cutname = dir.file("cut" + std::to_string(i));
    ASSERT_TRUE(run("ffmpeg -nostdin -i " + q(cutname + ".wav") + " " + q(cutname + ".flac")));
    const ScanRun cut = scan(options + q(cutname + ".flac"));
    const std::string mine = figures(rows[i]);
    // The same figures; the tags are the sheet's.
    const std::string expected = figures(cut.out.substr(0, cut.out.find('\n')));
    EXPECT_EQ(mine.substr(0, mine.find(", \"artist\"")) + "}", expected) << i;
  }
  EXPECT_NE(rows[1].find("\"artist\": \"Guest\", \"album_artist\": \"Band\", \"album_title\": \"Live\""),
            std::string::npos) << rows[1];
  EXPECT_NE(rows[3].find("\"album_artist\": \"Band\", \"album_title\": \"Live\""), std::string::npos) << rows[3];
  EXPECT_NE(rows[3].find("\"tracks\": 3"), std::string::npos) << rows[3];
  // A malformed sheet is its own error row, and the image is read whole.
  writeFile(lib + "/image.cue", "FILE \"image.flac\" WAVE\nTRACK 01 AUDIO\n");
  const ScanRun bad = scan("-q --json " + q(lib));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("\"file\": \"" + lib + "/image.cue\", \"ok\": false, \"error\": \"malformed CUE sheet: line 2"),
            std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("\"file\": \"" + lib + "/image.flac\", \"ok\": true"), std::string::npos) << bad.out;
}

// An image whose length is known only at its end (a lossy stream's): its
// last track runs to that end, and the tracks share out the whole file.
TEST(CueSheet, ALossyImagesLastTrackRunsToItsEnd) {
  if (!run("command -v sox") || !run("command -v opusenc"))
    GTEST_SKIP() << "sox and opusenc make the image";
  TempDir dir;
  const std::string lib = dir.file("lib");
  ASSERT_TRUE(run("mkdir -p " + q(lib) + " && sox -R -n -r 44100 -c 2 -b 16 " + q(dir.file("image.wav")) +
                  " synth 12 pinknoise tremolo 1.5 80 gain -6"));
  ASSERT_TRUE(run("opusenc --quiet " + q(dir.file("image.wav")) + " " + q(lib + "/image.opus")));
  std::string opussheet = sheet;
  opussheet.replace(opussheet.find("image.flac"), 10, "image.opus");
  writeFile(lib + "/image.cue", opussheet);
  // The image alone, without its sheet.
  ASSERT_TRUE(run("cp " + q(lib + "/image.opus") + " " + q(dir.file("whole.opus"))));
  const ScanRun whole = scan("-q --json " + q(dir.file("whole.opus")));
  const ScanRun tracks = scan("-q --json --lossy " + q(lib));
  const std::vector<std::string> rows = lines(tracks.out);
  ASSERT_EQ(rows.size(), 3u) << tracks.out;
  auto frames = [](const std::string& row) {
    const std::size_t at = row.find("\"frames\": ");
    return at == std::string::npos ? -1LL : std::stoll(row.substr(at + 10));
  };
  // At 48 kHz a CD frame is 640 frames: the third track starts at 7:33.
  EXPECT_EQ(frames(rows[0]), 4 * 75 * 640);
  EXPECT_EQ(frames(rows[2]), frames(whole.out) - (7 * 75 + 33) * 640) << rows[2];
  EXPECT_NE(rows[2].find("\"ok\": true"), std::string::npos) << rows[2];
}
