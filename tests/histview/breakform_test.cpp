// The progress dialog: the bar, the remaining time on a clock the test
// drives, Cancel, and a cancel reaching a running count through the dialog.
#include "analysis/spectrum/spectrumcalc.h"
#include "progress/breakunit.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace testsupport;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class Breakform : public ::testing::Test {
protected:
  void SetUp() override {
    form.clock = [this] { return now; };
    breakform = &form;
  }
  void TearDown() override { breakform = nullptr; }

  // Reports at the given number of seconds after the reset.
  void reportat(std::chrono::duration<double> elapsed, float fraction) {
    now = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed);
    form.updateinfovalue(fraction);
  }

  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now = start;
  Tbreakform form;
};

TEST_F(Breakform, NoRemainingTimeWithinFourSeconds) {
  form.nulstelling();
  reportat(1s, 0.3f);
  reportat(2s, 0.6f);
  reportat(3.9s, 0.9f);
  EXPECT_EQ(form.ProgressBar1->value(), 90);
  EXPECT_EQ(form.Label5->text(), "");
  reportat(4s, 0.95f);
  EXPECT_EQ(form.Label5->text(), "0 sec");  // (0.05 / 0.95) x 4 = 0.21
}

TEST_F(Breakform, RemainingTimeIsALinearExtrapolation) {
  form.nulstelling();
  reportat(10s, 0.25f);
  EXPECT_EQ(form.ProgressBar1->value(), 25);
  EXPECT_EQ(form.Label5->text(), "30 sec");
  // Same whole percentage: neither bar nor time change, though more time passed.
  reportat(20s, 0.2549f);
  EXPECT_EQ(form.Label5->text(), "30 sec");
  reportat(20.5s, 0.5f);
  EXPECT_EQ(form.Label5->text(), "20 sec");
  EXPECT_EQ(form.ProgressBar1->value(), 50);
  // The reset empties bar and time and restarts the clock.
  form.nulstelling();
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_EQ(form.Label5->text(), "");
  reportat(20.6s, 0.5f);
  EXPECT_EQ(form.Label5->text(), "");
}

TEST_F(Breakform, ZeroFractionGivesNoRemainingTime) {
  form.nulstelling();
  reportat(10s, 0.004f);  // rounds to 0 %: nothing changes
  reportat(11s, 0.0f);
  EXPECT_EQ(form.Label5->text(), "");
  EXPECT_EQ(form.ProgressBar1->value(), 0);
}

// Events get through at most every ~15 ms, and always on the last report.
TEST_F(Breakform, EventsAreThrottled) {
  form.nulstelling();
  bool delivered = false;
  reportat(0.100s, 0.1f);  // lets the GUI in
  QTimer::singleShot(0, [&] { delivered = true; });
  reportat(0.110s, 0.2f);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(progressfraction, 0.2f);
  reportat(0.116s, 0.3f);
  EXPECT_TRUE(delivered);
  delivered = false;
  QTimer::singleShot(0, [&] { delivered = true; });
  reportat(0.117s, 1.0f);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(form.ProgressBar1->value(), 100);
}

TEST_F(Breakform, CancelSetsTheFlagAndTheText) {
  form.show();
  EXPECT_FALSE(breakflag);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_TRUE(breakflag);
  EXPECT_EQ(form.actionlabel->text(), "stop action");
  EXPECT_TRUE(form.isVisible());  // the loop hides it once it has stopped

  form.nulstelling();
  EXPECT_FALSE(breakflag);
  // Escape (and the window's close button) mean the same as Cancel.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(breakflag);
  EXPECT_TRUE(form.isVisible());
  form.hide();
}

// A Cancel pressed during counting stops it at the next report; the next
// count runs to its end.
TEST_F(Breakform, CancelStopsTheCountAndNotTheNext) {
  // Each clock reading 20 ms on: every report lets the GUI in.
  form.clock = [this] { return now += 20ms; };
  std::vector<std::pair<int16_t, int16_t>> frames(512 * 10, {100, -100});
  TempDir dir;
  const std::string name = dir.file("in.wav");
  writeFile(name, cdWavFrames(frames));
  THistogram left, right;
  int32_t lo, hi;

  bool visible = false;
  QString action;
  QTimer::singleShot(0, [&] {
    visible = form.isVisible();
    action = form.actionlabel->text();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
  });
  const THistogramInfo cancelled = calchistogram(name, left, right, lo, hi, breakformprogress());
  EXPECT_TRUE(visible);
  EXPECT_EQ(action, "Calculating Histogram");
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.countedframes, 512);
  EXPECT_EQ(left[100 + 32768], 512);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(breakflag);  // stays set until the next reset

  const THistogramInfo whole = calchistogram(name, left, right, lo, hi, breakformprogress());
  EXPECT_FALSE(whole.cancelled);
  EXPECT_EQ(whole.countedframes, 5120);
  EXPECT_EQ(form.ProgressBar1->value(), 100);
  EXPECT_EQ(form.actionlabel->text(), "Calculating Histogram");
  EXPECT_FALSE(form.isVisible());
}

} // namespace
