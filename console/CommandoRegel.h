#pragma once
// The console window: the output of a child process line by line, a Break
// button, and a running indicator while the output is silent. Whoever drives
// the child talks to it only through posted messages and the breakpressed
// flag.
#include "audio/decompress.h"
#include "audio/outputlines.h"

#include <QEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

// The text one posted message carries. Once posted it belongs to the window.
class TMyMessage {
public:
  explicit TMyMessage(QString t) : text(std::move(t)) {}
  QString text;
};

class TinfoRegel : public QWidget {
  Q_OBJECT
public:
  // A window of its own, owned by `owner` (the main window).
  explicit TinfoRegel(QWidget* owner = nullptr);

  QListWidget* Stdout;
  QPushButton* Button1;
  QTimer* Timer1;

  int32_t animationstate = 0;  // 0: no indicator; 1-3: the last line is the indicator in that form
  int32_t idleticks = 0;       // ticks since the last line or indicator step
  bool breakpressed = false;   // set by Break; the driving code stops the child

  // While a run holds the window, closing it stands for Break and the window
  // stays until the run lets go of it; otherwise a closed window frees itself.
  void setbusy(bool busy) { busy_ = busy; }
  bool busy() const { return busy_; }

  void Button1Click();
  void Timer1Timer();

  static constexpr int WM_ADDLINE = 3028;
  static constexpr int WM_CLEAR = 3029;
  static constexpr int WM_CAPTION = 3030;
  static constexpr int WM_CLOSE = 3031;
  static constexpr int WM_ERROR = 3032;

protected:
  void customEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

private:
  void FormShow();
  void WMAddLine(std::unique_ptr<TMyMessage> message);
  void WMClear();
  void WMCaption(std::unique_ptr<TMyMessage> message);
  void WMClose();
  void WMError(std::unique_ptr<TMyMessage> message);
  void showlastline();

  bool busy_ = false;
};

// The posting procedures: each returns at once. A message still queued when
// the window is destroyed frees its TMyMessage with it; a window that is
// gone already gets nothing and the text is dropped.
void PostMessageClear(TinfoRegel* console);
void PostMessageAddLine(TinfoRegel* console, const QString& line);
void PostMessageCaption(TinfoRegel* console, const QString& caption);
void PostMessageClose(TinfoRegel* console);
void PostMessageError(TinfoRegel* console, const QString& text);

// The console window as a process runner sees it. Holds the window weakly:
// should it disappear anyway, the run reads that as Break.
class TinfoRegelPort : public TConsolePort {
public:
  explicit TinfoRegelPort(TinfoRegel* console) : console_(console) {}
  void postclear() override;
  void postaddline(const std::string& line) override;
  void postcaption(const std::string& caption) override;
  bool breakpressed() const override;
  void clearbreak() override;
  void processevents() override;
  void showmessage(const std::string& text) override;

private:
  QPointer<TinfoRegel> console_;
};

// Decodes `source` into `output` with a console window owned by
// `mainwindow`, which is shown again at the end, whatever happened.
TDecompressResult decompressaudio(const std::string& source, const std::string& output, QWidget* mainwindow);
