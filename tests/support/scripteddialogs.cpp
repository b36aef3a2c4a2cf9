/*
 * Answers the program's dialogs in GUI tests without a user: the object installs itself for its
 * lifetime, replies from queues filled beforehand, and logs each request under a prefix that count
 * can search for.
 */
#include "support/scripteddialogs.h"

namespace testsupport {

ScriptedDialogs::ScriptedDialogs() { setdialogs(this); }

ScriptedDialogs::~ScriptedDialogs() { setdialogs(nullptr); }

int ScriptedDialogs::count(const QString& prefix) const {
  int n = 0;
  for (const QString& entry : log)
    if (entry.startsWith(prefix))
      ++n;
  return n;
}

bool ScriptedDialogs::openfile(QWidget*, const QString& filter, const QString& directory, QString& chosen) {
  log << QStringLiteral("file:") + directory;
  lastfilter = filter;
  // Cleared first, so a cancel, whether scripted as nullopt or caused by an empty queue, leaves no
  // old name behind.
  chosen.clear();
  if (files.empty())
    return false;
  const std::optional<QString> answer = files.front();
  files.pop_front();
  if (!answer)
    return false;
  chosen = *answer;
  return true;
}

void ScriptedDialogs::message(QWidget*, const QString& caption, const QString& text) {
  log << QStringLiteral("message:") + caption + QStringLiteral(":") + text;
  if (onmessage)
    onmessage(caption, text);
}

QString ScriptedDialogs::inputbox(QWidget*, const QString& caption, const QString& prompt, const QString& deflt) {
  log << QStringLiteral("input:") + caption + QStringLiteral(":") + prompt + QStringLiteral(":") + deflt;
  // Without a scripted reply the default comes back.
  if (inputs.empty())
    return deflt;
  QString reply = inputs.front();
  inputs.pop_front();
  return reply;
}

} // namespace testsupport
