#include "app/application.h"

#include "app/dialogs.h"

#include <QLocale>
#include <clocale>
#include <exception>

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
