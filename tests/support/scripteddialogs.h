#pragma once
// Dialog answers given in advance. Installed for the lifetime of the object;
// every call is recorded. A dialog nobody scripted is answered with a cancel
// (file dialog, input box) so a test fails instead of hanging.
#include "widgets/dialogs.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace testsupport {

class ScriptedDialogs : public TDialogs {
public:
  ScriptedDialogs();
  ~ScriptedDialogs() override;

  // Answers of the file dialog in order: a name, or std::nullopt for a cancel.
  std::deque<std::optional<QString>> files;
  // Replies of the input box in order; none left means the default text.
  std::deque<QString> inputs;
  // Called (if set) when a message box shows, e.g. to check state meanwhile.
  std::function<void(const QString& caption, const QString& text)> onmessage;

  // What was shown: "file:<directory>", "message:<caption>:<text>",
  // "input:<caption>:<prompt>:<default>".
  QStringList log;
  int count(const QString& prefix) const;

  bool openfile(QWidget* parent, const QString& filter, const QString& directory,
                QString& chosen) override;
  void message(QWidget* parent, const QString& caption, const QString& text) override;
  QString inputbox(QWidget* parent, const QString& caption, const QString& prompt,
                   const QString& deflt) override;

  QString lastfilter;
};

} // namespace testsupport
