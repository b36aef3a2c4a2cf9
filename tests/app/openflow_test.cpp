// The main window's open flow, driven headless through scripted dialogs.
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "audio/readfile.h"
#include "support/modal.h"
#include "support/scopedenv.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavvieuw.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The folder is declared first because the initialisers of the two names call it. Tests create the
// fixture before the window, so its files are still there while the window is being destroyed.
struct Fixture {
  TempDir dir;
  std::string stereo = dir.file("stereo.wav");
  std::string mono = dir.file("mono.wav");
  Fixture() {
    // Three frames at 48000 Hz: the rate doubles as the sign that loading is over, since
    // samplerate is 0 while no file is accepted.
    writeFile(stereo, cdWavFrames({{0, 0}, {100, -100}, {200, -200}}, 48000));
    // One channel is enough to have this file refused with "No cd wav format", so it serves as the
    // rejected file throughout.
    writeFile(mono, riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples({1, 2, 3}))));
  }
};

} // namespace

TEST(OpenFlow, ArgumentOpensWithoutDialogAndBecomesTheCaption) {
  Fixture fx;
  // Declared before the forms, so it is destroyed after them and outlives whatever dialog the
  // window still asks for.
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
  // The argument itself needs no scripted answer. It is refused first, and this entry then answers
  // the dialog that follows the message, which gives a log of two lines.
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
  // An empty optional stands for the user cancelling the dialog.
  dialogs.files = {std::nullopt};
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  // The condition is never true, so this runs events for the full time. Its result is not checked,
  // because running out of time is the expected end.
  settle([] { return false; }, 300);  // give a stray second dialog the chance to appear
  EXPECT_EQ(dialogs.log.size(), 1);
  EXPECT_EQ(forms.form1->windowTitle(), "Form1");
  EXPECT_TRUE(forms.form1->wavfilename.empty());
  EXPECT_TRUE(forms.form1->isVisible());
}

// A rejected file followed by a cancelled dialog leaves every page with the
// file it described before, or with none.
TEST(OpenFlow, CancelAfterRejectionKeepsThePreviousFile) {
  Fixture fx;
  {
    ScriptedDialogs dialogs;
    // The first dialog picks the mono file, which is refused with a message. The dialog then comes
    // back and is cancelled: two "file:" entries and one "message:".
    dialogs.files = {QString::fromStdString(fx.mono), std::nullopt};
    TForms forms{QString()};
    forms.form1->show();
    ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 2; }));
    settle([] { return false; }, 300);
    EXPECT_EQ(dialogs.count("message:"), 1);
    EXPECT_EQ(forms.form1->samplerate, 0);
    EXPECT_TRUE(forms.form1->wavfilename.empty());
    EXPECT_EQ(forms.form1->windowTitle(), "Form1");

    // No spectrum of the rejected file, and no error either: there is none to compute.
    forms.form1->PageControl1->setCurrentWidget(forms.form1->Spectrum1);
    // Something that must not happen gives no condition to wait for, so a computation wrongly
    // started by the page change gets time to show itself before the flags are read.
    settle([] { return false; }, 200);
    EXPECT_FALSE(forms.form1->spectrumready);
    EXPECT_EQ(dialogs.count("message:"), 1) << dialogs.log.join("|").toStdString();
    // The oscilloscope stays closed and tells why.
    forms.form1->Oscilloscoopbutton->click();
    EXPECT_EQ(dialogs.count("message:"), 2);
    // The file name between the quotes is empty because the rejected file never became
    // wavfilename.
    EXPECT_EQ(dialogs.log.last(), "message:Error:Unable to open file \"\": no file name");
    EXPECT_FALSE(forms.wavvieuwer->isVisible());
    EXPECT_TRUE(forms.form1->isVisible());
  }
  {
    ScriptedDialogs dialogs;
    dialogs.files = {QString::fromStdString(fx.mono), std::nullopt};
    TForms forms(QString::fromStdString(fx.stereo));
    forms.form1->show();
    ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 48000; }));
    // Taken before the second opening, so that the comparison below shows the counted figures
    // survived the rejection, and not just the name and the caption.
    const int32_t highest = forms.form1->highestslot;
    // Called directly, and the log is read right after it without waiting: the first dialog, the
    // message and the cancelled second dialog must all be over when the call returns.
    forms.form1->OpenButtonClick();
    EXPECT_EQ(dialogs.log.join("|").toStdString(), "file:" + forms.form1->opendialogdirectory.toStdString() +
                                                        "|message:Error:No cd wav format|file:" +
                                                        forms.form1->opendialogdirectory.toStdString());
    EXPECT_EQ(forms.form1->wavfilename, fx.stereo);
    EXPECT_EQ(forms.form1->samplerate, 48000);
    EXPECT_EQ(forms.form1->windowTitle().toStdString(), fx.stereo);
    EXPECT_EQ(forms.form1->highestslot, highest);

    // The Spectrum page computes the previous file's spectrum, without an error.
    forms.form1->PageControl1->setCurrentWidget(forms.form1->Spectrum1);
    // Ready alone is not enough: the wait also lasts until the computation is no longer busy, so
    // that later steps do not run alongside it.
    ASSERT_TRUE(settle([&] { return forms.form1->spectrumready && !forms.form1->spectrumbusy; }))
        << dialogs.log.join("|").toStdString();
    settle([] { return false; }, 200);
    // The one message counted here is the earlier rejection of the mono file, so computing the
    // spectrum added none.
    EXPECT_EQ(dialogs.count("message:"), 1) << dialogs.log.join("|").toStdString();
    EXPECT_EQ(forms.form1->wavfilename, fx.stereo);
    EXPECT_EQ(forms.form1->windowTitle().toStdString(), fx.stereo);

    // The oscilloscope opens on the previous file.
    TWavvieuwer& viewer = *forms.wavvieuwer;
    // The checks run while the viewer is open, as the main window is hidden just for that time and
    // visible again afterwards. They end by closing the viewer, which lets the click return.
    EXPECT_TRUE(whilemodal(
        viewer, [&] { forms.form1->Oscilloscoopbutton->click(); },
        [&] {
          EXPECT_FALSE(forms.form1->isVisible());
          EXPECT_EQ(viewer.windowTitle().toStdString(), fx.stereo);
          EXPECT_EQ(viewer.wavfilename, fx.stereo);
          EXPECT_EQ(viewer.samplerate, 48000);
          EXPECT_EQ(viewer.framecount, 3);
          viewer.close();
        }));
    EXPECT_EQ(dialogs.count("message:"), 1) << dialogs.log.join("|").toStdString();
    EXPECT_TRUE(forms.form1->isVisible());
  }
}

// A read error part-way through the counting is reported, and the window goes
// back to the file it showed before (or to none) instead of presenting the
// part that was read as the file's figures.
TEST(OpenFlow, ReadErrorPartWayLeavesNoPartialFigures) {
  Fixture fx;
  const std::string faulty = fx.dir.file("faulty.wav");
  std::vector<std::pair<int16_t, int16_t>> frames;
  // The first channel climbs from 1 to 20000 and starts again, reaching 20000 first at i = 19999.
  // The second runs from 0 down to -29999.
  for (int i = 0; i < 200000; ++i)
    frames.push_back({static_cast<int16_t>(1 + i % 20000), static_cast<int16_t>(-(i % 30000))});
  writeFile(faulty, cdWavFrames(frames, 44100));
  // The fault lies after the 44 header bytes and 100000 frames of 4 bytes, at byte 400044,
  // half-way through the audio. The value 20000 has passed five times by then, so partial figures
  // would be noticeable.
  const TReadFault fault{faulty, 44 + 4 * 100000, EIO};

  struct Case {
    const char* name;
    QString argument;        // the file opened first, if any
    std::string wavfilename;  // what the pages describe after the error
    QString caption;
    int32_t samplerate;
  };
  const Case cases[] = {
      {"no file before", QString(), "", "Form1", 0},
      {"a file before", QString::fromStdString(fx.stereo), fx.stereo, QString::fromStdString(fx.stereo), 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs dialogs;
    dialogs.files = {QString::fromStdString(faulty)};
    TForms forms(c.argument);
    // With a file before, the fault is set after that file has loaded, and the opening is queued
    // to run from the event loop during the wait below. Without one, showing the window already
    // starts the dialog, so the fault has to be in place before show.
    if (!c.argument.isEmpty()) {
      forms.form1->show();
      ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 48000; }));
      setreadfault(&fault);
      QMetaObject::invokeMethod(forms.form1, [&] { forms.form1->OpenButtonClick(); }, Qt::QueuedConnection);
    } else {
      setreadfault(&fault);
      forms.form1->show();
    }
    ASSERT_TRUE(settle([&] { return dialogs.count("message:") == 1; }));
    // The reader was given the address of a local variable, so the pointer is withdrawn before
    // that variable goes away.
    setreadfault(nullptr);
    settle([] { return false; }, 200);
    EXPECT_TRUE(dialogs.log.last().startsWith("message:Error:Unable to read file")) << dialogs.log.join("\n").toStdString();
    EXPECT_TRUE(dialogs.log.last().contains("faulty.wav"));
    EXPECT_EQ(forms.form1->wavfilename, c.wavfilename);
    EXPECT_EQ(forms.form1->windowTitle(), c.caption);
    EXPECT_EQ(forms.form1->samplerate, c.samplerate);
    EXPECT_TRUE(forms.form1->isVisible());
    // Nothing of the faulty file is in the tables: it reaches value 20000.
    EXPECT_LT(forms.form1->highestslot, 32768 + 20000);
    // Slots are sample values plus 32768, so 20000 falls in slot 52768. The stereo file's highest
    // value is 200, slot 32968, so this slot stays zero in both cases.
    EXPECT_EQ(forms.form1->histleft[32768 + 20000], 0);
  }
}

// With nothing analysed the oscilloscope does not open, and says why.
TEST(OpenFlow, OscilloscopeWithoutAFileSaysWhy) {
  ScriptedDialogs dialogs;
  dialogs.files = {std::nullopt};
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  forms.form1->OscilloscoopbuttonClick();
  ASSERT_EQ(dialogs.count("message:"), 1);
  EXPECT_TRUE(dialogs.log.last().startsWith("message:Error:Unable to open file")) << dialogs.log.last().toStdString();
  EXPECT_TRUE(forms.form1->isVisible());
}

TEST(OpenFlow, ActivatingAgainOpensNoSecondDialog) {
  ScriptedDialogs dialogs;
  TForms forms{QString()};
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  // Activation is repeated in two ways, by calling the handler directly and by hiding and showing
  // the window. Neither may ask for a file again.
  forms.form1->FormActivate();
  forms.form1->hide();
  forms.form1->show();
  settle([] { return false; }, 300);
  EXPECT_EQ(dialogs.count("file:"), 1);
}

TEST(OpenFlow, DialogStartsInMusicThenMuziekThenHome) {
  TempDir home;
  ScopedEnv homevar("HOME", home.path());
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/");
  fs::create_directory(home.file("Muziek"));
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/Muziek/");
  // Muziek still exists at this point, so the result shows that Music takes precedence. Creating
  // Music first would leave that order untested.
  fs::create_directory(home.file("Music"));
  EXPECT_EQ(dialogstartdirectory(), home.path() + "/Music/");
}

TEST(OpenFlow, TemporaryWavLivesInAPrivateFolderThatGoesWithTheWindow) {
  TempDir tmp;
  // TEMP and TMP come before TMPDIR: unset, so the window takes TMPDIR.
  ScopedEnv notemp("TEMP", nullptr), notmp("TMP", nullptr), tmpdir("TMPDIR", tmp.path());
  // A user's file with the name the temporary WAV would have had in the shared folder.
  const std::string bystander = tmp.file("cdwav00000.wav");
  writeFile(bystander, "mine");

  ScriptedDialogs dialogs;
  // Kept outside the block because the folder is looked up again once the forms are destroyed.
  std::string folder, wavname;
  {
    TForms forms{QString()};
    forms.form1->show();
    ASSERT_TRUE(settle([&] { return !forms.form1->tempwavname.empty(); }));
    folder = forms.form1->tempdir().path();
    wavname = forms.form1->tempwavname;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0700: access for the
    // owner and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(wavname).parent_path().string(), folder);
    EXPECT_EQ(fs::path(wavname).filename().string(), "cdwav00000.wav");
    EXPECT_EQ(fs::path(folder).parent_path().string(), tmp.path());
    // With a file inside, the folder can no longer be removed as an empty one, so its contents
    // have to go too.
    writeFile(wavname, "decoded audio");  // as a decompression would leave it
  }
  EXPECT_FALSE(fs::exists(folder));
  // The same file name in the parent folder must be neither overwritten nor deleted along with the
  // private folder.
  EXPECT_EQ(readFile(bystander), "mine");
}
