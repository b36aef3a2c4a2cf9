// --albums and --write-tags through the program, on a small tagged
// library: one album over two disc folders and a bonus track beside them,
// against FFmpeg's meter over the discs joined; the gains against loudgain's
// (mono files too); a dry run and a second run that write nothing; kills
// at random moments of the writing that leave every file whole.
#include "tests/scan/scanrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A tag's value as FFmpeg reads it; empty when there is none.
std::string tag(const std::string& file, const std::string& name) {
  const ProcessResult r = runcommand("ffprobe -v error -show_entries format_tags=" + name +
                                     " -of default=nw=1:nk=1 " + q(file));
  std::string v = r.out;
  while (!v.empty() && v.back() == '\n')
    v.pop_back();
  return v;
}

double number(const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); }

// The MD5 of the decoded samples, as FFmpeg gives it.
std::string audiomd5(const std::string& file) {
  return runcommand("ffmpeg -nostdin -loglevel error -i " + q(file) + " -map 0:a -f md5 -").out;
}

double ffmpegloudness(const std::string& file) {
  const ProcessResult r = runcommand("ffmpeg -nostats -hide_banner -i " + q(file) + " -af ebur128 -f null - 2>&1");
  const std::size_t summary = r.out.find("Integrated loudness:");
  const std::size_t at = r.out.find("I:", summary);
  return summary == std::string::npos || at == std::string::npos ? std::nan("") : std::stod(r.out.substr(at + 2));
}

struct Track {
  std::string name;
  std::string effects;  // sox's
  int channels;
  std::string tags;     // FFmpeg's -metadata options
};

const std::string album = "-metadata album_artist=Band -metadata album=Record ";
const std::vector<Track> library = {
    {"Record/CD1/01.flac", "synth 6 pinknoise gain -12", 2, album + "-metadata disc=1 -metadata track=1"},
    {"Record/CD1/02.flac", "synth 5 sine 440 gain -20", 2, album + "-metadata disc=1 -metadata track=2"},
    {"Record/CD2/01.flac", "synth 7 pinknoise tremolo 2 90 gain -6", 2, album + "-metadata disc=2 -metadata track=1"},
    {"Record/bonus.flac", "synth 4 brownnoise gain -15", 2, album + "-metadata disc=2 -metadata track=2"},
    {"Mono/speech.flac", "synth 6 pinknoise tremolo 3 60 gain -9", 1, "-metadata album=Talks"},
    {"Loose/x.wv", "synth 5 whitenoise gain -21", 2, ""},
};

class TagWrite : public ::testing::Test {
protected:
  void SetUp() override {
    if (!run("command -v sox") || !run("command -v ffmpeg") || !run("command -v loudgain"))
      GTEST_SKIP() << "sox, ffmpeg and loudgain make and check the library";
    for (const Track& t : library) {
      const std::string file = lib + "/" + t.name;
      fs::create_directories(fs::path(file).parent_path());
      const std::string wav = dir.file(std::to_string(&t - library.data()) + ".wav");
      ASSERT_TRUE(run("sox -R -n -r 44100 -c " + std::to_string(t.channels) + " -b 16 " + q(wav) + " " + t.effects));
      ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + q(wav) + " " + t.tags + " " + q(file))) << t.name;
    }
  }
  std::string file(int i) const { return lib + "/" + library[static_cast<std::size_t>(i)].name; }

  TempDir dir;
  const std::string lib = dir.file("lib");
};

TEST_F(TagWrite, OneAlbumOverTwoDiscsAndGainsAsLoudgainWritesThem) {
  const ScanRun dry = scan("-q --json --albums --write-tags --dry-run -r " + q(lib));
  ASSERT_LE(dry.status, 1) << dry.err;
  // The album over both discs and the bonus track, named with its discs.
  const std::size_t title = dry.out.find("\"album_title\": \"Record\"");
  ASSERT_NE(title, std::string::npos) << dry.out;
  const std::size_t row = dry.out.rfind('\n', title) + 1;
  const std::string albumrow = dry.out.substr(row, dry.out.find('\n', row) - row);
  EXPECT_NE(albumrow.find("\"album_artist\": \"Band\", \"album_title\": \"Record\", \"discs\": [1, 2]"),
            std::string::npos) << albumrow;
  EXPECT_NE(albumrow.find("\"tracks\": 4"), std::string::npos) << albumrow;
  // Its loudness is FFmpeg's over the discs joined, in list order (which
  // prints one decimal, and meters the blocks across the joins too);
  // loudgain's album gain below is the sharp check.
  const std::string joined = dir.file("joined.wav");
  ASSERT_TRUE(run("sox " + q(dir.file("0.wav")) + " " + q(dir.file("1.wav")) + " " + q(dir.file("2.wav")) + " " +
                  q(dir.file("3.wav")) + " " + q(joined)));
  const std::size_t at = albumrow.find("\"integrated_lufs\": ");
  EXPECT_NEAR(std::stod(albumrow.substr(at + 19)), ffmpegloudness(joined), 0.1);
  // A dry run writes nothing.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(tag(file(i), "REPLAYGAIN_TRACK_GAIN"), "") << dry.out;
  EXPECT_NE(dry.out.find("\"REPLAYGAIN_TRACK_GAIN\": {\"old\": null, \"new\": \""), std::string::npos);

  std::vector<std::string> md5s;
  for (int i = 0; i < 6; ++i)
    md5s.push_back(audiomd5(file(i)));
  const ScanRun wrote = scan("-q --albums --write-tags -r " + q(lib));
  ASSERT_LE(wrote.status, 1) << wrote.err;
  // loudgain on a copy, by album as it is used: one folder an album.
  const std::string peer = dir.file("peer");
  ASSERT_TRUE(run("cp -a " + q(lib) + " " + q(peer)));
  ASSERT_TRUE(run("cd " + q(peer) + " && loudgain -q -a -s i Record/CD1/*.flac Record/CD2/*.flac Record/bonus.flac"));
  ASSERT_TRUE(run("cd " + q(peer) + " && loudgain -q -s i Mono/speech.flac Loose/x.wv"));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(library[static_cast<std::size_t>(i)].name);
    const std::string other = peer + "/" + library[static_cast<std::size_t>(i)].name;
    EXPECT_NEAR(number(tag(file(i), "REPLAYGAIN_TRACK_GAIN")), number(tag(other, "REPLAYGAIN_TRACK_GAIN")), 0.0101);
    EXPECT_NEAR(number(tag(file(i), "REPLAYGAIN_TRACK_PEAK")), number(tag(other, "REPLAYGAIN_TRACK_PEAK")), 0.002);
    if (i < 4) {
      EXPECT_NEAR(number(tag(file(i), "REPLAYGAIN_ALBUM_GAIN")), number(tag(other, "REPLAYGAIN_ALBUM_GAIN")), 0.0101);
    }
    EXPECT_EQ(tag(file(i), "REPLAYGAIN_REFERENCE_LOUDNESS"), "-18.00 LUFS");
    EXPECT_EQ(audiomd5(file(i)), md5s[static_cast<std::size_t>(i)]);
  }
  // A second run finds every tag right and opens no file for writing.
  struct stat before {};
  ::stat(file(0).c_str(), &before);
  const ScanRun again = scan("-q --albums --write-tags -r " + q(lib));
  EXPECT_EQ(again.out.find("written"), std::string::npos) << again.out;
  struct stat after {};
  ::stat(file(0).c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// Albums whose relative gate falls among the blocks of one track (noise
// blocks spread over a few tenths of an LU), where gating by bins of 0.1 LU
// took or left that track's blocks by the tenth: the album gain is
// loudgain's, which gates block by block, mono tracks as one channel.
TEST(TagWriteAlbums, TheGateAmongOneTracksBlocksGivesLoudgainsAlbumGain) {
  if (!run("command -v sox") || !run("command -v ffmpeg") || !run("command -v loudgain"))
    GTEST_SKIP() << "sox, ffmpeg and loudgain make and check the albums";
  struct Album {
    const char* what;
    std::vector<std::pair<int, std::string>> tracks;  // channels, sox's effects
  };
  const Album albums[] = {
      {"a loud mono tone among stereo noise",
       {{2, "pinknoise gain -11"}, {2, "brownnoise tremolo 2 50 gain -4"}, {2, "pinknoise gain -14"},
        {1, "sine 1000 gain -3"}}},
      {"stereo noise 12.7 dB under the other track", {{2, "pinknoise gain -6"}, {2, "pinknoise gain -18.7"}}},
  };
  for (const Album& a : albums) {
    SCOPED_TRACE(a.what);
    TempDir dir;
    const std::string ours = dir.file("ours"), peer = dir.file("peer");
    fs::create_directories(ours);
    std::vector<std::string> names;
    for (const auto& [channels, effects] : a.tracks) {
      names.push_back(std::to_string(names.size() + 1) + ".flac");
      const std::string wav = dir.file("s.wav");
      ASSERT_TRUE(
          run("sox -R -n -r 44100 -c " + std::to_string(channels) + " -b 16 " + q(wav) + " synth 10 " + effects));
      ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + q(wav) + " -metadata album=Mixed " + q(ours + "/" + names.back())));
    }
    ASSERT_TRUE(run("cp -a " + q(ours) + " " + q(peer)));
    ASSERT_TRUE(run("cd " + q(peer) + " && loudgain -q -a -s i *.flac"));
    const ScanRun wrote = scan("-q --albums --write-tags -r " + q(ours));
    ASSERT_LE(wrote.status, 1) << wrote.err;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string gain = tag(ours + "/" + name, "REPLAYGAIN_ALBUM_GAIN");
      EXPECT_NE(gain, "");
      EXPECT_NEAR(number(gain), number(tag(peer + "/" + name, "REPLAYGAIN_ALBUM_GAIN")), 0.0101);
    }
  }
}

// A retagged file is answered from the cache: the same rows, and a cache
// with the entry by audio gives them after the file's size and time moved.
TEST_F(TagWrite, ARetaggedLibraryKeepsItsCachedResults) {
  const std::string cache = dir.file("cache.db");
  const ScanRun first = scan("-q --json --loudness --cache " + q(cache) + " -r " + q(lib));
  ASSERT_LE(first.status, 1) << first.err;
  ASSERT_LE(scan("-q --write-tags --tag-verdicts -r " + q(lib)).status, 1);
  const ScanRun second = scan("-q --json --loudness --cache " + q(cache) + " -r " + q(lib));
  EXPECT_EQ(second.out, first.out);
}

// The first column of the first row of a query of the cache, as text.
std::string query(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
        sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// A cache of the layout before the results by audio is taken up: it gains
// their table and keeps its results; a prune drops the results by audio
// that no file's entry names any more.
TEST_F(TagWrite, AnOlderCacheIsTakenUpAndPrunedByAudioToo) {
  const std::string cache = dir.file("old.db");
  const std::string options = "-q --json --loudness --cache " + q(cache) + " -r " + q(lib);
  const ScanRun first = scan(options);
  ASSERT_EQ(query(cache, "SELECT count(*) FROM audio"), std::to_string(library.size()));
  query(cache, "DROP TABLE audio");
  query(cache, "ALTER TABLE results DROP COLUMN identity");
  query(cache, "PRAGMA user_version=1");
  ASSERT_EQ(query(cache, "PRAGMA user_version"), "1");
  EXPECT_EQ(scan(options).out, first.out);
  EXPECT_EQ(query(cache, "PRAGMA user_version"), "2");
  EXPECT_EQ(query(cache, "SELECT count(*) FROM results"), std::to_string(library.size()));
  // Stored again with their audio after a change, then one file gone.
  ASSERT_LE(scan("-q --write-tags -r " + q(lib)).status, 1);
  EXPECT_EQ(scan(options).out, first.out);
  EXPECT_EQ(query(cache, "SELECT count(*) FROM audio"), std::to_string(library.size()));
  fs::remove(file(0));
  ASSERT_EQ(scan("-q --cache " + q(cache) + " --cache-prune").status, 0);
  EXPECT_EQ(query(cache, "SELECT count(*) FROM audio"), std::to_string(library.size() - 1));
}

// Kills at random moments of a run that writes: every file afterwards
// decodes to the same audio and holds either none of our tags or all of
// them.
TEST_F(TagWrite, KilledAtAnyMomentEveryFileIsTheOldOrTheNew) {
  std::vector<std::string> md5s;
  for (int i = 0; i < 6; ++i)
    md5s.push_back(audiomd5(file(i)));
  const std::string pristine = dir.file("pristine");
  ASSERT_TRUE(run("cp -a " + q(lib) + " " + q(pristine)));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_LE(scan("-q --albums --write-tags -r " + q(lib)).status, 1);
  const auto whole = std::chrono::steady_clock::now() - start;
  std::mt19937 random(37);
  for (int kill = 0; kill < 12; ++kill) {
    ASSERT_TRUE(run("rm -rf " + q(lib) + " && cp -a " + q(pristine) + " " + q(lib)));
    const pid_t pid = startscan({"-q", "--albums", "--write-tags", "-r", lib}, dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole) * (random() % 1000) / 1000);
    ::kill(pid, SIGKILL);
    waitscan(pid);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("kill " + std::to_string(kill) + ": " + library[static_cast<std::size_t>(i)].name);
      EXPECT_EQ(audiomd5(file(i)), md5s[static_cast<std::size_t>(i)]);
      const bool gain = !tag(file(i), "REPLAYGAIN_TRACK_GAIN").empty();
      EXPECT_EQ(!tag(file(i), "REPLAYGAIN_REFERENCE_LOUDNESS").empty(), gain);
    }
  }
}

} // namespace
