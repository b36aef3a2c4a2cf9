// Nothing of the user's is touched by the window program: files next to the
// temporary folder with the temporary WAV's name, planted symlinks, and the
// chosen source files are the same after opening, decompressing, cancelling
// and closing as before. ffmpeg is a scripted stand-in first on PATH.
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "audio/readfile.h"
#include "console/CommandoRegel.h"
#include "fakeffmpeg.h"
#include "progress/breakunit.h"
#include "robust/filesnapshot.h"
#include "support/scopedenv.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TinfoRegel* findconsole() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<TinfoRegel*>(w); c && c->isVisible())
      return c;
  return nullptr;
}

// Presses Break on the console as soon as ffmpeg has said "waiting".
class BreakWhenWaiting {
public:
  BreakWhenWaiting() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      TinfoRegel* console = findconsole();
      if (!pressed && console && console->Stdout->count() > 0 &&
          console->Stdout->item(console->Stdout->count() - 1)->text() == "waiting") {
        console->Button1Click();
        pressed = true;
      }
    });
    timer_.start();
  }
  bool pressed = false;

private:
  QTimer timer_;
};

TEST(NoFilesLost, OpeningDecompressingCancellingAndClosingTouchNothingOfTheUsers) {
  TempDir tmp;   // the temporary directory the program is given
  TempDir user;  // the user's own files
  FakeFfmpeg fake;

  const std::string precious = user.file("precious.wav");
  writeFile(precious, cdWavFrames({{100, -100}, {200, -200}, {-300, 300}}, 48000));
  std::vector<std::pair<int16_t, int16_t>> many(20000, {1000, -1000});
  const std::string big = user.file("big.wav");
  writeFile(big, cdWavFrames(many));
  // Where a careless program might write: the temporary WAV's name in the
  // shared folder, a symlink under the next name pointing at the user's
  // recording, and a symlink that looks like one of our folders.
  writeFile(tmp.file("cdwav00000.wav"), "the user's own file");
  ASSERT_EQ(::symlink(precious.c_str(), tmp.file("cdwav00001.wav").c_str()), 0);
  ASSERT_EQ(::symlink(user.path().c_str(), tmp.file("clipscope-AAAAAA").c_str()), 0);

  const std::string song = fake.source("song.flac", "cp '" + precious + "' \"$3\"\n");
  const std::string other = fake.source("other.ape", "cp '" + big + "' \"$3\"\n");
  const std::string hang = fake.source(
      "hang.flac", "cp '" + precious + "' \"$3\"\necho waiting\nexec sleep 20\n");
  const std::vector<std::string> sources = {precious, big, song, other, hang};

  const auto tmpbefore = treestate(tmp.path());
  const auto userbefore = treestate(user.path());
  std::map<std::string, TPathState> sourcesbefore;
  for (const std::string& s : sources)
    sourcesbefore[s] = pathstate(s);

  {
    // TEMP and TMP come before TMPDIR: unset, so the window takes TMPDIR.
    ScopedEnv notemp("TEMP", nullptr), notmp("TMP", nullptr), tmpdir("TMPDIR", tmp.path());
    ScriptedDialogs dialogs;
    dialogs.files = {std::nullopt};  // after the cancelled decompression
    TForms forms(QString::fromStdString(song));
    TForm1& form = *forms.form1;
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.windowTitle() == QString::fromStdString(song); }, 30000))
        << dialogs.log.join(" | ").toStdString();

    // ffmpeg was told to write into our own folder, made for this run.
    const std::string folder = form.tempdir().path();
    EXPECT_EQ(fs::path(folder).parent_path().string(), tmp.path());
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(fake.arguments().size(), 6u);
    EXPECT_EQ(fs::path(fake.arguments()[4]).parent_path().string(), folder);

    form.Openthefile(QString::fromStdString(precious));
    EXPECT_EQ(form.wavfilename, precious);
    form.Openthefile(QString::fromStdString(other));  // the second decompression replaces the first
    EXPECT_EQ(form.samplerate, 44100);

    {
      BreakWhenWaiting breaker;
      form.Openthefile(QString::fromStdString(hang));
      EXPECT_TRUE(breaker.pressed);
    }
    EXPECT_EQ(dialogs.count("message:Error:No cd wav format"), 1) << dialogs.log.join(" | ").toStdString();

    // Cancel in the progress dialog at the counting's first report.
    QTimer::singleShot(0, forms.breakform->Button1, &QPushButton::click);
    form.Openthefile(QString::fromStdString(big));
    EXPECT_EQ(form.wavfilename, big);
    int64_t counted = 0;
    for (int32_t n : form.histleft)
      counted += n;
    EXPECT_EQ(counted, 512) << "the counting was not cancelled after its first block";

    // Only our own folder (and the WAV in it) is new in the temporary directory.
    std::vector<std::string> expected = {"clipscope-AAAAAA", fs::path(folder).filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(tmp.path(), "clipscope-"), expected);
  }

  EXPECT_TRUE(treestate(tmp.path()) == tmpbefore) << "the temporary directory is not as it was";
  EXPECT_TRUE(treestate(user.path()) == userbefore) << "the user's folder is not as it was";
  for (const std::string& s : sources)
    EXPECT_TRUE(pathstate(s) == sourcesbefore[s]) << s << " changed";
}

// A temporary directory where no folder can be made: WAV files open all the
// same, and a .flac is refused with the reason rather than written elsewhere.
TEST(NoFilesLost, WithoutATemporaryFolderWavFilesStillOpen) {
  TempDir user;
  FakeFfmpeg fake;
  const std::string wav = user.file("song.wav");
  writeFile(wav, cdWavFrames({{100, -100}, {200, -200}}, 48000));
  const std::string flac = fake.source("song.flac", "cp '" + wav + "' \"$3\"\n");
  ScopedEnv notemp("TEMP", nullptr), notmp("TMP", nullptr), tmpdir("TMPDIR", user.file("missing/folder"));
  ScriptedDialogs dialogs;
  dialogs.files = {std::nullopt};
  TForms forms(QString::fromStdString(wav));
  TForm1& form = *forms.form1;
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.windowTitle() == QString::fromStdString(wav); }, 10000))
      << dialogs.log.join(" | ").toStdString();
  EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(" | ").toStdString();
  EXPECT_EQ(form.samplerate, 48000);

  EXPECT_THROW(form.Openthefile(QString::fromStdString(flac)), EFileError);
  EXPECT_TRUE(fake.arguments().empty()) << "ffmpeg ran without a folder to write into";
  EXPECT_FALSE(fs::exists(user.file("missing")));
  EXPECT_EQ(entries(user.path()), std::vector<std::string>{"song.wav"});
}

} // namespace
