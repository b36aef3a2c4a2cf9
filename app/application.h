#pragma once
#include <QApplication>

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
