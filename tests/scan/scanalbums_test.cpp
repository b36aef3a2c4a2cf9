// Album rows through the program: after each folder's last track, the
// tracks by verdict, the mean DR and the loudness of all the tracks' blocks
// gated as one programme, checked against FFmpeg's own meter over the
// tracks joined into one file; the same rows again from the cache.
#include "scanrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// The number after `"key": ` in a JSON row; NaN for null or no such key.
double number(const std::string& row, const std::string& key) {
  const std::size_t at = row.find("\"" + key + "\": ");
  if (at == std::string::npos || row.compare(at + key.size() + 4, 4, "null") == 0)
    return std::nan("");
  return std::stod(row.substr(at + key.size() + 4));
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// FFmpeg's integrated loudness of a file, from its meter's summary.
double ffmpegloudness(const std::string& file) {
  const ProcessResult r = runcommand("ffmpeg -nostats -hide_banner -i " + q(file) + " -af ebur128 -f null - 2>&1");
  const std::size_t summary = r.out.find("Integrated loudness:");
  const std::size_t at = r.out.find("I:", summary);
  return summary == std::string::npos || at == std::string::npos ? std::nan("") : std::stod(r.out.substr(at + 2));
}

class ScanAlbums : public ::testing::Test {
protected:
  void SetUp() override {
    if (!run("command -v sox") || !run("command -v ffmpeg"))
      GTEST_SKIP() << "sox and ffmpeg make the tracks";
    // Two albums of three tracks of different loudness and dynamics, and a
    // folder inside the first whose rows come before the first's own.
    const std::vector<std::pair<std::string, std::string>> tracks = {
        {"A/1.wav", "synth 6 pinknoise gain -12"},
        {"A/2.wav", "synth 5 sine 440 gain -20"},
        {"A/3.wav", "synth 7 pinknoise tremolo 2 90 gain -6"},
        {"A/0 sub/x.wav", "synth 4 brownnoise gain -15"},
        {"B/1.wav", "synth 8 sine 220 sine 330 gain -3"},
        {"B/2.wav", "synth 6 pinknoise gain -25"},
        {"B/3.wav", "synth 6 whitenoise gain -18"},
    };
    for (const auto& [name, effects] : tracks) {
      fs::create_directories(fs::path(lib + "/" + name).parent_path());
      ASSERT_TRUE(run("sox -R -n -r 44100 -c 2 -b 16 " + q(lib + "/" + name) + " " + effects)) << name;
    }
  }

  TempDir dir;
  const std::string lib = dir.file("lib");
};

TEST_F(ScanAlbums, RowsAfterEachFolderWithItsTracksAsOneProgramme) {
  const ScanRun r = scan("-q --json --dr --loudness --albums -r " + q(lib));
  ASSERT_LE(r.status, 1) << r.err;  // a loud sine may read suspect
  const std::vector<std::string> rows = lines(r.out);
  // Each album row right after its folder's last track.
  std::vector<std::string> order;
  for (const std::string& row : rows)
    order.push_back(row.rfind("{\"album\": ", 0) == 0 ? "album " + row.substr(11, row.find('"', 11) - 11)
                                                      : row.substr(10, row.find('"', 10) - 10));
  const std::vector<std::string> expected = {
      lib + "/A/0 sub/x.wav", "album " + lib + "/A/0 sub", lib + "/A/1.wav", lib + "/A/2.wav", lib + "/A/3.wav",
      "album " + lib + "/A", lib + "/B/1.wav", lib + "/B/2.wav", lib + "/B/3.wav", "album " + lib + "/B"};
  ASSERT_EQ(order, expected) << r.out;

  for (const std::string& album : {std::string("A"), std::string("B")}) {
    SCOPED_TRACE(album);
    const std::size_t last = album == "A" ? 5 : 9;
    const std::string& row = rows[last];
    EXPECT_EQ(number(row, "tracks"), 3);
    EXPECT_EQ(number(row, "clean") + number(row, "suspect") + number(row, "clipped"), 3);
    // The rounded mean of the tracks' values.
    double drs = 0;
    for (std::size_t i = last - 3; i < last; ++i)
      drs += number(rows[i], "dr");
    EXPECT_EQ(number(row, "dr"), std::nearbyint(drs / 3)) << row;
    // The loudness of the tracks joined, by FFmpeg's meter.
    const std::string joined = dir.file(album + ".wav");
    ASSERT_TRUE(run("sox " + q(lib + "/" + album + "/1.wav") + " " + q(lib + "/" + album + "/2.wav") + " " +
                    q(lib + "/" + album + "/3.wav") + " " + q(joined)));
    const double lufs = number(row, "integrated_lufs");
    EXPECT_NEAR(lufs, ffmpegloudness(joined), 0.1) << row;
    EXPECT_NEAR(number(row, "replaygain_album_gain_db"), -18 - lufs, 0.006) << row;
    // The album's true peak is its loudest track's.
    double peak = -INFINITY;
    for (std::size_t i = last - 3; i < last; ++i)
      peak = std::max(peak, number(rows[i], "true_peak_dbtp"));
    EXPECT_NEAR(number(row, "true_peak_dbtp"), peak, 0.006) << row;
    EXPECT_NEAR(20 * std::log10(number(row, "replaygain_album_peak")), peak, 0.006) << row;
  }
}

TEST_F(ScanAlbums, TheCacheKeepsWhatAlbumsNeedInEveryForm) {
  const std::string cache = dir.file("results.db");
  for (const std::string form : {"--json", "--csv", ""}) {
    const std::string options = "-q " + form + " --dr --loudness --albums -r " + q(lib);
    const ScanRun fresh = scan(options);
    const ScanRun filled = scan("--cache " + q(cache) + " " + options);
    const ScanRun again = scan("--cache " + q(cache) + " " + options);
    EXPECT_EQ(filled.out, fresh.out) << form;
    EXPECT_EQ(again.out, fresh.out) << form;
    EXPECT_NE(fresh.out.find(form == "--csv" ? ",,," + lib + "/B,3," : "album"), std::string::npos) << fresh.out;
  }
  // In CSV an album row has the header's number of fields.
  const ScanRun csv = scan("-q --csv --dr --loudness --albums -r " + q(lib));
  const std::vector<std::string> rows = lines(csv.out);
  const auto fields = [](const std::string& row) { return std::count(row.begin(), row.end(), ',') + 1; };
  for (const std::string& row : rows)
    EXPECT_EQ(fields(row), fields(rows[0])) << row;
}

} // namespace
