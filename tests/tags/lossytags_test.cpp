// --write-tags on a lossy library through the program, against Debian's
// loudgain on a copy: MP3 (ID3v2 TXXX), Ogg Vorbis (Vorbis comments), AAC
// in M4A (iTunes atoms) with ReplayGain 2.0, Opus with R128_TRACK_GAIN and
// R128_ALBUM_GAIN only (RFC 7845: Q7.8 relative to -23 LUFS); the audio as
// it was, a second run that writes nothing, and a retagged library answered
// from the cache.
#include "tests/scan/scanrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sqlite3.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A tag's value as FFmpeg reads it, from the container or the stream (Ogg
// keeps its comments with the stream); empty when there is none.
std::string tag(const std::string& file, const std::string& name) {
  const ProcessResult r = runcommand("ffprobe -v error -show_entries format_tags=" + name + ":stream_tags=" + name +
                                     " -of default=nw=1:nk=1 " + q(file));
  for (const std::string& line : lines(r.out))
    if (!line.empty())
      return line;
  return std::string();
}

double number(const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); }

std::string audiomd5(const std::string& file) {
  return runcommand("ffmpeg -nostdin -loglevel error -i " + q(file) + " -map 0:a -f md5 -").out;
}

// The first column of the first row of a statement on the cache, as text.
std::string sql(const std::string& db, const std::string& statement) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c, statement.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
        sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return out;
}

std::string value(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? std::string() : line.substr(at, line.find(',', at) - at);
}

// loudgain's track gain in dB from its tab-separated report (the ninth
// column of the file's line), written into no file.
double reportedgain(const std::string& file) {
  const std::vector<std::string> report = lines(runcommand("loudgain -q -O " + q(file)).out);
  if (report.size() < 2)
    return std::nan("");
  std::string cell = report[1];
  for (int column = 0; column < 8 && cell.find('\t') != std::string::npos; ++column)
    cell = cell.substr(cell.find('\t') + 1);
  return number(cell.substr(0, cell.find(' ')));
}

struct Track {
  std::string name;
  std::string effects;  // sox's
  int channels;
  std::string encode;   // @IN@ and @OUT@ replaced
  bool opus;
};

const std::vector<Track> library = {
    {"Record/01.mp3", "synth 6 pinknoise gain -12", 2, "lame --quiet --ta Band --tl Record @IN@ @OUT@", false},
    {"Record/02.mp3", "synth 5 sine 440 gain -20", 2, "lame --quiet --ta Band --tl Record @IN@ @OUT@", false},
    // An Opus file tagged by an older tool: its REPLAYGAIN_* go.
    {"Talks/01.opus", "synth 6 pinknoise tremolo 2 90 gain -6", 2,
     "opusenc --quiet --artist Band --album Talks --comment 'REPLAYGAIN_TRACK_GAIN=-3.00 dB' @IN@ @OUT@", true},
    {"Talks/02.opus", "synth 4 brownnoise gain -15", 1, "opusenc --quiet --artist Band --album Talks @IN@ @OUT@", true},
    {"Loose/x.ogg", "synth 5 whitenoise gain -21", 2, "oggenc -Q @IN@ -o @OUT@", false},
    {"Loose/y.m4a", "synth 5 pinknoise gain -9", 2, "ffmpeg -nostdin -v error -i @IN@ -c:a aac @OUT@", false},
    {"Loose/mono.mp3", "synth 6 pinknoise tremolo 3 60 gain -9", 1, "lame --quiet @IN@ @OUT@", false},
};

class LossyTags : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* p : {"sox", "ffmpeg", "loudgain", "lame", "oggenc", "opusenc"})
      if (!run(std::string("command -v ") + p))
        GTEST_SKIP() << p << " makes or checks the library (the Makefile's packages)";
    for (const Track& t : library) {
      const std::string out = file(static_cast<int>(&t - library.data()));
      fs::create_directories(fs::path(out).parent_path());
      const std::string wav = dir.file(std::to_string(&t - library.data()) + ".wav");
      ASSERT_TRUE(run("sox -R -n -r 44100 -c " + std::to_string(t.channels) + " -b 16 " + q(wav) + " " + t.effects));
      std::string command = t.encode;
      command.replace(command.find("@IN@"), 4, q(wav));
      command.replace(command.find("@OUT@"), 5, q(out));
      ASSERT_TRUE(run(command)) << command;
    }
  }
  std::string file(int i) const { return lib + "/" + library[static_cast<std::size_t>(i)].name; }

  TempDir dir;
  const std::string lib = dir.file("lib");
};

} // namespace

TEST_F(LossyTags, GainsAsLoudgainWritesThemOpusByR128Only) {
  const int n = static_cast<int>(library.size());
  std::vector<std::string> md5s;
  for (int i = 0; i < n; ++i)
    md5s.push_back(audiomd5(file(i)));
  ASSERT_EQ(tag(file(2), "REPLAYGAIN_TRACK_GAIN"), "-3.00 dB");
  const ScanRun wrote = scan("-q --lossy --albums --write-tags -r " + q(lib));
  ASSERT_LE(wrote.status, 1) << wrote.err;
  const std::string peer = dir.file("peer");
  ASSERT_TRUE(run("cp -a " + q(lib) + " " + q(peer)));
  // Debian's loudgain 0.6.8 crashes writing into FFmpeg's M4A files: its
  // gain for that one is read from its report instead.
  ASSERT_TRUE(run("cd " + q(peer) + " && loudgain -q -a -s i Record/*.mp3 && loudgain -q -a -s i Talks/*.opus && "
                  "loudgain -q -s i Loose/x.ogg Loose/mono.mp3"));
  for (int i = 0; i < n; ++i) {
    const Track& t = library[static_cast<std::size_t>(i)];
    SCOPED_TRACE(t.name);
    const std::string other = peer + "/" + t.name;
    const bool album = t.name.rfind("Loose/", 0) != 0;
    if (t.opus) {
      // 0.01 dB is 2.56 steps of 1/256 dB.
      EXPECT_NEAR(number(tag(file(i), "R128_TRACK_GAIN")), number(tag(other, "R128_TRACK_GAIN")), 2.57);
      EXPECT_NEAR(number(tag(file(i), "R128_ALBUM_GAIN")), number(tag(other, "R128_ALBUM_GAIN")), 2.57);
      EXPECT_EQ(tag(file(i), "R128_TRACK_GAIN").find('.'), std::string::npos);  // an integer
      EXPECT_EQ(tag(file(i), "REPLAYGAIN_TRACK_GAIN"), "");
      EXPECT_EQ(tag(file(i), "REPLAYGAIN_TRACK_PEAK"), "");
    } else {
      const bool m4a = t.name.find(".m4a") != std::string::npos;
      EXPECT_NEAR(number(tag(file(i), "REPLAYGAIN_TRACK_GAIN")),
                  m4a ? reportedgain(other) : number(tag(other, "REPLAYGAIN_TRACK_GAIN")), 0.0101);
      if (album) {
        EXPECT_NEAR(number(tag(file(i), "REPLAYGAIN_ALBUM_GAIN")), number(tag(other, "REPLAYGAIN_ALBUM_GAIN")),
                    0.0101);
      }
      EXPECT_EQ(tag(file(i), "REPLAYGAIN_REFERENCE_LOUDNESS"), "-18.00 LUFS");
      EXPECT_EQ(tag(file(i), "R128_TRACK_GAIN"), "");
    }
    EXPECT_EQ(audiomd5(file(i)), md5s[static_cast<std::size_t>(i)]);
  }
  const ScanRun again = scan("-q --lossy --albums --write-tags -r " + q(lib));
  EXPECT_EQ(again.out.find("written"), std::string::npos) << again.out;
}

// A retagged lossy file is found again by its packets' digest: every entry
// by audio made to hold the first file's result, each retagged file's row
// shows that result.
TEST_F(LossyTags, ARetaggedLibraryIsAnsweredFromTheCache) {
  const std::string cache = dir.file("cache.db");
  const std::string options = "-q --lossy --json --loudness --cache " + q(cache) + " -r " + q(lib);
  const ScanRun first = scan(options);
  ASSERT_LE(first.status, 1) << first.err;
  ASSERT_EQ(sql(cache, "SELECT count(*) FROM audio WHERE identity LIKE 'stream:%'"), std::to_string(library.size()));
  sql(cache, "UPDATE audio SET result = (SELECT a.result FROM audio a JOIN results r ON r.identity = a.identity "
             "WHERE CAST(r.path AS TEXT) LIKE '%/Loose/mono.mp3')");
  const std::string mono = value(lines(first.out).front(), "integrated_lufs");
  ASSERT_FALSE(mono.empty());
  ASSERT_LE(scan("-q --lossy --write-tags --tag-verdicts -r " + q(lib)).status, 1);
  const ScanRun second = scan(options);
  ASSERT_EQ(lines(second.out).size(), library.size());
  for (const std::string& line : lines(second.out))
    EXPECT_EQ(value(line, "integrated_lufs"), mono) << line;
}
