#pragma once
// A numbered message posted to a window and handled in its customEvent.
// Numbers are per window: 3030 means one thing to the main window and
// another to the console.
#include <QEvent>

class TUserMessage : public QEvent {
public:
  explicit TUserMessage(int number) : QEvent(static_cast<QEvent::Type>(QEvent::User + number)) {}
  static int number(const QEvent* e) { return static_cast<int>(e->type()) - QEvent::User; }
};
