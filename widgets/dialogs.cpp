/*
 * Shows modal Qt dialogs behind a replaceable interface: dialogs() looks at the shared pointer on
 * every call, so setdialogs takes effect from the next call on.
 */
#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

class TQtDialogs : public TDialogs {
public:
  bool openfile(QWidget* parent, const QString& filter, const QString& directory,
                QString& chosen) override {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDirectory(directory);
    // Cleared before the dialog runs, so that a cancel leaves no earlier name behind.
    chosen.clear();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
      return false;
    chosen = dialog.selectedFiles().constFirst();
    return true;
  }

  void message(QWidget* parent, const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
  }

  QString inputbox(QWidget* parent, const QString& caption, const QString& prompt,
                   const QString& deflt) override {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, deflt, &ok);
    // The flag tells a cancel from an accepted empty text, which is returned as empty.
    return ok ? text : deflt;
  }
};

TQtDialogs qtdialogs;
// An installed object must stay alive until setdialogs replaces it.
TDialogs* current = nullptr;

} // namespace

TDialogs& dialogs() { return current ? *current : qtdialogs; }

void setdialogs(TDialogs* d) { current = d; }
