// SIGTERM while the window program counts a file ends the event loop: the
// progress dialog, whose close button means Cancel and so never closes, must
// not keep the program alive.
#include "app/application.h"
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "progress/breakunit.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

TEST(Termination, SignalDuringCountingEndsTheEventLoop) {
  TempDir dir;
  const std::string name = dir.file("long.wav");
  writeFile(name, cdWavFrames(std::vector<std::pair<int16_t, int16_t>>(200000, {1000, -1000})));
  ScriptedDialogs dialogs;
  TForms forms{QString()};
  // Every report lets events in: a clock that leaps a second per reading.
  auto now = std::chrono::steady_clock::now();
  forms.breakform->clock = [&now] { return now += std::chrono::seconds(1); };
  quitonterminationsignals();

  int reports = 0;
  bool signalled = false;
  QTimer raiser;  // fires inside the counting's event processing
  raiser.setInterval(0);
  QObject::connect(&raiser, &QTimer::timeout, [&] {
    if (forms.breakform->isVisible() && ++reports == 2 && !signalled) {
      signalled = true;
      std::raise(SIGTERM);
    }
  });
  raiser.start();
  QTimer::singleShot(0, [&] { forms.form1->Openthefile(QString::fromStdString(name)); });
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // rather than hang
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(breakflag) << "the counting was not told to stop";
}
