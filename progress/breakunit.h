#pragma once
// The progress dialog with its Cancel button, and the global stop flag.
#include "progress/progress.h"

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// Stop request: set by Cancel and by an open request during the spectrum
// computation; cleared by nulstelling; polled by the long loops.
extern bool breakflag;
// The fraction done (0 to 1) last handed to updateinfovalue.
extern float progressfraction;

class Tbreakform : public QDialog {
  Q_OBJECT
public:
  explicit Tbreakform(QWidget* parent = nullptr);

  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QLabel* Label1;
  QLabel* actionlabel;
  QLabel* Label4;
  QLabel* Label5;  // the remaining time
  QLabel* Subkop;

  // Reset before a loop: clears breakflag, restarts the clock, empties the bar
  // and the remaining time.
  void nulstelling();
  // Stores the fraction done; lets the GUI in (updateinfo) at most every
  // ~15 ms and on the last report.
  void updateinfovalue(float fraction);
  // Processes pending events, then refreshes bar and remaining time when the
  // whole percentage changed.
  void updateinfo();
  void Button1Click();

  // The clock for the remaining time and for the event throttle. Tests set a
  // clock of their own to play out seconds in no time.
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  TClock clock;

protected:
  void showEvent(QShowEvent* e) override;
  // Escape and the window's close button mean Cancel: the loop that polls
  // breakflag hides the dialog when it has stopped. Hiding it here would
  // leave a running loop without a way to stop it.
  void reject() override;

private:
  void FormShow();

  std::chrono::steady_clock::time_point starttime;
  std::chrono::steady_clock::time_point lastevents;  // when updateinfo last let the GUI in
  int32_t lastpercent = 0;
};

extern Tbreakform* breakform;

// The progress dialog as the long loops see it: start shows breakform with
// the action's text and resets it, reports go to updateinfovalue,
// breakrequested reads breakflag, finish hides the dialog. Without a
// breakform (no windows) only breakflag and progressfraction are kept.
TProgress& breakformprogress();
