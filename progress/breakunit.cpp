#include "progress/breakunit.h"

bool breakflag = false;
Tbreakform* breakform = nullptr;

Tbreakform::Tbreakform(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Break"));
  setGeometry(190, 103, 523, 218);
}
