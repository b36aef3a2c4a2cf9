#include "app/forms.h"

#include "app/hoofdscherm.h"
#include "progress/breakunit.h"
#include "viewer/wavvieuw.h"

TForms::TForms(const QString& argument) {
  form1_ = std::make_unique<TForm1>(argument);
  form1 = Form1 = form1_.get();
  breakform_ = std::make_unique<Tbreakform>();
  breakform = ::breakform = breakform_.get();
  wavvieuwer_ = std::make_unique<TWavvieuwer>();
  wavvieuwer = Wavvieuwer = wavvieuwer_.get();
}

TForms::~TForms() {
  // The main window goes first: its destruction removes the temporary folder.
  form1_.reset();
  Form1 = nullptr;
  wavvieuwer_.reset();
  Wavvieuwer = nullptr;
  breakform_.reset();
  ::breakform = nullptr;
}
