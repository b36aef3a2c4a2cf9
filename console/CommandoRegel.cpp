#include "console/CommandoRegel.h"

#include "audio/decompress.h"
#include "widgets/dialogs.h"
#include "widgets/usermessage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QShowEvent>

namespace {

const QString indicator[3] = {
    QStringLiteral("Running--------------"),
    QStringLiteral("-------Running-------"),
    QStringLiteral("--------------Running"),
};

constexpr int maxlines = 100;  // output lines kept; the indicator comes on top

// A console message. The text it carries is freed with the event unless a
// handler took it, so messages still queued when the window dies leak nothing.
class TConsoleMessage : public TUserMessage {
public:
  TConsoleMessage(int number, std::unique_ptr<TMyMessage> m) : TUserMessage(number), message(std::move(m)) {}
  std::unique_ptr<TMyMessage> message;
};

void post(TinfoRegel* console, int number, std::unique_ptr<TMyMessage> message = nullptr) {
  if (!console)
    return;  // nobody to post to: the text is dropped (and freed)
  QCoreApplication::postEvent(console, new TConsoleMessage(number, std::move(message)));
}

} // namespace

TinfoRegel::TinfoRegel(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("infoRegel"));
  setWindowTitle(QStringLiteral("infoRegel"));
  // FormClose: a closed console frees itself (unless a run holds it, see closeEvent).
  setAttribute(Qt::WA_DeleteOnClose);
  move(200, 163);
  resize(775, 482);

  Stdout = new QListWidget(this);
  Stdout->setGeometry(0, -1, 776, 353);
  Button1 = new QPushButton(QStringLiteral("Break"), this);
  Button1->setGeometry(63, 408, 123, 48);
  setTabOrder(Stdout, Button1);
  connect(Button1, &QPushButton::clicked, this, &TinfoRegel::Button1Click);

  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, &TinfoRegel::Timer1Timer);
  Timer1->start();
}

void TinfoRegel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FormShow();
}

void TinfoRegel::FormShow() { breakpressed = false; }

void TinfoRegel::closeEvent(QCloseEvent* e) {
  if (busy_) {
    // Deleting the window now would pull it from under the run that is
    // handling events at this moment; the user meant to stop it.
    breakpressed = true;
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

void TinfoRegel::Button1Click() { breakpressed = true; }

void TinfoRegel::customEvent(QEvent* e) {
  auto* m = dynamic_cast<TConsoleMessage*>(e);
  if (!m) {
    QWidget::customEvent(e);
    return;
  }
  switch (TUserMessage::number(e)) {
  case WM_ADDLINE:
    WMAddLine(std::move(m->message));
    break;
  case WM_CLEAR:
    WMClear();
    break;
  case WM_CAPTION:
    WMCaption(std::move(m->message));
    break;
  case WM_CLOSE:
    WMClose();
    break;
  case WM_ERROR:
    WMError(std::move(m->message));
    break;
  default:
    QWidget::customEvent(e);
  }
}

void TinfoRegel::showlastline() { Stdout->scrollToBottom(); }

void TinfoRegel::WMAddLine(std::unique_ptr<TMyMessage> message) {
  if (animationstate > 0) {
    delete Stdout->takeItem(Stdout->count() - 1);
    animationstate = 0;
  }
  while (Stdout->count() > maxlines)
    delete Stdout->takeItem(0);
  Stdout->addItem(message ? message->text : QString());
  showlastline();
  idleticks = 0;
}

void TinfoRegel::WMClear() {
  Stdout->clear();
  animationstate = 0;
}

void TinfoRegel::WMCaption(std::unique_ptr<TMyMessage> message) {
  setWindowTitle(message ? message->text : QString());
}

void TinfoRegel::WMClose() { close(); }

void TinfoRegel::WMError(std::unique_ptr<TMyMessage> message) {
  dialogs().message(this, QStringLiteral("Error"), message ? message->text : QString());
}

void TinfoRegel::Timer1Timer() {
  if (idleticks < 3 && animationstate == 0) {
    ++idleticks;
    return;
  }
  if (animationstate > 0)
    delete Stdout->takeItem(Stdout->count() - 1);
  // 0 and 3 both lead to the first form.
  const int next = animationstate % 3;
  Stdout->addItem(indicator[next]);
  animationstate = next + 1;
  showlastline();
  idleticks = 0;
}

void PostMessageClear(TinfoRegel* console) { post(console, TinfoRegel::WM_CLEAR); }

void PostMessageAddLine(TinfoRegel* console, const QString& line) {
  post(console, TinfoRegel::WM_ADDLINE, std::make_unique<TMyMessage>(line));
}

void PostMessageCaption(TinfoRegel* console, const QString& caption) {
  post(console, TinfoRegel::WM_CAPTION, std::make_unique<TMyMessage>(caption));
}

void PostMessageClose(TinfoRegel* console) { post(console, TinfoRegel::WM_CLOSE); }

void PostMessageError(TinfoRegel* console, const QString& text) {
  post(console, TinfoRegel::WM_ERROR, std::make_unique<TMyMessage>(text));
}

void TinfoRegelPort::postclear() { PostMessageClear(console_); }

void TinfoRegelPort::postaddline(const std::string& line) {
  PostMessageAddLine(console_, QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void TinfoRegelPort::postcaption(const std::string& caption) {
  PostMessageCaption(console_, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

bool TinfoRegelPort::breakpressed() const { return !console_ || console_->breakpressed; }

void TinfoRegelPort::clearbreak() {
  if (console_)
    console_->breakpressed = false;
}

void TinfoRegelPort::processevents() { QCoreApplication::processEvents(); }

void TinfoRegelPort::showmessage(const std::string& text) {
  dialogs().message(console_, QGuiApplication::applicationDisplayName(), QString::fromStdString(text));
}

namespace {

// Frees the console and brings the main window back, on every way out.
class TConsoleRun {
public:
  TConsoleRun(QWidget* mainwindow) : mainwindow_(mainwindow), console_(new TinfoRegel(mainwindow)) {
    console_->setbusy(true);
    console_->show();
  }
  ~TConsoleRun() {
    // The main window first: with it hidden, the console would be the last
    // window and its going could end the program.
    if (mainwindow_)
      mainwindow_->show();
    delete console_.data();
  }
  TinfoRegel* console() const { return console_; }

private:
  QPointer<QWidget> mainwindow_;
  QPointer<TinfoRegel> console_;
};

} // namespace

TDecompressResult decompressaudio(const std::string& source, const std::string& output, QWidget* mainwindow) {
  TConsoleRun run(mainwindow);
  TinfoRegelPort port(run.console());
  return decompressaudio(source, output, port);
}
