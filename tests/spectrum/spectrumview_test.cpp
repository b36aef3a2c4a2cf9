// The Spectrum page: the value-to-pixel mapping and labels on their own, the
// drawing on pixels of a grabbed image, and the computation on demand.
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "app/spectrumview.h"
#include "base/numbers.h"
#include "progress/breakunit.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cerrno>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr int H = 305;  // PaintBox3's height

struct Bins {
  float mean[513];
  float max[513];
  Bins(float m, float x) {
    std::fill(std::begin(mean), std::end(mean), m);
    std::fill(std::begin(max), std::end(max), x);
  }
};

std::vector<int16_t> sine(int frames, double bin, double amplitude) {
  std::vector<int16_t> v(2 * static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f)
    v[2 * f] = v[2 * f + 1] = static_cast<int16_t>(std::nearbyint(amplitude * std::sin(2 * pi * bin * f / 1024)));
  return v;
}

// The main window after its first-activation dialog was cancelled.
struct Window {
  ScriptedDialogs dialogs;
  TForms forms{QString()};
  TForm1& f = *forms.form1;
  Window() {
    dialogs.files = {std::nullopt};
    f.show();
    settle([&] { return dialogs.count("file:") == 1; });
  }
  void clicktab(QWidget* page) {
    QTabBar* bar = f.PageControl1->tabBar();
    const int index = f.PageControl1->indexOf(page);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }
  // Opens a file through the "Open new Wav file" button.
  void open(const std::string& name) {
    dialogs.files.push_back(QString::fromStdString(name));
    f.OpenButton->click();
    settle([&] { return f.wavfilename == name && f.isVisible(); });
  }
  QImage picture() {
    QImage image = f.PaintBox3->grab().toImage();
    EXPECT_EQ(1.0, image.devicePixelRatio());
    return image;
  }
};

// Calls `onshow` whenever the watched widget is shown.
class ShowWatcher : public QObject {
public:
  ShowWatcher(QObject* watched, std::function<void()> onshow) : onshow_(std::move(onshow)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show)
      onshow_();
    return false;
  }

private:
  std::function<void()> onshow_;
};

// Stops the loop after its first report.
class StopAfterOne : public TNoProgress {
public:
  void updateinfovalue(float) override { stop_ = true; }
  bool breakrequested() const override { return stop_; }

private:
  bool stop_ = false;
};

bool columnhas(const QImage& image, int x, QColor colour) {
  for (int y = 0; y < image.height(); ++y)
    if (image.pixelColor(x, y) == colour)
      return true;
  return false;
}

} // namespace

// ---------------------------------------------------------------- mapping

TEST(SpectrumScale, TopIsTheLargestMaximumAndBottomTheFloor) {
  Bins b(-90, -40);
  b.max[17] = -8.3f;
  b.max[512] = 5.0f;  // the Nyquist bin is not drawn and sets nothing
  const TSpectrumScale s = spectrumscale(b.mean, b.max, H);
  EXPECT_EQ(-8.3f, s.scaletop);
  EXPECT_NEAR(-120.41174, s.scalebottom, 1e-5);
  EXPECT_FALSE(s.allequal);
  EXPECT_EQ(0, spectrumrow(-8.3f, s, H));
  EXPECT_EQ(H - 2, spectrumrow(s.scalebottom, s, H));
  EXPECT_EQ(H - 2, spectrumrow(spectrumfloordb(1024), s, H));  // the calculation's floor lands there too
  EXPECT_EQ("-8 dB", spectrumtoplabel(s));
  EXPECT_EQ("-120 dB", spectrumbottomlabel(s));
}

TEST(SpectrumScale, LabelsRoundHalfToEvenThroughAnInteger) {
  const struct {
    float top;
    const char* text;
  } cases[] = {{-8.3f, "-8 dB"}, {-0.4f, "0 dB"}, {2.5f, "2 dB"}, {-3.5f, "-4 dB"}, {-7.5f, "-8 dB"}};
  for (const auto& c : cases) {
    Bins b(-100, -100);
    b.max[0] = c.top;
    EXPECT_EQ(c.text, spectrumtoplabel(spectrumscale(b.mean, b.max, H))) << c.top;
  }
}

TEST(SpectrumScale, AllEqualValuesEndOnTheBottomRowAndLabelBothFromTheFloor) {
  Bins b(spectrumfloordb(1024), spectrumfloordb(1024));
  const TSpectrumScale s = spectrumscale(b.mean, b.max, H);
  EXPECT_TRUE(s.allequal);
  EXPECT_EQ(H - 2, spectrumrow(b.max[0], s, H));
  EXPECT_EQ("-120 dB", spectrumtoplabel(s));
  EXPECT_EQ("-120 dB", spectrumbottomlabel(s));
}

TEST(SpectrumScale, RowsStayOnTheBox) {
  Bins b(-100, -50);
  const TSpectrumScale s = spectrumscale(b.mean, b.max, H);
  EXPECT_EQ(-1, spectrumrow(1e30f, s, H));
  EXPECT_EQ(H, spectrumrow(-1e30f, s, H));
  EXPECT_EQ(H, spectrumrow(NAN, s, H));
}

// ---------------------------------------------------------------- drawing

TEST(SpectrumDrawing, ColumnsOnPixels) {
  Window w;
  w.f.PageControl1->setCurrentWidget(w.f.Spectrum1);
  std::fill(w.f.spectrummean.begin(), w.f.spectrummean.end(), -90.0f);
  std::fill(w.f.spectrummax.begin(), w.f.spectrummax.end(), -50.0f);
  w.f.spectrummax[10] = -8.3f;  // the top of the scale
  w.f.spectrummean[10] = -60.0f;
  w.f.spectrummean[20] = w.f.spectrummax[20] = spectrumfloordb(1024);
  w.f.spectrummean[30] = w.f.spectrummax[30] = -50.0f;
  w.f.spectrumready = true;
  const QImage image = w.picture();
  ASSERT_EQ(QSize(514, H), image.size());

  EXPECT_EQ(QColor(Qt::red), image.pixelColor(10, 0)) << "the maximum at the top reaches y = 0";
  const TSpectrumScale s = spectrumscale(w.f.spectrummean.data(), w.f.spectrummax.data(), H);
  const int meanrow = spectrumrow(-60.0f, s, H);
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(10, meanrow));
  EXPECT_EQ(QColor(Qt::red), image.pixelColor(10, meanrow - 1));
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(10, H - 1));

  EXPECT_EQ(QColor(Qt::white), image.pixelColor(20, H - 3)) << "the floor ends two pixels above the edge";
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(20, H - 2));
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(20, H - 1));

  EXPECT_FALSE(columnhas(image, 30, Qt::red)) << "equal mean and maximum show no red";
  EXPECT_TRUE(columnhas(image, 30, Qt::black));
  for (int x : {512, 513})
    for (int y = 0; y < H; ++y)
      ASSERT_EQ(QColor(Qt::white), image.pixelColor(x, y)) << x << "," << y;

  EXPECT_EQ("-8 dB", w.f.Label13->text());
  EXPECT_EQ("-120 dB", w.f.Label14->text());
}

TEST(SpectrumDrawing, NothingIsDrawnWhileNotReadyOrBusy) {
  Window w;
  w.f.PageControl1->setCurrentWidget(w.f.Spectrum1);
  std::fill(w.f.spectrummean.begin(), w.f.spectrummean.end(), -60.0f);
  std::fill(w.f.spectrummax.begin(), w.f.spectrummax.end(), -20.0f);
  for (bool busy : {false, true}) {
    w.f.spectrumready = busy;
    w.f.spectrumbusy = busy;
    const QImage image = w.picture();
    for (int x = 0; x < 514; x += 7) {
      EXPECT_FALSE(columnhas(image, x, Qt::red)) << "column " << x;
      EXPECT_FALSE(columnhas(image, x, Qt::black)) << "column " << x;
    }
    EXPECT_EQ("Label13", w.f.Label13->text());
    EXPECT_EQ("Label14", w.f.Label14->text());
  }
}

TEST(SpectrumDrawing, DigitalSilenceLabelsBothEndsWithTheFloor) {
  Window w;
  w.f.PageControl1->setCurrentWidget(w.f.Spectrum1);
  std::fill(w.f.spectrummean.begin(), w.f.spectrummean.end(), spectrumfloordb(1024));
  std::fill(w.f.spectrummax.begin(), w.f.spectrummax.end(), spectrumfloordb(1024));
  w.f.spectrumready = true;
  const QImage image = w.picture();
  EXPECT_EQ(QColor(Qt::white), image.pixelColor(100, H - 3));
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(100, H - 2));
  EXPECT_EQ("-120 dB", w.f.Label13->text());
  EXPECT_EQ("-120 dB", w.f.Label14->text());
}

// ---------------------------------------------------------------- on demand

TEST(SpectrumOnDemand, ShowingThePageComputesOnceThenOnlyRedraws) {
  TempDir dir;
  const std::string name = dir.file("sine.wav");
  writeFile(name, cdWav(sine(8 * 1024, 100, 32767)));
  Window w;
  w.open(name);
  EXPECT_FALSE(w.f.spectrumready);
  w.clicktab(w.f.Spectrum1);
  ASSERT_TRUE(w.f.spectrumready);
  EXPECT_FALSE(w.f.spectrumbusy);
  EXPECT_NEAR(-2.30, w.f.spectrummax[100], 0.01);
  EXPECT_TRUE(w.f.Open1->isEnabled());
  EXPECT_TRUE(w.f.seeclipping1->isEnabled());
  EXPECT_FALSE(w.f.Label19->isVisible());

  w.f.spectrummax[100] = -1.0f;  // a second calculation would overwrite this
  w.clicktab(w.f.Histogram1);
  w.clicktab(w.f.Spectrum1);
  settle([] { return false; }, 100);
  EXPECT_EQ(-1.0f, w.f.spectrummax[100]);
  EXPECT_EQ("-1 dB", w.f.Label13->text());
}

TEST(SpectrumOnDemand, WhileRunningTheMenuIsLockedAndACancelKeepsAPartialSpectrum) {
  TempDir dir;
  const std::string name = dir.file("long.wav");
  writeFile(name, cdWav(sine(40 * 1024, 60, 20000)));
  float mean[513], max[513];
  StopAfterOne once;
  calcspectrum(name, mean, max, 1024, once);

  // "Open new Wav file" during the calculation, or the dialog's Cancel.
  for (bool openbutton : {true, false}) {
    Window w;
    w.open(name);
    const int dialogs = w.dialogs.count("file:");
    bool busy = false, open1 = true, seeclipping1 = true, label19 = false;
    ShowWatcher watcher(breakform, [&] {
      busy = w.f.spectrumbusy;
      open1 = w.f.Open1->isEnabled();
      seeclipping1 = w.f.seeclipping1->isEnabled();
      label19 = w.f.Label19->isVisible();
      // Arrives at the loop's first report.
      QTimer::singleShot(0, [&] { openbutton ? w.f.OpenButton->click() : breakform->Button1->click(); });
    });
    w.clicktab(w.f.Spectrum1);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(open1);
    EXPECT_FALSE(seeclipping1);
    EXPECT_TRUE(label19);

    EXPECT_TRUE(w.f.spectrumready);
    EXPECT_FALSE(w.f.spectrumbusy);
    EXPECT_EQ("Cancelled", breakform->actionlabel->text());
    EXPECT_FALSE(breakform->isVisible());
    EXPECT_TRUE(w.f.Open1->isEnabled());
    EXPECT_TRUE(w.f.seeclipping1->isEnabled());
    EXPECT_FALSE(w.f.Label19->isVisible());
    EXPECT_EQ(dialogs, w.dialogs.count("file:")) << "the open request opened nothing";
    EXPECT_EQ(0, std::memcmp(mean, w.f.spectrummean.data(), sizeof mean));
    EXPECT_EQ(0, std::memcmp(max, w.f.spectrummax.data(), sizeof max));
  }
}

TEST(SpectrumOnDemand, ASecondFileOpenedOnThePageGetsItsOwnSpectra) {
  TempDir dir;
  const std::string loud = dir.file("loud.wav"), quiet = dir.file("quiet.wav");
  writeFile(loud, cdWav(sine(6 * 1024, 100, 32767)));
  writeFile(quiet, cdWav(sine(5 * 1024 + 99, 37, 300)));
  Window w;
  w.open(loud);
  w.clicktab(w.f.Spectrum1);
  ASSERT_TRUE(w.f.spectrumready);

  // Opened while the page is shown: its paint asks for the new spectra.
  w.open(quiet);
  ASSERT_TRUE(settle([&] { return w.f.spectrumready; }));
  float mean[513], max[513];
  TNoProgress none;
  calcspectrum(quiet, mean, max, 1024, none);
  EXPECT_EQ(0, std::memcmp(mean, w.f.spectrummean.data(), sizeof mean));
  EXPECT_EQ(0, std::memcmp(max, w.f.spectrummax.data(), sizeof max));
}

// The spectrum comes from the file the histogram was counted from, even when
// another file has been moved onto its name since.
TEST(SpectrumOnDemand, TheFileOpenedNotTheOneNowUnderItsName) {
  TempDir dir;
  const std::string name = dir.file("music.wav"), copy = dir.file("copy.wav"), other = dir.file("other.wav");
  writeFile(name, cdWav(sine(6 * 1024, 100, 20000)));
  writeFile(copy, cdWav(sine(6 * 1024, 100, 20000)));
  writeFile(other, cdWav(sine(9 * 1024, 37, 3000)));
  Window w;
  w.open(name);
  ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
  w.clicktab(w.f.Spectrum1);
  ASSERT_TRUE(settle([&] { return w.f.spectrumready; }));
  float mean[513], max[513];
  TNoProgress none;
  calcspectrum(copy, mean, max, 1024, none);
  EXPECT_EQ(0, std::memcmp(mean, w.f.spectrummean.data(), sizeof mean));
  EXPECT_EQ(0, std::memcmp(max, w.f.spectrummax.data(), sizeof max));
}

TEST(SpectrumOnDemand, AnErrorUnlocksTheWindowAndIsReportedOnce) {
  TempDir dir;
  const std::string name = dir.file("music.wav");
  writeFile(name, cdWav(sine(4 * 1024, 50, 10000)));
  Window w;
  w.open(name);
  // The file cannot be read any more (a disk error).
  const TReadFault fault{name, 0, EIO};
  setreadfault(&fault);
  struct TClear {
    ~TClear() { setreadfault(nullptr); }
  } clear;
  w.clicktab(w.f.Spectrum1);
  settle([] { return false; }, 300);  // a paint must not ask again and again
  EXPECT_EQ(1, w.dialogs.count("message:Error:")) << w.dialogs.log.join("\n").toStdString();
  EXPECT_FALSE(w.f.spectrumready);
  EXPECT_FALSE(w.f.spectrumbusy);
  EXPECT_TRUE(w.f.Open1->isEnabled());
  EXPECT_TRUE(w.f.seeclipping1->isEnabled());
  EXPECT_FALSE(w.f.Label19->isVisible());
  EXPECT_FALSE(breakform->isVisible());
  EXPECT_EQ("Label13", w.f.Label13->text());

  // The same through a paint that starts the calculation (as after opening
  // a file while the page is shown).
  const std::string other = dir.file("other.wav");
  std::filesystem::create_directory(other);
  w.f.wavfilename = other;
  w.f.PaintBox3->update();
  settle([] { return false; }, 300);
  EXPECT_EQ(2, w.dialogs.count("message:Error:")) << w.dialogs.log.join("\n").toStdString();
  EXPECT_FALSE(w.f.spectrumready);
  EXPECT_TRUE(w.f.Open1->isEnabled());
}
