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
