// The main window's open flow, driven headless through scripted dialogs.
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  TempDir dir;
  std::string stereo = dir.file("stereo.wav");
  std::string mono = dir.file("mono.wav");
  Fixture() {
    writeFile(stereo, cdWavFrames({{0, 0}, {100, -100}, {200, -200}}, 48000));
    writeFile(mono, riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples({1, 2, 3}))));
  }
};

} // namespace

TEST(OpenFlow, ArgumentOpensWithoutDialogAndBecomesTheCaption) {
  Fixture fx;
  ScriptedDialogs dialogs;
  TForms forms(QString::fromStdString(fx.stereo));
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 48000; }));
  EXPECT_EQ(dialogs.log.size(), 0) << dialogs.log.join("\n").toStdString();
  EXPECT_EQ(forms.form1->windowTitle().toStdString(), fx.stereo);
  EXPECT_EQ(forms.form1->wavfilename, fx.stereo);
  EXPECT_TRUE(forms.form1->isVisible());
}

TEST(OpenFlow, RejectedFilesLoopThroughMessageAndDialogUntilAccepted) {
  Fixture fx;
  ScriptedDialogs dialogs;
  dialogs.files = {QString::fromStdString(fx.stereo)};
  TForms forms(QString::fromStdString(fx.mono));
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 48000; }));
  ASSERT_EQ(dialogs.log.size(), 2) << dialogs.log.join("\n").toStdString();
  EXPECT_EQ(dialogs.log[0], "message:Error:No cd wav format");
  EXPECT_TRUE(dialogs.log[1].startsWith("file:"));
  EXPECT_EQ(forms.form1->windowTitle().toStdString(), fx.stereo);
  EXPECT_EQ(dialogs.lastfilter, "cd wav file (*.wav *.flac *.ape *.WAV *.FLAC *.APE)");
}

TEST(OpenFlow, CancelledDialogOpensNothingAndSaysNothing) {
  ScriptedDialogs dialogs;
  dialogs.files = {std::nullopt};
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  settle([] { return false; }, 300);  // give a stray second dialog the chance to appear
  EXPECT_EQ(dialogs.log.size(), 1);
  EXPECT_EQ(forms.form1->windowTitle(), "Form1");
  EXPECT_TRUE(forms.form1->wavfilename.empty());
  EXPECT_TRUE(forms.form1->isVisible());
}

TEST(OpenFlow, CancelAfterRejectionEndsTheAttempt) {
  Fixture fx;
  ScriptedDialogs dialogs;
  dialogs.files = {QString::fromStdString(fx.mono), std::nullopt};
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 2; }));
  settle([] { return false; }, 300);
  EXPECT_EQ(dialogs.count("message:"), 1);
  EXPECT_EQ(forms.form1->samplerate, 44100);  // the rejected mono file's check leaves this
  EXPECT_EQ(forms.form1->windowTitle(), "Form1");
}

TEST(OpenFlow, ActivatingAgainOpensNoSecondDialog) {
  ScriptedDialogs dialogs;
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  forms.form1->FormActivate();
  forms.form1->hide();
  forms.form1->show();
  settle([] { return false; }, 300);
  EXPECT_EQ(dialogs.count("file:"), 1);
}

TEST(OpenFlow, DialogStartsInMusicThenMuziekThenHome) {
  TempDir home;
  const QByteArray saved = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path()));
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/");
  fs::create_directory(home.file("Muziek"));
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/Muziek/");
  fs::create_directory(home.file("Music"));
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/Music/");
  qputenv("HOME", saved);
}

TEST(OpenFlow, TemporaryWavLivesInAPrivateFolderThatGoesWithTheWindow) {
  TempDir tmp;
  const QByteArray saved = qgetenv("TMPDIR");
  qunsetenv("TEMP");
  qunsetenv("TMP");
  qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
  // A user's file with the name the temporary WAV would have had in the shared folder.
  const std::string bystander = tmp.file("cdwav00000.wav");
  writeFile(bystander, "mine");

  ScriptedDialogs dialogs;
  std::string folder, wavname;
  {
    TForms forms{QString()};
    forms.form1->show();
    ASSERT_TRUE(settle([&] { return !forms.form1->tempwavname.empty(); }));
    folder = forms.form1->tempdir().path();
    wavname = forms.form1->tempwavname;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(wavname).parent_path().string(), folder);
    EXPECT_EQ(fs::path(wavname).filename().string(), "cdwav00000.wav");
    EXPECT_EQ(fs::path(folder).parent_path().string(), tmp.path());
    writeFile(wavname, "decoded audio");  // as a decompression would leave it
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(readFile(bystander), "mine");
  qputenv("TMPDIR", saved);
}
