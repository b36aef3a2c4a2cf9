#pragma once
#include <QApplication>
#include <cstdio>

// The application object. An error that escapes an event handler ends that
// handler only: its text is shown in a message box and the program goes on.
class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// SIGTERM, SIGINT and SIGHUP end the event loop normally, so the windows
// are destroyed and the private temporary folder is removed.
void quitonterminationsignals();

// The decimal separator is "." whatever the user's locale.
void usecnumericlocale();

// What the program answers before the application object exists: --help and
// --version, and a plain refusal when there is no display, where Qt would
// abort in its platform plugin. A display is any of DISPLAY, WAYLAND_DISPLAY
// or QT_QPA_PLATFORM (offscreen for the tests), or a -platform argument.
// The exit status, or -1 when the windows are to start.
int answerwithoutwindow(int argc, char** argv, std::FILE* out, std::FILE* err);
