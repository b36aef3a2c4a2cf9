#pragma once
// The progress dialog with its Cancel button, and the global stop flag.
#include "progress/progress.h"

#include <QDialog>

// Stop request: set by Cancel and by an open request during the spectrum
// computation; cleared by nulstelling; polled by the long loops.
extern bool breakflag;

class Tbreakform : public QDialog {
  Q_OBJECT
public:
  explicit Tbreakform(QWidget* parent = nullptr);
};

extern Tbreakform* breakform;

// The progress dialog as the long loops see it: start shows breakform with
// the action's text, reports go to updateinfovalue, breakrequested reads
// breakflag, finish hides the dialog.
TProgress& breakformprogress();
