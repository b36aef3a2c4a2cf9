#include "viewer/wavvieuw.h"

#include "expr/newparser.h"
#include "widgets/dialogs.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <limits>

TWavvieuwer* Wavvieuwer = nullptr;

namespace {

// Light red behind the trace: red FF, green C8, blue C8.
const QColor markercolour(0xFF, 0xC8, 0xC8);

QLabel* makelabel(QWidget* parent, const QString& text, int left, int top, int width) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(left, top, width, 16);
  return label;
}

QPushButton* makebutton(QWidget* parent, const QString& caption, const QRect& r, const QString& hint) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(r);
  button->setToolTip(hint);
  // Return in the position field must not press a button as well.
  button->setAutoDefault(false);
  return button;
}

// Writes only a changed text: a label set inside the window's paint would
// otherwise ask for another paint of the window behind it.
void settext(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

QString qtext(const std::string& s) { return QString::fromStdString(s); }

int32_t toposition(int64_t p) {
  return static_cast<int32_t>(std::clamp<int64_t>(p, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  // The picture covers every pixel: nothing behind it needs painting first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage& TImage::picture() {
  if (picture_.size() != size()) {
    picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(Qt::white);
  }
  return picture_;
}

void TImage::setpicture(const QImage& image) {
  if (image == picture_)
    return;
  picture_ = image;
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture());
}

void drawchannel(QImage& image, const std::vector<int16_t>& values, int channel, const TMinMax& mm,
                 const TClippingLevels& levels) {
  const int width = image.width();
  const int height = image.height();
  auto value = [&](int x) -> int16_t {
    const std::size_t k = 2 * static_cast<std::size_t>(x) + static_cast<std::size_t>(channel);
    return k < values.size() ? values[k] : 0;
  };
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(0, 0, width, height, Qt::white);
  painter.setPen(QPen(markercolour, 1));
  const std::vector<bool> marks = clippingmarks(values, channel, width, levels);
  for (int x = 0; x < width; ++x)
    if (marks[static_cast<std::size_t>(x)])
      painter.drawLine(x, 0, x, height);

  painter.setPen(QPen(Qt::black, 1));
  const float scale = tracescale(height, mm);
  int lasty = tracerow(value(0), mm, scale);
  painter.drawPoint(0, lasty);
  for (int x = 1; x < width; ++x) {
    const int y = tracerow(value(x), mm, scale);
    painter.drawPoint(x, y);
    painter.drawLine(x - 1, lasty, x, y);
    lasty = y;
  }
}

TWavvieuwer::TWavvieuwer(QWidget* parent) : QDialog(parent) { buildcontrols(); }

void TWavvieuwer::buildcontrols() {
  setWindowTitle(QStringLiteral("Wavvieuwer"));
  QFont f = font();
  f.setFamily(QStringLiteral("Sans Serif"));
  f.setPixelSize(11);
  setFont(f);
  move(25, 36);
  setFixedSize(753, 623);

  Image1 = new TImage(this);
  Image1->setGeometry(32, 21, 513, 193);
  Image2 = new TImage(this);
  Image2->setGeometry(32, 256, 513, 193);
  Label3 = makelabel(this, QStringLiteral("Label3"), 576, 16, 100);
  Label4 = makelabel(this, QStringLiteral("Label4"), 576, 200, 100);
  Label5 = makelabel(this, QStringLiteral("Label5"), 576, 256, 100);
  Label6 = makelabel(this, QStringLiteral("Label6"), 576, 440, 100);
  Label1 = makelabel(this, QStringLiteral("Position"), 16, 472, 56);
  Label7 = makelabel(this, QStringLiteral("1234.00000"), 72, 472, 80);
  Label8 = makelabel(this, QStringLiteral("sec."), 152, 472, 30);
  Label2 = makelabel(this, QStringLiteral("Clipping area size"), 456, 472, 118);

  Button1 = makebutton(this, QStringLiteral("&Up"), QRect(184, 464, 99, 25), QStringLiteral("512 samples up"));
  Button2 = makebutton(this, QStringLiteral("&Down"), QRect(296, 464, 104, 25), QStringLiteral("512 samples down"));
  Edit4 = new QLineEdit(QStringLiteral("0"), this);
  Edit4->setGeometry(184, 506, 99, 23);
  Button4 = makebutton(this, QStringLiteral("&Goto"), QRect(296, 504, 102, 25),
                       QStringLiteral("Show wave on location in sec."));
  Edit2 = new QLineEdit(QStringLiteral("5"), this);
  Edit2->setGeometry(576, 472, 57, 23);
  Edit2->setToolTip(QStringLiteral("The minimum number of clipping samples in visible area(512)"));
  Button3 = makebutton(this, QStringLiteral("Search Clipping"), QRect(456, 512, 161, 33),
                       QStringLiteral("Search for area where clipping occur, clipping area size give the minimum "
                                      "number of clipping samples in visible area(512)"));

  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Edit2);
  setTabOrder(Edit2, Button3);
  setTabOrder(Button3, Button4);
  setTabOrder(Button4, Edit4);

  connect(Button1, &QPushButton::clicked, this, &TWavvieuwer::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TWavvieuwer::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TWavvieuwer::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TWavvieuwer::Button4Click);
  connect(Edit4, &QLineEdit::returnPressed, this, [this] { Edit4KeyDown(13); });
}

bool TWavvieuwer::invoerclippingdata(int32_t clippingmin_, int32_t clippingmax_, int32_t samplerate_,
                                     const std::string& wavfilename_) {
  levels = TClippingLevels{clippingmin_, clippingmax_};
  samplerate = samplerate_;
  wavfilename = wavfilename_;
  Button3->setEnabled(levels.any());
  setWindowTitle(qtext(wavfilename));
  return initialyse();
}

bool TWavvieuwer::initialyse() {
  wavformat = TWavFormat();
  bool ok = false;
  openerror_.clear();
  try {
    ok = readwavheader(wavfilename, wavformat) && iscdformat(wavformat);
    if (!ok)
      openerror_ = "No cd wav format";  // the file changed since it was analysed
  } catch (const EFileError& e) {
    openerror_ = e.what();  // nothing analysed yet, or the file went away
  }
  framecount = ok ? static_cast<int32_t>(wavformat.datasize / wavformat.channels / 2) : 0;
  position = 0;
  return ok;
}

void TWavvieuwer::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  FormPaint();
}

void TWavvieuwer::FormPaint() {
  // The label shows the position as it stands, before the clamp below: after
  // a search that found nothing it lies past the last full window.
  settext(Label7, qtext(secondstext(position, samplerate)));
  const int32_t width = windowwidth();
  position = toposition(clampposition(position, framecount, width));
  std::vector<int16_t> values;
  try {
    // Opened for each paint: the view shows the file as it is now.
    TWavFile file(wavfilename);
    values = readviewsamples(file, position, width);
  } catch (const EFileError&) {
    // A message box from inside a paint would bring the next paint, and the
    // next message: an unreadable file shows an empty view instead.
    clearview();
    return;
  }
  const TMinMax mm = viewrange(values.data(), values.size());
  settext(Label3, QString::number(mm.max));
  settext(Label4, QString::number(mm.min));
  QImage upper(Image1->size(), QImage::Format_RGB32);
  drawchannel(upper, values, 0, mm, levels);
  Image1->setpicture(upper);
  settext(Label5, QString::number(mm.max));
  settext(Label6, QString::number(mm.min));
  QImage lower(Image2->size(), QImage::Format_RGB32);
  drawchannel(lower, values, 1, mm, levels);
  Image2->setpicture(lower);
}

void TWavvieuwer::clearview() {
  for (TImage* image : {Image1, Image2}) {
    QImage blank(image->size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    image->setpicture(blank);
  }
  for (QLabel* label : {Label3, Label4, Label5, Label6})
    settext(label, QString());
}

void TWavvieuwer::setpositionfrom(const QString& seconds, int32_t step) {
  const int64_t p = positionfromseconds(texttofloat(seconds.toStdString()), samplerate) + step;
  position = toposition(clampposition(p, framecount, windowwidth()));
  update();
}

void TWavvieuwer::Button1Click() { setpositionfrom(Label7->text(), windowwidth()); }

void TWavvieuwer::Button2Click() { setpositionfrom(Label7->text(), -windowwidth()); }

void TWavvieuwer::Button4Click() { setpositionfrom(Edit4->text(), 0); }

void TWavvieuwer::Edit4KeyDown(int key) {
  if (key == 13)
    setpositionfrom(Edit4->text(), 0);
}

void TWavvieuwer::Button3Click() {
  if (levels.any()) {
    clippingareasize = texttoint(Edit2->text().toStdString());
    try {
      TWavFile data(wavfilename);
      // Search on from the last frame of the view shown, which is the clamped
      // one whether or not a paint came in since the last search.
      const int32_t width = windowwidth();
      const int64_t start = clampposition(position, framecount, width) + width - 1;
      position = toposition(searchclipping(data, levels, clippingareasize, start).position);
    } catch (const EFileError& e) {
      dialogs().message(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
      return;
    }
    update();
  }
  // Unclamped, so that Goto returns to the very place found.
  Edit4->setText(qtext(secondstext(position, samplerate)));
}
