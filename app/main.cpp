// clipscope: histogram, statistics, spectrum and oscilloscope of CD audio.
#include "app/application.h"
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "expr/newparser.h"
#include "widgets/dialogs.h"

int main(int argc, char** argv) {
  if (const int status = answerwithoutwindow(argc, argv, stdout, stderr); status >= 0)
    return status;
  TApplication app(argc, argv);
  // The evaluator's correction dialog and error report as the windows' own
  // input box and message box.
  setinputboxcallback([](const std::string& caption, const std::string& prompt, const std::string& deflt) {
    return dialogs()
        .inputbox(QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(prompt),
                  QString::fromStdString(deflt))
        .toStdString();
  });
  setmessagecallback([](const std::string& caption, const std::string& text) {
    dialogs().message(QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(text));
  });
  quitonterminationsignals();
  // Qt has taken its own options (-platform ...) out of the arguments by now.
  const QStringList args = QCoreApplication::arguments();
  const QString argument = args.size() > 1 ? args.at(1) : QString();

  TForms forms(argument);
  forms.form1->show();
  return app.exec();
}
