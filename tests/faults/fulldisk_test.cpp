// The disk fills up while ffmpeg writes the window's decoded WAV: the user
// gets a message and the file dialog again, the partial WAV is deleted, and
// nothing is left behind. Once with a stand-in for ffmpeg that fails as a
// full disk makes it fail, and once, where the machine lets the test mount a
// small tmpfs, with the real ffmpeg on a really full file system.
#include "app/hoofdscherm.h"
#include "fakeffmpeg.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/scopedenv.h"
#include "support/wavbuilder.h"

#include <QTest>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string music(int frames) {
  std::vector<std::pair<int16_t, int16_t>> lr;
  for (int i = 0; i < frames; ++i)
    lr.push_back({static_cast<int16_t>(20000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.77)),
                  static_cast<int16_t>(15000 * std::sin(i * 0.023 + 1) + 2000 * std::sin(i * 1.3))});
  return cdWavFrames(lr);
}


// Opens `source` from the start-up dialog, the next dialog cancelled, and
// checks what a full disk must leave: a message, the dialog again, no WAV.
void openonfulldisk(const std::string& source, const std::string& tmp) {
  ScriptedDialogs dialogs;
  dialogs.files = {QString::fromStdString(source), std::nullopt};
  std::string privatefolder;
  {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count("file:") == 2; }, 60000))
        << dialogs.log.join(" | ").toStdString();
    QTest::qWait(100);
    EXPECT_GE(dialogs.count("message:"), 1) << dialogs.log.join(" | ").toStdString();
    EXPECT_TRUE(form.wavfilename.empty()) << form.wavfilename;
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_TRUE(form.isVisible());
    privatefolder = form.tempdir().path();
    ASSERT_FALSE(privatefolder.empty());
    EXPECT_EQ(fs::path(privatefolder).parent_path(), fs::path(tmp));
    // The partial WAV is gone already, not only when the window goes.
    EXPECT_TRUE(fs::is_empty(privatefolder)) << "a partial WAV was kept";
  }
  EXPECT_FALSE(fs::exists(privatefolder));
  EXPECT_TRUE(fs::is_empty(tmp));
}

} // namespace

TEST(FullDisk, FfmpegStandInFailingWithNoSpaceLeft) {
  FakeFfmpeg fake;
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path());
  ScopedEnv env2("TMP", tmp.path());
  ScopedEnv env3("TEMP", tmp.path());
  writeFile(fake.dir().file("whole.wav"), music(100000));
  // What ffmpeg does when a write fails with ENOSPC: a part of the file is
  // on disk, the error is its last line, and it ends with a failure.
  const std::string source = fake.source(
      "song.flac", "head -c 65536 '" + fake.dir().file("whole.wav") + "' > \"$3\"\n"
                   "echo \"Error writing trailer of $3: No space left on device\"\nexit 1\n");
  openonfulldisk(source, tmp.path());
}

TEST(FullDisk, RealFfmpegOnASmallTmpfs) {
  TempDir mountpoint;
  if (::mount("clipscope-fulldisk", mountpoint.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountpoint.path()};

  TempDir work;
  const std::string wav = work.file("whole.wav");
  const std::string flac = work.file("song.flac");
  writeFile(wav, music(44100 * 5));  // 880 kB decoded: far more than the tmpfs holds
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -i '" + wav + "' '" + flac + "'").c_str()), 0)
      << "ffmpeg is needed";
  ScopedEnv env("TMPDIR", mountpoint.path());
  ScopedEnv env2("TMP", mountpoint.path());
  ScopedEnv env3("TEMP", mountpoint.path());
  openonfulldisk(flac, mountpoint.path());
}
