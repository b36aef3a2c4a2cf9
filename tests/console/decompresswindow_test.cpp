// The main window opening .flac files through the console window, with a
// scripted ffmpeg first on PATH.
#include "app/hoofdscherm.h"
#include "console/CommandoRegel.h"
#include "fakeffmpeg.h"
#include "support/scripteddialogs.h"
#include "support/wavbuilder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

void deferreddeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

int consolewindows() {
  deferreddeletes();
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TinfoRegel*>(w))
      ++n;
  return n;
}

TinfoRegel* findconsole() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<TinfoRegel*>(w); c && c->isVisible())
      return c;
  return nullptr;
}

// A script for the fake that shows some output and writes `wav` as the result.
std::string decodesto(const std::string& wav) {
  return "printf 'Input #0, flac\\nsize=  1kB\\r'\ncp '" + wav + "' \"$3\"\n";
}

const QString nocdwav = QStringLiteral("message:Error:No cd wav format");

TEST(DecompressWindow, OpensAFlacFromTheCommandLine) {
  FakeFfmpeg fake;
  ScriptedDialogs dialogs;
  writeFile(fake.dir().file("one.wav"), cdWav({1, 2, 3, 4}, 48000));
  writeFile(fake.dir().file("two.wav"), cdWav({5, 6}, 22050));
  const std::string first = fake.source("Song.FLAC", decodesto(fake.dir().file("one.wav")));
  const std::string second = fake.source("other.ape", decodesto(fake.dir().file("two.wav")));

  TForm1 form(QString::fromStdString(first));
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.windowTitle() == QString::fromStdString(first); }, 30000))
      << form.windowTitle().toStdString() << " " << dialogs.log.join(" | ").toStdString();
  EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(" | ").toStdString();
  EXPECT_EQ(form.wavfilename, form.tempwavname);
  EXPECT_EQ(fs::path(form.tempwavname).parent_path(), fs::path(form.tempdir().path()));
  EXPECT_EQ(form.samplerate, 48000);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(consolewindows(), 0);

  // The next file reuses the name: the old WAV must be gone before ffmpeg
  // starts (the fake, like ffmpeg, refuses an existing output).
  form.Openthefile(QString::fromStdString(second));
  EXPECT_EQ(form.windowTitle(), QString::fromStdString(second));
  EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(" | ").toStdString();
  EXPECT_EQ(form.samplerate, 22050);
  EXPECT_EQ(readFile(form.tempwavname), cdWav({5, 6}, 22050));
  EXPECT_EQ(consolewindows(), 0);
}

TEST(DecompressWindow, ClosingTheConsoleDuringARunIsBreak) {
  FakeFfmpeg fake;
  ScriptedDialogs dialogs;  // the file dialog after "No cd wav format" is cancelled
  writeFile(fake.dir().file("part.wav"), cdWav({1, 2}));
  // A valid but partial WAV, then a child that ignores SIGTERM and waits.
  const std::string source = fake.source(
      "hang.flac", "cp '" + fake.dir().file("part.wav") + "' \"$3\"\ntrap '' TERM\necho waiting\nread answer\n");

  // Closes the console once ffmpeg waits, then watches that the window
  // stays for as long as the run handles events.
  QPointer<TinfoRegel> console;
  bool closed = false, freedunderrun = false;
  QTimer closer;
  closer.setInterval(50);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (closed) {
      freedunderrun = freedunderrun || console.isNull();
      return;
    }
    console = findconsole();
    if (console && console->Stdout->count() > 0 &&
        console->Stdout->item(console->Stdout->count() - 1)->text() == "waiting") {
      console->close();
      closed = true;
    }
  });
  closer.start();

  TForm1 form;
  form.show();
  // The start-up file dialog (cancelled) comes first; then the open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count("file:") == 1; }, 10000));
  form.Openthefile(QString::fromStdString(source));
  closer.stop();

  ASSERT_TRUE(closed) << "the console never showed ffmpeg waiting";
  EXPECT_FALSE(freedunderrun);
  EXPECT_EQ(dialogs.log.mid(1), (QStringList{nocdwav, "file:" + form.opendialogdirectory}));
  EXPECT_FALSE(fs::exists(form.tempwavname)) << "the partial WAV was kept";
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(consolewindows(), 0);
}

TEST(DecompressWindow, WithoutFfmpegTheUserIsToldAndAskedAgain) {
  FakeFfmpeg fake;
  const std::string source = fake.source("a.flac", "printf RIFF > \"$3\"\n");
  TempDir empty;
  ScopedPath path(empty.path().c_str());
  ScriptedDialogs dialogs;
  TForm1 form(QString::fromStdString(source));
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count("file:") == 1; }, 10000));
  EXPECT_EQ(dialogs.log, (QStringList{"message:" + QGuiApplication::applicationDisplayName() +
                                          ":Cant find ffmpeg program, install it.",
                                      nocdwav, "file:" + form.opendialogdirectory}));
  EXPECT_TRUE(fake.arguments().empty());
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(consolewindows(), 0);
}

} // namespace
