#include "app/application.h"

#include "console/CommandoRegel.h"
#include "progress/breakunit.h"
#include "widgets/dialogs.h"

#include <QLocale>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalpipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe; the event loop
// does the rest.
void onsignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalpipe[1], &byte, 1);
}

} // namespace

void quitonterminationsignals() {
  if (signalpipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalpipe) != 0)
    return;
  auto* notifier = new QSocketNotifier(signalpipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalpipe[0], &byte, 1);
    // A running count, spectrum or decoding stops at its next poll, so the
    // loop below returns and the program can end without waiting for it.
    breakflag = true;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* console = qobject_cast<TinfoRegel*>(w))
        console->Button1Click();
    // Not quit(): that first closes every window and gives up when one stays
    // open, as the progress dialog does (its close button means Cancel), so
    // a signal during a count would be lost. exit() ends every event loop.
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = onsignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(sig, &action, nullptr);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  usecnumericlocale();
}

void usecnumericlocale() {
  // QApplication has just called setlocale(LC_ALL, ""): under a Dutch or
  // German locale strtod would stop at the "." of "1.5".
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    dialogs().message(activeWindow(), QStringLiteral("Error"), QString::fromUtf8(e.what()));
  }
  return false;
}
