// The window meeting read errors at every stage of a file: the open flow's
// check and count, the Spectrum page, the oscilloscope's paint and search.
// Each time: a message naming the file, no figures of a part of it, and the
// window working on afterwards.
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "audio/readfile.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavvieuw.h"

#include <QTest>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Left rises to 20000 only in this file, right holds a clipped square wave:
// a part of the file shows in the tables as a lower maximum.
std::string faultywav(int frames) {
  std::vector<std::pair<int16_t, int16_t>> lr;
  for (int i = 0; i < frames; ++i)
    lr.push_back({static_cast<int16_t>(1 + (i * 7) % 20000), static_cast<int16_t>(i % 100 < 50 ? 30000 : -30000)});
  return cdWavFrames(lr, 44100);
}

// Clears the fault however the test ends.
struct ScopedFault {
  TReadFault fault;
  ScopedFault(const std::string& name, int64_t at) : fault{name, at, EIO} { setreadfault(&fault); }
  ~ScopedFault() { setreadfault(nullptr); }
};

struct Fixture {
  TempDir dir;
  std::string good = dir.file("good.wav");
  std::string faulty = dir.file("faulty.wav");
  static constexpr int frames = 300000;
  int64_t size = 44 + 4 * int64_t{frames};
  Fixture() {
    writeFile(good, cdWavFrames({{0, 0}, {100, -100}, {200, -200}}, 48000));
    writeFile(faulty, faultywav(frames));
  }
  struct Where {
    const char* name;
    int64_t offset;
  };
  std::vector<Where> places() const {
    return {{"RIFF header", 6}, {"fmt chunk", 30},        {"data chunk header", 40},
            {"first sample", 44}, {"first block", 44 + 4000}, {"middle", size / 2},
            {"last block", size - 5000}, {"last frame", size - 4}};
  }
};

bool namesthefault(const QString& entry, const std::string& file) {
  return entry.startsWith("message:Error:") && entry.contains(QString::fromStdString(file)) &&
         entry.contains("Input/output error");
}

// Opens `name` through the Open button, the dialog answering with it.
void openthroughdialog(TForms& forms, ScriptedDialogs& dialogs, const std::string& name) {
  dialogs.files.push_back(QString::fromStdString(name));
  QMetaObject::invokeMethod(forms.form1, [&] { forms.form1->OpenButtonClick(); }, Qt::QueuedConnection);
}

} // namespace

// A read error wherever it lies in the file: one message naming the file and
// the cause, the previous file's figures kept, and the next open works.
TEST(WindowFault, OpenFlowAtEveryStageOfTheFile) {
  Fixture fx;
  for (const auto& w : fx.places()) {
    SCOPED_TRACE(w.name);
    ScriptedDialogs dialogs;
    TForms forms(QString::fromStdString(fx.good));
    forms.form1->show();
    ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 48000; }));
    const auto highest = forms.form1->highestslot;
    {
      ScopedFault fault(fx.faulty, w.offset);
      openthroughdialog(forms, dialogs, fx.faulty);
      dialogs.files.push_back(std::nullopt);  // should the flow ask again: cancel
      ASSERT_TRUE(settle([&] { return dialogs.count("message:") >= 1 && forms.form1->isVisible(); }, 10000))
          << dialogs.log.join("\n").toStdString();
      settle([] { return false; }, 100);
    }
    const QStringList messages = dialogs.log.filter("message:");
    ASSERT_EQ(messages.size(), 1) << dialogs.log.join("\n").toStdString();
    EXPECT_TRUE(namesthefault(messages[0], fx.faulty)) << messages[0].toStdString();
    EXPECT_EQ(forms.form1->wavfilename, fx.good);
    EXPECT_EQ(forms.form1->windowTitle().toStdString(), fx.good);
    EXPECT_EQ(forms.form1->samplerate, 48000);
    EXPECT_EQ(forms.form1->highestslot, highest);
    EXPECT_EQ(forms.form1->histleft[32768 + 20000], 0);
    EXPECT_TRUE(forms.form1->isVisible());

    // Usable afterwards: the same file opens in full once it reads again.
    dialogs.log.clear();
    dialogs.files.clear();
    openthroughdialog(forms, dialogs, fx.faulty);
    ASSERT_TRUE(settle([&] { return forms.form1->wavfilename == fx.faulty && forms.form1->isVisible(); }, 10000))
        << dialogs.log.join("\n").toStdString();
    EXPECT_EQ(dialogs.count("message:"), 0) << dialogs.log.join("\n").toStdString();
    EXPECT_EQ(forms.form1->samplerate, 44100);
    EXPECT_GT(forms.form1->histright[32768 + 30000], 0);
  }
}

// The spectrum of the whole file fails where the file does: reported once,
// nothing drawn as the file's spectrum, and computed in full once it reads.
TEST(WindowFault, SpectrumPageAtEveryStageOfTheData) {
  Fixture fx;
  ScriptedDialogs dialogs;
  TForms forms(QString::fromStdString(fx.faulty));
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 44100; }, 10000));
  for (const auto& w : fx.places()) {
    if (w.offset < 44)
      continue;  // the file is open: only its data are read again
    SCOPED_TRACE(w.name);
    dialogs.log.clear();
    forms.form1->PageControl1->setCurrentWidget(forms.form1->Histogram1);
    forms.form1->spectrumready = false;  // as for a file just opened
    {
      ScopedFault fault(fx.faulty, w.offset);
      forms.form1->PageControl1->setCurrentWidget(forms.form1->Spectrum1);
      ASSERT_TRUE(settle([&] { return dialogs.count("message:") >= 1 && !forms.form1->spectrumbusy; }, 10000));
      settle([] { return false; }, 200);  // a paint must not ask again and report again
    }
    ASSERT_EQ(dialogs.count("message:"), 1) << dialogs.log.join("\n").toStdString();
    EXPECT_TRUE(namesthefault(dialogs.log.filter("message:")[0], fx.faulty));
    EXPECT_FALSE(forms.form1->spectrumready);
    EXPECT_FALSE(forms.form1->Label19->isVisible());
    EXPECT_TRUE(forms.form1->Open1->isEnabled());
    EXPECT_TRUE(forms.form1->isVisible());

    // Showing the page again asks again, and now succeeds.
    forms.form1->PageControl1->setCurrentWidget(forms.form1->Histogram1);
    forms.form1->PageControl1->setCurrentWidget(forms.form1->Spectrum1);
    ASSERT_TRUE(settle([&] { return forms.form1->spectrumready && !forms.form1->spectrumbusy; }, 10000));
    EXPECT_EQ(dialogs.count("message:"), 1);
  }
}

// The oscilloscope: a view it cannot read is shown empty (a message from a
// paint would bring the next paint), a search that meets the fault says so
// and stays where it was; both work again once the file reads.
TEST(WindowFault, OscilloscopePaintAndSearch) {
  Fixture fx;
  ScriptedDialogs dialogs;
  TForms forms(QString::fromStdString(fx.faulty));
  forms.form1->show();
  ASSERT_TRUE(settle([&] { return forms.form1->samplerate == 44100; }, 10000));
  TWavvieuwer* viewer = forms.wavvieuwer;
  ASSERT_TRUE(viewer->invoerclippingdata(forms.form1->clippingmin, forms.form1->clippingmax, 44100, fx.faulty));
  viewer->show();
  const int32_t middleframe = static_cast<int32_t>((fx.size / 2 - 44) / 4);

  struct Case {
    const char* name;
    int64_t faultat;
    int32_t position;  // first frame shown
    bool readable;     // the view lies before the fault
  };
  const Case cases[] = {
      {"header, view at start", 30, 0, false},
      // The view's read reaches 1 MiB ahead: the fault lies beyond that.
      {"last frame, view at start", fx.size - 4, 0, true},
      {"middle, view in the middle", fx.size / 2, middleframe, false},
      {"last frame, view at the end", fx.size - 4, Fixture::frames - 513, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.log.clear();
    {
      ScopedFault fault(fx.faulty, c.faultat);
      viewer->position = c.position;
      viewer->FormPaint();
      EXPECT_EQ(dialogs.count("message:"), 0);
      if (c.readable)
        EXPECT_EQ(viewer->Label3->text(), "30000");
      else
        EXPECT_TRUE(viewer->Label3->text().isEmpty()) << viewer->Label3->text().toStdString();
    }
    viewer->FormPaint();
    EXPECT_EQ(viewer->Label3->text(), "30000");
  }

  // Search: from the start, the first dense area lies at once; from the
  // middle on the fault lies ahead.
  for (int64_t at : {int64_t{30}, fx.size / 2 + 4000, fx.size - 4}) {
    SCOPED_TRACE(at);
    dialogs.log.clear();
    viewer->position = middleframe;
    viewer->FormPaint();
    {
      ScopedFault fault(fx.faulty, at);
      viewer->Edit2->setText("600");  // no window is that dense: the search reads to the end
      viewer->Button3Click();
    }
    ASSERT_EQ(dialogs.count("message:"), 1) << dialogs.log.join("\n").toStdString();
    EXPECT_TRUE(namesthefault(dialogs.log.last(), fx.faulty)) << dialogs.log.last().toStdString();
    EXPECT_EQ(viewer->position, middleframe);
    viewer->Edit2->setText("5");
    viewer->Button3Click();
    EXPECT_EQ(dialogs.count("message:"), 1);
    EXPECT_GT(viewer->position, middleframe);
  }
  viewer->hide();
}
