#include "app/application.h"

#include "base/version.h"
#include "console/CommandoRegel.h"
#include "progress/breakunit.h"
#include "widgets/dialogs.h"

#include <QLocale>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const helptext =
    R"(Usage: clipscope [FILE]

Shows the histogram of the sample values with the clipping levels, the
statistics, the mean and maximum spectrum and an oscilloscope of a
CD-quality audio file: a 16-bit stereo WAV file, or a .flac or .ape file,
which the ffmpeg program first decodes into a temporary WAV file. Without
FILE the file dialog opens.

Options:
  -h, --help     show this text and exit
  --version      show the version and exit

Qt's own options are taken too, such as -platform NAME or -display NAME.
To check many files at once without a window: clipscope-scan.
)";

bool isset(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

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

int answerwithoutwindow(int argc, char** argv, std::FILE* out, std::FILE* err) {
  bool platformgiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(helptext, out);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("clipscope " CLIPSCOPE_VERSION "\n", out);
      return 0;
    }
    // Qt takes "--platform" as "-platform".
    const char* option = std::strncmp(argv[i], "--", 2) == 0 ? argv[i] + 1 : argv[i];
    platformgiven = platformgiven || std::strcmp(option, "-platform") == 0;
  }
  if (platformgiven || isset("QT_QPA_PLATFORM") || isset("DISPLAY") || isset("WAYLAND_DISPLAY"))
    return -1;
  std::fputs("clipscope: no display to open a window on (DISPLAY is not set)\n", err);
  return 1;
}
