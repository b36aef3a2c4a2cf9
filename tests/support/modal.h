#pragma once
// Checks a window while it is shown modally, for GUI tests.
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace testsupport {

// Calls `open`, which shows `window` modally and returns once it is closed.
// While `window` is the active modal widget, `whileshown` runs once; it must
// close the window. A watchdog closes any modal widget after 5 s, so that a
// test that fails does not hang. Returns whether `whileshown` ran.
template <typename Open, typename WhileShown>
bool whilemodal(QWidget& window, Open open, WhileShown whileshown) {
  bool ran = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != &window)
      return;
    poll.stop();
    ran = true;
    whileshown();
  });
  poll.start(10);
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget())
      modal->close();
  });
  watchdog.start(5000);
  open();
  return ran;
}

} // namespace testsupport
