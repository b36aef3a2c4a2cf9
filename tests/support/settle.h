#pragma once
// Lets the event loop run until a condition holds, for GUI tests.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace testsupport {

// Processes events until `done()` holds or `ms` milliseconds have passed;
// returns whether it holds. A bound, never a measurement: tests must not
// depend on how fast the machine is.
template <typename Pred>
bool settle(Pred done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return done();
}

} // namespace testsupport
