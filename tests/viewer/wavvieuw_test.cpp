// The oscilloscope window on byte-built files: the position rules, what the
// two images show (pixels of grabbed windows), the clipping search as the
// window runs it, and its opening from the main window.
#include "app/hoofdscherm.h"
#include "expr/newparser.h"
#include "support/modal.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavvieuw.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace testsupport;

namespace {

constexpr int W = 513;
constexpr int H = 193;
constexpr int32_t slot(int value) { return value + 32768; }
const QColor markercolour(0xFF, 0xC8, 0xC8);

using Frames = std::vector<std::pair<int16_t, int16_t>>;

struct Viewer {
  TempDir dir;
  std::string name;
  TWavvieuwer v;
  QImage shot;

  Viewer(const std::string& bytes, int32_t clippingmin, int32_t clippingmax, int32_t rate = 44100) {
    name = dir.file("view.wav");
    writeFile(name, bytes);
    EXPECT_TRUE(v.invoerclippingdata(clippingmin, clippingmax, rate, name));
    v.show();
    paint();
  }
  // Renders the window as a paint would, so that FormPaint runs.
  void paint() {
    shot = v.grab().toImage();
    EXPECT_EQ(v.devicePixelRatio(), 1.0);
  }
  QColor upper(int x, int y) const { return shot.pixelColor(32 + x, 21 + y); }
  QColor lower(int x, int y) const { return shot.pixelColor(32 + x, 256 + y); }
  // Columns that show the light red marker somewhere.
  std::set<int> marked(bool upperimage) const {
    std::set<int> columns;
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y)
        if ((upperimage ? upper(x, y) : lower(x, y)) == markercolour) {
          columns.insert(x);
          break;
        }
    return columns;
  }
  void gotoseconds(const QString& text) {
    v.Edit4->setText(text);
    v.Button4->click();
    paint();
  }
};

Frames ramp(int count) {
  Frames f;
  for (int i = 0; i < count; ++i)
    f.push_back({static_cast<int16_t>(i % 20000), static_cast<int16_t>(-(i % 20000))});
  return f;
}

} // namespace

TEST(Wavvieuwer, PositionRules) {
  // Left is frame mod 20000, right its negative: the max label names the
  // last frame shown.
  Viewer w(cdWavFrames(ramp(100000)), -1, -1);
  EXPECT_EQ(w.v.framecount, 100000);
  EXPECT_EQ(w.v.Label7->text(), "0.00000");
  EXPECT_EQ(w.v.Label3->text(), "512");
  EXPECT_EQ(w.v.Label6->text(), "-512");

  w.v.Button2->click();  // Down on the first window
  w.paint();
  EXPECT_EQ(w.v.position, 0);

  w.gotoseconds("1");
  EXPECT_EQ(w.v.position, 44100);
  EXPECT_EQ(w.v.Label7->text(), "1.00000");
  EXPECT_EQ(w.v.Label3->text(), "4612");  // frames 44100 to 44612
  EXPECT_EQ(w.v.Label4->text(), "-4612");

  w.v.Button1->click();  // Up
  w.paint();
  EXPECT_EQ(w.v.position, 44613);
  EXPECT_EQ(w.v.Label5->text(), "5125");

  w.v.Button2->click();  // Down reads the label and goes back
  w.paint();
  EXPECT_EQ(w.v.position, 44100);

  w.v.Edit4->setText("-5");  // Return in the field, a negative time
  QTest::keyClick(w.v.Edit4, Qt::Key_Return);
  w.paint();
  EXPECT_EQ(w.v.position, 0);
  QTest::keyClick(w.v.Edit4, Qt::Key_Return);  // and no button pressed as well
  QTest::keyClick(w.v.Edit4, Qt::Key_Enter);
  w.paint();
  EXPECT_EQ(w.v.position, 0);

  w.gotoseconds("1e6");
  EXPECT_EQ(w.v.position, 100000 - W);
  w.v.Button1->click();  // Up on the last window
  w.paint();
  EXPECT_EQ(w.v.position, 100000 - W);

  w.gotoseconds("1e300");  // far beyond any 32-bit position
  EXPECT_EQ(w.v.position, 100000 - W);
}

TEST(Wavvieuwer, FewerFramesThanTheWindow) {
  Viewer w(cdWavFrames(Frames(100, {1000, -1000})), -1, -1);
  EXPECT_EQ(w.v.Label3->text(), "1000");
  EXPECT_EQ(w.v.Label4->text(), "-1000");
  w.v.Button1->click();
  w.paint();
  EXPECT_EQ(w.v.position, 0);
  // The frames the file holds, then zeros: row 96 of -1000..1000.
  EXPECT_EQ(w.upper(50, 0), QColor(Qt::black));
  EXPECT_EQ(w.upper(300, 96), QColor(Qt::black));
  EXPECT_EQ(w.lower(50, 192), QColor(Qt::black));
  EXPECT_EQ(w.upper(300, 0), QColor(Qt::white));
}

TEST(Wavvieuwer, DigitalSilenceLiesOnTheMiddleRow) {
  Viewer w(cdWavFrames(Frames(2000, {0, 0})), slot(-30000), slot(30000));
  EXPECT_EQ(w.v.Label3->text(), "1");
  EXPECT_EQ(w.v.Label4->text(), "-1");
  EXPECT_EQ(w.v.Label5->text(), "1");
  EXPECT_EQ(w.v.Label6->text(), "-1");
  for (int x = 0; x < W; ++x) {
    ASSERT_EQ(w.upper(x, 96), QColor(Qt::black)) << x;
    ASSERT_EQ(w.lower(x, 96), QColor(Qt::black)) << x;
    ASSERT_EQ(w.upper(x, 95), QColor(Qt::white)) << x;
    ASSERT_EQ(w.lower(x, 97), QColor(Qt::white)) << x;
  }
}

TEST(Wavvieuwer, MarkersBehindTheTrace) {
  std::map<int, std::pair<int16_t, int16_t>> set = {
      {10, {32767, 0}}, {20, {32766, 0}}, {30, {32767, 0}}, {40, {32766, 32767}}, {100, {-100, 0}},
      {512, {32767, 0}}, {513, {32767, 32767}}};
  Frames f = Frames(2000, {0, 0});
  for (const auto& [frame, lr] : set)
    f[static_cast<std::size_t>(frame)] = lr;

  {
    // clippingmax 65535: exactly the values 32767 are marked.
    Viewer w(cdWavFrames(f), -1, 65535);
    EXPECT_EQ(w.marked(true), (std::set<int>{10, 30, 512}));
    EXPECT_EQ(w.marked(false), (std::set<int>{40}));
    EXPECT_EQ(w.upper(10, 0), QColor(Qt::black));  // the trace over the marker
    // The spike's trace covers the column; the marker shows below the zero
    // line (row 191).
    EXPECT_EQ(w.upper(10, 192), markercolour);
    EXPECT_EQ(w.upper(11, 192), QColor(Qt::white));
    EXPECT_TRUE(w.v.Button3->isEnabled());
  }
  {
    // A negative level marks the lower side only; no level marks nothing.
    Viewer low(cdWavFrames(f), slot(-100), -1);
    EXPECT_EQ(low.marked(true), (std::set<int>{100}));
    EXPECT_TRUE(low.marked(false).empty());
    Viewer none(cdWavFrames(f), -1, -1);
    EXPECT_TRUE(none.marked(true).empty());
    EXPECT_TRUE(none.marked(false).empty());
    EXPECT_FALSE(none.v.Button3->isEnabled());
  }
}

TEST(Wavvieuwer, DataChunkOnlyIsDrawn) {
  // A tag chunk after a short data chunk is not drawn as samples.
  const std::string bytes = riffWave(chunk("fmt ", fmtBody()) + chunk("data", frames(Frames(50, {0, 0}))) +
                                     chunk("LIST", std::string(4000, '\x7f')));
  Viewer w(bytes, -1, 65535);
  EXPECT_EQ(w.v.Label3->text(), "1");
  EXPECT_TRUE(w.marked(true).empty());
}

TEST(Wavvieuwer, SearchClipping) {
  struct Row {
    const char* name;
    int frames;
    std::vector<std::pair<int, int>> dense;  // (frame, clipping values)
    const char* areasize;
    const char* edit4;   // what the search leaves in the position field
    int32_t shown;       // first frame shown after the paint
    int markedcolumn;    // a column of the upper image marked then
  };
  const Row rows[] = {
      {"value in the last column moves the view by W - 1", 5000, {{W - 1, 6}}, "5", "0.01161", W - 1, 0},
      {"threshold 0 finds the first clipping value", 5000, {{700, 1}, {900, 6}}, "0", "0.01587", 700, 0},
      {"threshold below 0 as well", 5000, {{700, 1}}, "-3", "0.01587", 700, 0},
      {"isolated values passed over", 5000, {{600, 1}, {700, 1}, {900, 6}}, "5", "0.02041", 900, 0},
      {"area in the last window", 5000, {{4800, 6}}, "5", "0.10884", 5000 - W, 4800 - (5000 - W)},
      {"last area shorter than 64 frames", 5000, {{4997, 6}}, "5", "0.11331", 5000 - W, 4997 - (5000 - W)},
      {"nothing found", 5000, {{4997, 5}}, "5", "0.11610", 5000 - W, 4997 - (5000 - W)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<int, std::pair<int16_t, int16_t>> set;
    for (const auto& [at, n] : r.dense)
      denseclipping(set, at, n);
    Viewer w(cdWavFrames(quietframes(r.frames, set)), slot(-30000), slot(30000));
    w.v.Edit2->setText(r.areasize);
    w.v.Button3->click();
    EXPECT_EQ(w.v.Edit4->text(), r.edit4);
    w.paint();
    EXPECT_EQ(w.v.Label7->text(), r.edit4);  // the label shows the position found
    EXPECT_EQ(w.v.position, r.shown);
    EXPECT_EQ(w.marked(true).count(r.markedcolumn), 1u);
    // Goto returns to the same view.
    w.v.Button4->click();
    w.paint();
    EXPECT_EQ(w.v.position, r.shown);
  }
}

TEST(Wavvieuwer, SuccessivePressesStepThroughTheAreas) {
  std::map<int, std::pair<int16_t, int16_t>> set;
  for (int at : {800, 900, 2000, 4800})
    denseclipping(set, at, 6);
  Viewer w(cdWavFrames(quietframes(5000, set)), slot(-30000), slot(30000));
  std::vector<int32_t> visited;
  for (int press = 0; press < 4; ++press) {
    w.v.Button3->click();
    visited.push_back(w.v.position);
    w.paint();
  }
  // 900 lies in the view from 800; after 4800 the search starts at the last
  // frame of the last window and ends 512 frames past it.
  EXPECT_EQ(visited, (std::vector<int32_t>{800, 2000, 4800, 4999 + 512}));
  EXPECT_EQ(w.v.position, 5000 - W);
}

TEST(Wavvieuwer, PressesVisitWhatTheScannerReports) {
  // Bursts of random length at random places, some in the last window.
  std::mt19937 rng(7);
  std::map<int, std::pair<int16_t, int16_t>> set;
  for (int k = 0; k < 40; ++k)
    denseclipping(set, std::uniform_int_distribution<int>(0, 19990)(rng), std::uniform_int_distribution<int>(1, 12)(rng));
  Viewer w(cdWavFrames(quietframes(20000, set)), slot(-30000), slot(30000));
  TWavFile file(w.name);
  const std::vector<int64_t> positions =
      clippingareapositions(file, w.v.levels, 5, W);
  ASSERT_GE(positions.size(), 3u);
  for (int64_t p : positions) {
    w.v.Button3->click();
    EXPECT_EQ(w.v.Edit4->text().toStdString(), secondstext(p, 44100));
    w.paint();
  }
}

TEST(Wavvieuwer, UnreadableFileAtSearchIsReportedAndKeepsThePosition) {
  ScriptedDialogs dialogs;
  std::map<int, std::pair<int16_t, int16_t>> set;
  denseclipping(set, 800, 6);
  Viewer w(cdWavFrames(quietframes(5000, set)), slot(-30000), slot(30000));
  std::remove(w.name.c_str());
  w.v.Button3->click();
  EXPECT_EQ(w.v.position, 0);
  EXPECT_EQ(dialogs.count("message:Error:"), 1);
  w.paint();  // an empty view, no further message
  EXPECT_EQ(dialogs.count("message:"), 1);
  EXPECT_EQ(w.upper(100, 96), QColor(Qt::white));
}

TEST(Wavvieuwer, ExpressionsInBothFields) {
  if (texttofloat("60*2") != 120)
    GTEST_SKIP() << "the expression evaluator is not in this build";
  std::map<int, std::pair<int16_t, int16_t>> set;
  denseclipping(set, 15000, 6);
  denseclipping(set, 16000, 7);
  Viewer w(cdWavFrames(quietframes(20000, set), 100), slot(-30000), slot(30000), 100);
  w.gotoseconds("60*2");
  EXPECT_EQ(w.v.position, 12000);
  EXPECT_EQ(w.v.Label7->text(), "120.00000");
  w.v.Edit2->setText("2*3");
  w.v.Button3->click();
  EXPECT_EQ(w.v.clippingareasize, 6);
  EXPECT_EQ(w.v.position, 16000);
}

TEST(Wavvieuwer, OpeningFromTheMainWindow) {
  ScriptedDialogs dialogs;  // the first activation's file dialog is cancelled
  TWavvieuwer viewer;
  Wavvieuwer = &viewer;
  TForm1 form;
  form.show();
  // The first activation's open flow runs to its end (the dialog cancelled).
  for (int i = 0; i < 500 && dialogs.count("file:") == 0; ++i)
    QTest::qWait(10);
  ASSERT_TRUE(form.isVisible());
  ASSERT_EQ(dialogs.count("file:"), 1);

  // Nothing analysed yet, or a file that has gone: the viewer stays closed
  // and the user is told why.
  TempDir dir;
  int messages = 0;
  for (const std::string& name : {std::string(), dir.file("gone.wav")}) {
    form.wavfilename = name;
    form.seeclipping1Click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_EQ(dialogs.count("message:"), ++messages);
    EXPECT_TRUE(dialogs.log.last().startsWith("message:Error:Unable to open file")) << dialogs.log.last().toStdString();
  }

  const std::string name = dir.file("open.wav");
  writeFile(name, cdWavFrames(quietframes(3000)));
  form.wavfilename = name;
  form.samplerate = 44100;
  form.clippingmin = -1;
  form.clippingmax = -1;
  viewer.position = 1234;
  EXPECT_TRUE(whilemodal(viewer, [&] { form.OscilloscoopbuttonClick(); }, [&] {
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(viewer.windowTitle(), QString::fromStdString(name));
    EXPECT_EQ(viewer.position, 0);
    EXPECT_FALSE(viewer.Button3->isEnabled());
    viewer.close();
  }));
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(viewer.isVisible());
  Wavvieuwer = nullptr;
}
