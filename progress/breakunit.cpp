#include "progress/breakunit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

bool breakflag = false;
float progressfraction = 0;
Tbreakform* breakform = nullptr;

namespace {

// Processing events costs about 2 microseconds even when nothing is pending
// (one poll system call). The histogram reports once per 512 frames, so
// letting the GUI in on every report would make counting a CD about four
// times slower. Every ~15 ms is still over 60 refreshes a second.
constexpr std::chrono::milliseconds eventinterval{15};

QLabel* makelabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// fraction x 100 in single precision, rounded half to even; a fraction
// outside 0..1 (or not a number) is held to the bar's range.
int32_t percentof(float fraction) {
  const float percent = fraction * 100.0f;
  if (!(percent > 0.0f))
    return 0;
  if (percent >= 100.0f)
    return 100;
  return static_cast<int32_t>(std::nearbyint(percent));
}

// Linear extrapolation: ((1 - f) / f) x elapsed, in single precision, rounded
// half to even. f > 0.
int64_t remainingseconds(float fraction, int64_t elapsed) {
  const float remaining = ((1.0f - fraction) / fraction) * static_cast<float>(elapsed);
  if (!(remaining < 1e15f))
    return 999999999999999;  // a fraction of next to nothing
  return static_cast<int64_t>(std::nearbyint(std::max(remaining, 0.0f)));
}

} // namespace

Tbreakform::Tbreakform(QWidget* parent) : QDialog(parent), clock(&std::chrono::steady_clock::now) {
  setWindowTitle(QStringLiteral("Break"));
  setGeometry(190, 103, 523, 218);
  setFixedSize(523, 218);
  QFont f = font();
  f.setFamily(QStringLiteral("Sans Serif"));
  f.setPixelSize(11);
  setFont(f);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(16, 64, 481, 25);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  Button1 = new QPushButton(QStringLiteral("&Cancel"), this);
  Button1->setGeometry(176, 120, 107, 57);
  Button1->setAutoDefault(false);
  Label1 = makelabel(this, QStringLiteral("Action"), 48, 40);
  actionlabel = makelabel(this, QStringLiteral("actionlabel"), 104, 40);
  actionlabel->setMinimumWidth(180);
  Label4 = makelabel(this, QStringLiteral("Remaining time"), 296, 48);
  Label5 = makelabel(this, QString(), 400, 48);
  Label5->setMinimumWidth(110);
  Subkop = makelabel(this, QString(), 48, 15);
  setTabOrder(ProgressBar1, Button1);
  connect(Button1, &QPushButton::clicked, this, &Tbreakform::Button1Click);
}

void Tbreakform::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void Tbreakform::FormShow() { nulstelling(); }

void Tbreakform::reject() { Button1Click(); }

void Tbreakform::Button1Click() {
  breakflag = true;
  actionlabel->setText(QStringLiteral("stop action"));
  actionlabel->adjustSize();
}

void Tbreakform::nulstelling() {
  breakflag = false;
  starttime = clock();
  lastevents = starttime - eventinterval;  // the first report lets the GUI in
  ProgressBar1->setValue(0);
  lastpercent = 0;
  Label5->setText(QString());
  update();
}

void Tbreakform::updateinfovalue(float fraction) {
  progressfraction = fraction;
  // Throttled (see eventinterval); the caller still tests breakflag after
  // every report, so a Cancel is acted on at the next report after it arrived.
  const auto now = clock();
  if (fraction >= 1.0f || now - lastevents >= eventinterval) {
    lastevents = now;
    updateinfo();
  }
}

void Tbreakform::updateinfo() {
  QCoreApplication::processEvents();
  const float fraction = progressfraction;
  const int32_t percent = percentof(fraction);
  if (percent != lastpercent) {
    lastpercent = percent;
    ProgressBar1->setValue(percent);
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock() - starttime).count();
    if (elapsed > 3 && fraction > 0.0f) {
      Label5->setText(QString::number(remainingseconds(fraction, elapsed)) + QStringLiteral(" sec"));
      Label5->adjustSize();
    }
    repaint();
  }
  if (breakflag)
    update();
}

namespace {

class TBreakformProgress : public TProgress {
public:
  void start(const std::string& action) override {
    if (!breakform)
      return;
    breakform->show();  // resets through FormShow
    breakform->nulstelling();  // also when it was on screen already
    breakform->actionlabel->setText(QString::fromStdString(action));
    breakform->actionlabel->adjustSize();
  }
  void nulstelling() override {
    if (breakform)
      breakform->nulstelling();
    else
      breakflag = false;
  }
  void updateinfovalue(float fraction) override {
    if (breakform)
      breakform->updateinfovalue(fraction);
    else
      progressfraction = fraction;
  }
  bool breakrequested() const override { return breakflag; }
  void setaction(const std::string& action) override {
    if (!breakform)
      return;
    breakform->actionlabel->setText(QString::fromStdString(action));
    breakform->actionlabel->adjustSize();
  }
  void finish() override {
    if (breakform)
      breakform->hide();
  }
};

} // namespace

TProgress& breakformprogress() {
  static TBreakformProgress progress;
  return progress;
}
