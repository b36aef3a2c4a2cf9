// The Histogram page: columns from the count tables, the count-to-pixel
// mapping checked on pixels of a rendered image, and the labels the main
// window writes when it paints.
#include "analysis/spectrum/spectrumcalc.h"
#include "app/histogramview.h"
#include "app/hoofdscherm.h"
#include "progress/breakunit.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int32_t slot(int value) { return value + 32768; }
constexpr int boxwidth = 513;
constexpr int boxheight = 353;

struct Tables {
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
};

QImage render(const THistogramColumns& columns) {
  QImage image(boxwidth, boxheight, QImage::Format_RGB32);
  image.fill(Qt::red);  // anything not painted would show
  QPainter painter(&image);
  drawhistogram(painter, columns, boxwidth, boxheight);
  return image;
}

bool black(const QImage& image, int x, int y) { return image.pixel(x, y) == qRgb(0, 0, 0); }
bool white(const QImage& image, int x, int y) { return image.pixel(x, y) == qRgb(255, 255, 255); }

// The first black row of a column, or the height when there is none.
int linetop(const QImage& image, int x) {
  for (int y = 0; y < image.height(); ++y)
    if (black(image, x, y))
      return y;
  return image.height();
}

// Every pixel of column x from `top` down is black, every pixel above white.
void expectcolumn(const QImage& image, int x, int top) {
  for (int y = 0; y < image.height(); ++y)
    ASSERT_EQ(y >= top ? black(image, x, y) : white(image, x, y), true) << "column " << x << ", row " << y;
}

TEST(HistogramDrawing, AllZeroIsAWhiteBox) {
  const THistogramColumns columns;
  EXPECT_EQ(histogramfullscale(columns), 1.0f);
  EXPECT_EQ(fullscaletext(1.0f), "1");
  const QImage image = render(columns);
  for (int x = 0; x < boxwidth; ++x)
    expectcolumn(image, x, boxheight);
}

TEST(HistogramDrawing, LineEndsRoundHalfToEven) {
  THistogramColumns columns;
  columns.totals[0] = 1;  // 176.5 rounds to 176
  columns.totals[1] = 2;  // fullscale: the whole height
  columns.totals[511] = 1;
  EXPECT_EQ(histogramfullscale(columns), 2.0f);
  EXPECT_EQ(histogramlinetop(1, 2.0f, boxheight), 176);
  const QImage image = render(columns);
  expectcolumn(image, 0, 176);
  expectcolumn(image, 1, 0);
  expectcolumn(image, 2, boxheight);
  expectcolumn(image, 511, 176);
  expectcolumn(image, 512, boxheight);  // the 513th column stays white
}

TEST(HistogramDrawing, ScaleOfLargeTotals) {
  THistogramColumns columns;
  columns.totals[0] = 3000000000;  // past 32 bits: "Both" of a long file
  columns.totals[1] = 1500000000;
  EXPECT_EQ(fullscaletext(histogramfullscale(columns)), "3000000000");
  const QImage image = render(columns);
  EXPECT_EQ(linetop(image, 0), 0);
  EXPECT_EQ(linetop(image, 1), 176);
}

struct ColumnCase {
  const char* name;
  int channel, stretch;
  int32_t lowestslot, highestslot;
  int32_t firstvalue, lastvalue;
  std::vector<std::pair<int, int64_t>> totals;  // column, total; every other column 0
};

TEST(HistogramColumns, Cases) {
  Tables t;
  auto add = [&](THistogram& h, int value, int32_t n) { h[slot(value)] += n; };
  add(*t.left, -32768, 3);
  add(*t.right, -32768 + 127, 4);
  add(*t.left, -32768 + 128, 1);
  add(*t.left, 14, 100);  // just left of "Near center"
  add(*t.left, 15, 5);
  add(*t.right, 15, 6);
  add(*t.left, 526, 7);
  add(*t.left, 527, 100);  // just right of it
  add(*t.left, 32767, 2);
  add(*t.right, 32767 - 15, 8);

  const std::vector<ColumnCase> cases = {
      {"All, Both", channelboth, stretchall, 0, 65535, -32768, 32767,
       {{0, 7}, {1, 1}, {256, 100 + 5 + 6}, {260, 7 + 100}, {511, 10}}},
      {"All, Left", channelleft, stretchall, 0, 65535, -32768, 32767,
       {{0, 3}, {1, 1}, {256, 100 + 5}, {260, 7 + 100}, {511, 2}}},
      {"All, Right", channelright, stretchall, 0, 65535, -32768, 32767, {{0, 4}, {256, 6}, {511, 8}}},
      {"Near center, Both", channelboth, stretchnearcenter, 0, 65535, 15, 527, {{0, 11}, {511, 7}}},
      // Column 1 sums slots 116 to 131.
      {"lowest numbers from slot 100", channelboth, stretchlowest, 100, 65535, -32668, -24477, {{1, 5}}},
      {"lowest numbers from slot 0", channelboth, stretchlowest, 0, 65535, -32768, -24577,
       {{0, 3}, {7, 4}, {8, 1}}},
      {"highest numbers to slot 65535", channelboth, stretchhighest, 0, 65535, 24576, 32767, {{511, 10}}},
      // Past the ends of the table the missing slots count as 0.
      {"lowest numbers past the end", channelboth, stretchlowest, 60000, 65535, 27232, 35423, {{345, 10}}},
      {"highest numbers before the start", channelboth, stretchhighest, 0, 0, -40959, -32768, {{511, 3}}},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    const THistogramColumns columns =
        histogramcolumns(*t.left, *t.right, c.channel, c.stretch, c.lowestslot, c.highestslot);
    EXPECT_EQ(columns.firstvalue, c.firstvalue);
    EXPECT_EQ(columns.lastvalue, c.lastvalue);
    std::array<int64_t, histogramcolumncount> expected{};
    for (const auto& [column, total] : c.totals)
      expected[column] = total;
    for (int x = 0; x < histogramcolumncount; ++x)
      EXPECT_EQ(columns.totals[x], expected[x]) << "column " << x;
  }
}

TEST(HistogramColumns, LowestNumbersColumnZeroSumsSixteenSlots) {
  Tables t;
  (*t.left)[100] = 1;
  (*t.left)[115] = 2;
  (*t.right)[116] = 4;
  (*t.left)[99] = 8;
  const THistogramColumns columns = histogramcolumns(*t.left, *t.right, channelboth, stretchlowest, 100, 200);
  EXPECT_EQ(columns.totals[0], 3);
  EXPECT_EQ(columns.totals[1], 4);
}

// ---- through the main window ----

class Window : public ::testing::Test {
protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->firstactivation = false;  // no open flow: the test drives the window
    breakform = &progressform;
  }
  void TearDown() override {
    form.reset();
    breakform = nullptr;
  }
  QImage grabbox() {
    const QImage image = form->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(boxwidth, boxheight));
    return image;
  }
  QString text(QLabel* label) { return label->text(); }

  ScriptedDialogs dialogs;
  Tbreakform progressform;
  std::unique_ptr<TForm1> form;
};

TEST_F(Window, NothingAnalysedYet) {
  const QImage image = grabbox();
  for (int x = 0; x < boxwidth; ++x)
    expectcolumn(image, x, boxheight);
  EXPECT_EQ(text(form->Label1), "1");
  EXPECT_EQ(text(form->Label2), "0");
  EXPECT_EQ(text(form->Label3), "15");
  EXPECT_EQ(text(form->Label4), "527");
  EXPECT_EQ(text(form->Label6), "-32768");
  EXPECT_EQ(text(form->Label12), "");
}

TEST_F(Window, OpensCountsAndDraws) {
  // Frames 1000 and -1000 with a square wave's pile-ups at +-25000.
  std::vector<std::pair<int16_t, int16_t>> frames;
  frames.push_back({0, 0});  // leading silence, skipped
  for (int i = 0; i < 40; ++i)
    frames.push_back({1000, -1000});
  for (int i = 0; i < 20; ++i)
    frames.push_back({i % 2 ? 25000 : -25000, i % 2 ? -25000 : 25000});
  TempDir dir;
  const std::string name = dir.file("square.wav");
  writeFile(name, cdWavFrames(frames));

  form->Openthefile(QString::fromStdString(name));
  EXPECT_EQ(form->clippingmin, slot(-25000) + 8);
  EXPECT_EQ(form->clippingmax, slot(25000) - 8);
  EXPECT_EQ(form->lowestslot, slot(-25000));
  EXPECT_EQ(form->highestslot, slot(25000));
  EXPECT_FALSE(progressform.isVisible());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.log, QStringList{});

  form->RadioGroup1->setitemindex(channelboth);
  form->RadioGroup2->setitemindex(stretchall);
  const QImage image = grabbox();
  // Column of -1000 and 1000 ((value + 32768) / 128): 80 samples, fullscale.
  EXPECT_EQ(linetop(image, (32768 - 1000) / 128), 0);
  EXPECT_EQ(linetop(image, (32768 + 1000) / 128), 0);
  EXPECT_EQ(linetop(image, (32768 + 25000) / 128), histogramlinetop(20, 40.0f, boxheight));
  EXPECT_EQ(text(form->Label1), "40");
  EXPECT_EQ(text(form->Label3), "-32768");
  EXPECT_EQ(text(form->Label4), "32767");
  EXPECT_EQ(text(form->Label6), "25000");
  EXPECT_EQ(text(form->Label8), "-25000");
  EXPECT_EQ(text(form->Label10), "0");
  EXPECT_EQ(text(form->Label12), "-7 dB");
  EXPECT_EQ(text(form->Label16), "-24992");
  EXPECT_EQ(text(form->Label18), "24992");
}

// Choosing a radio item only invalidates; the repaint that follows redraws.
TEST_F(Window, RadioChoiceRedrawsThroughInvalidation) {
  form->histleft[100] = 3;
  form->lowestslot = 100;
  form->highestslot = 100;
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QTest::qWait(20);
  EXPECT_EQ(text(form->Label3), "15");

  auto* lowest = form->RadioGroup2->findChildren<QRadioButton*>().at(stretchlowest);
  QTest::mouseClick(lowest, Qt::LeftButton);
  EXPECT_EQ(form->RadioGroup2->itemindex(), stretchlowest);
  EXPECT_EQ(text(form->Label3), "15");  // not drawn yet
  EXPECT_TRUE(QTest::qWaitFor([&] { return text(form->Label3) == "-32668"; }, 2000));
  EXPECT_EQ(text(form->Label4), "-24477");
  form->hide();
}

} // namespace
