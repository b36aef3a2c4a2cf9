// clipscope: histogram, statistics, spectrum and oscilloscope of CD audio.
#include "app/application.h"
#include "app/hoofdscherm.h"
#include "app/forms.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  quitonterminationsignals();
  // Qt has taken its own options (-platform ...) out of the arguments by now.
  const QStringList args = QCoreApplication::arguments();
  const QString argument = args.size() > 1 ? args.at(1) : QString();

  TForms forms(argument);
  forms.form1->show();
  return app.exec();
}
