// The tags of every container the scanner reads, through TagLib: read as
// written by another program (FFmpeg), written by us with every other tag
// and the decoded audio left as they were; and the files we refuse to
// write, left untouched.
#include "tags/safetagwrite.h"
#include "tags/tracktags.h"

#include "audio/decodedaudio.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace testsupport;

namespace {

bool have(const char* program) { return runcommand(std::string("command -v ") + program).status == 0; }

struct Format {
  const char* extension;
  const char* codec;  // FFmpeg's options for it
  bool everytag;      // FFmpeg writes album artist and disc (not into a WAV file's INFO list)
};
const Format formats[] = {
    {"flac", "-c:a flac", true}, {"wv", "-c:a wavpack", true}, {"aiff", "-c:a pcm_s16be -write_id3v2 1", true},
    {"m4a", "-c:a alac", true},  {"wav", "-c:a pcm_s16le", false},
    // The lossy ones: ID3v2 TXXX frames, Vorbis comments, iTunes atoms; their
    // audio is their packets' digest.
    {"mp3", "-c:a libmp3lame", true}, {"ogg", "-c:a libvorbis", true}, {"opus", "-c:a libopus", true},
    {"m4a", "-c:a aac", true},
};

// A tagged file of 2 s of noise made by FFmpeg, as a ripper leaves it.
std::string makefile(const TempDir& dir, const Format& f, int channels) {
  const std::string name = dir.file("track" + std::to_string(channels) + "." + f.extension);
  const ProcessResult r = runcommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=d=2:c=pink:a=0.3' -ac " + std::to_string(channels) +
      " " + f.codec + " -metadata artist='The Artist' -metadata album_artist='Various' -metadata album='Ünïcode "
      "Album' -metadata title='Song' -metadata track=3/12 -metadata disc=2/2 " + shellquote(name));
  return r.status == 0 ? name : std::string();
}

std::string bytes(const std::string& name) { return readFile(name); }

} // namespace

TEST(Tags, EveryFormatReadsAndTakesOurTagsWithTheAudioUntouched) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg makes the files";
  for (const Format& f : formats) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::string(f.extension) + " " + std::to_string(channels) + " channels");
      TempDir dir;
      const std::string name = makefile(dir, f, channels);
      ASSERT_FALSE(name.empty());
      const TTrackTags before = readtracktags(name);
      EXPECT_EQ(before.artist, "The Artist");
      EXPECT_EQ(before.albumartist, f.everytag ? "Various" : "");
      EXPECT_EQ(before.album, "Ünïcode Album");
      EXPECT_EQ(before.title, "Song");
      EXPECT_EQ(before.track, 3);
      EXPECT_EQ(before.disc, f.everytag ? std::optional<int>(2) : std::nullopt);
      const TAudioDigest audio = audiodigest(name, true);
      ASSERT_EQ(audio.error, "");
      ::chmod(name.c_str(), 0640);
      // Where the file system keeps them, the extended attributes go along.
      const bool xattrs = ::setxattr(name.c_str(), "user.clipscope.test", "kept", 4, 0) == 0;
      struct stat folder {};
      ::stat(dir.path().c_str(), &folder);
      const std::map<std::string, std::string> ours = {{"REPLAYGAIN_TRACK_GAIN", "-6.86 dB"},
                                                        {"REPLAYGAIN_TRACK_PEAK", "0.300064"},
                                                        {"DYNAMIC RANGE", "12"},
                                                        {"CLIPSCOPE_VERDICT", "clean"}};
      ASSERT_EQ(safetagwrite(name, ours), "");
      const TTrackTags after = readtracktags(name);
      for (const auto& [key, value] : ours)
        EXPECT_EQ(after.loudness.count(key) ? after.loudness.at(key) : "", value) << key;
      EXPECT_EQ(after.artist, before.artist);
      EXPECT_EQ(after.album, before.album);
      EXPECT_EQ(after.track, before.track);
      EXPECT_EQ(audiodigest(name, true).digest, audio.digest);
      struct stat st {}, folderafter {};
      ::stat(name.c_str(), &st);
      ::stat(dir.path().c_str(), &folderafter);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      char value[8] = {};
      if (xattrs) {
        EXPECT_EQ(::getxattr(name.c_str(), "user.clipscope.test", value, sizeof value), 4);
      }
      EXPECT_EQ(folderafter.st_mtim.tv_sec, folder.st_mtim.tv_sec);
      EXPECT_EQ(folderafter.st_mtim.tv_nsec, folder.st_mtim.tv_nsec);
      // Removing one of ours takes only that one.
      ASSERT_EQ(safetagwrite(name, {{"CLIPSCOPE_VERDICT", ""}}), "");
      EXPECT_EQ(readtracktags(name).loudness.count("CLIPSCOPE_VERDICT"), 0u);
      EXPECT_EQ(readtracktags(name).loudness.count("DYNAMIC RANGE"), 1u);
    }
  }
}

// What cannot be written safely is an error and leaves the file, byte for
// byte, and its folder without a temporary.
TEST(Tags, RefusedFilesAreLeftAsTheyWere) {
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg makes the files";
  struct Case {
    const char* what;
    const char* expected;
  };
  for (const Case& c : {Case{"read-only", "read-only"}, Case{"locked", "locked by another program"},
                        Case{"not audio", "the audio cannot be checked"}, Case{"hard-linked", "2 hard links"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string name = makefile(dir, formats[0], 2);
    ASSERT_FALSE(name.empty());
    int lock = -1;
    if (std::string(c.what) == "read-only")
      ::chmod(name.c_str(), 0444);
    if (std::string(c.what) == "locked") {
      lock = ::open(name.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    if (std::string(c.what) == "hard-linked") {
      ASSERT_EQ(::link(name.c_str(), dir.file("copy.flac").c_str()), 0);
    }
    if (std::string(c.what) == "not audio") {
      name = dir.file("notes.flac");
      writeFile(name, "fLaC but nothing after it");
    }
    const std::string before = bytes(name);
    const std::string why = safetagwrite(name, {{"REPLAYGAIN_TRACK_GAIN", "1.00 dB"}});
    EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    EXPECT_EQ(bytes(name), before);
    EXPECT_EQ(runcommand("ls -A " + shellquote(dir.path()) + " | grep -c clipscope-").out, "0\n");
    if (lock >= 0)
      ::close(lock);
  }
}

TEST(Tags, TemporariesAreKnownByTheirWholeName) {
  EXPECT_TRUE(istagtemporary("01.flac", ".01.flac.clipscope-a1B2c3.flac"));
  EXPECT_FALSE(istagtemporary("01.flac", ".01.flac.clipscope-a1B2c.flac"));
  EXPECT_FALSE(istagtemporary("01.flac", ".02.flac.clipscope-a1B2c3.flac"));
  EXPECT_FALSE(istagtemporary("01.flac", "01.flac"));
  EXPECT_EQ(leadingnumber("3/12"), 3);
  EXPECT_EQ(leadingnumber(" 07"), 7);
  EXPECT_EQ(leadingnumber("A"), std::nullopt);
}

namespace {

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string chunk(const std::string& id, std::string body) {
  if (body.size() % 2)
    body += '\0';
  return id + le32(static_cast<uint32_t>(body.size())) + body;
}

// A WAV file of half a second of a quiet square wave whose album and
// artist are in its INFO list, with an ID3v2.3 chunk holding `frames` (id,
// text) after it when there are any, as a tagging tool leaves one.
std::string infowav(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string audio;
  for (int i = 0; i < 22050; ++i)
    audio += std::string(i / 50 % 2 ? "\x00\x10\x00\x10" : "\x00\xf0\x00\xf0", 4);
  const std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) +
                          std::string("\x04\x00\x10\x00", 4);
  std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", audio) +
                     chunk("LIST", "INFO" + chunk("IPRD", std::string("Record", 7)) +
                                       chunk("IART", std::string("Band", 5)));
  if (!frames.empty()) {
    std::string id3;
    for (const auto& [id, text] : frames)
      id3 += id + be32(static_cast<uint32_t>(text.size() + 1)) + std::string(2, '\0') + '\0' + text;
    const auto n = static_cast<uint32_t>(id3.size());
    const std::string size = {char(n >> 21 & 127), char(n >> 14 & 127), char(n >> 7 & 127), char(n & 127)};
    body += chunk("id3 ", std::string("ID3\x03\x00\x00", 6) + size + id3);
  }
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

} // namespace

// A WAV file's album for grouping is the same before our first write and
// after it, whether or not another tool already added an ID3v2 chunk; the
// INFO list is kept as the user had it, and an album of the ID3v2 tag's own
// stays the one read.
TEST(Tags, WavInfoNamesCountBeforeAndAfterAnId3Chunk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> id3;
    const char* album;
  };
  const Case cases[] = {
      {"INFO list alone", {}, "Record"},
      {"another tool's ID3v2 chunk", {{"TXXX", std::string("REPLAYGAIN_TRACK_GAIN\0-1.00 dB", 30)}}, "Record"},
      {"an ID3v2 album of its own", {{"TALB", "Other"}}, "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir.file("track.wav");
    writeFile(name, infowav(c.id3));
    const TTrackTags before = readtracktags(name);
    EXPECT_EQ(before.album, c.album);
    EXPECT_EQ(before.artist, "Band");
    ASSERT_EQ(safetagwrite(name, {{"REPLAYGAIN_TRACK_GAIN", "2.00 dB"}}), "");
    const TTrackTags after = readtracktags(name);
    EXPECT_EQ(after.album, c.album);
    EXPECT_EQ(after.artist, "Band");
    EXPECT_EQ(after.loudness.count("REPLAYGAIN_TRACK_GAIN") ? after.loudness.at("REPLAYGAIN_TRACK_GAIN") : "", "2.00 dB");
    const std::string written = bytes(name);
    const std::size_t info = written.find("IPRD");
    ASSERT_NE(info, std::string::npos);
    EXPECT_EQ(written.substr(info + 8, 6), "Record");
  }
}
