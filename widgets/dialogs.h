#pragma once
// Every modal interaction of the windows goes through here, so that a test
// can script the answers instead of a user.
#include <QString>

class QWidget;

class TDialogs {
public:
  virtual ~TDialogs() = default;
  // The file dialog. True when the user accepted; `chosen` gets the name
  // (empty after a cancel).
  virtual bool openfile(QWidget* parent, const QString& filter, const QString& directory,
                        QString& chosen) = 0;
  // A message box with one OK button.
  virtual void message(QWidget* parent, const QString& caption, const QString& text) = 0;
  // An input box; a cancel returns the default text unchanged.
  virtual QString inputbox(QWidget* parent, const QString& caption, const QString& prompt,
                           const QString& deflt) = 0;
};

// The Qt dialogs unless a test installed others.
TDialogs& dialogs();
// Installs `d` (not owned); nullptr restores the Qt dialogs.
void setdialogs(TDialogs* d);
