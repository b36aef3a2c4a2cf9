// The console window's messages, indicator and Break, on the offscreen platform.
#include "console/CommandoRegel.h"
#include "support/scripteddialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::ScriptedDialogs;

namespace {

// Delivers the queued messages without running an event loop, so timers do not fire in between and
// a test decides when the window sees its messages.
void handleposted() { QCoreApplication::sendPostedEvents(); }

// Deletions queued by deleteLater wait for an event loop, which these tests do not run, so they
// have to be asked for by event type.
void deferreddeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QStringList shown(const TinfoRegel& w) {
  QStringList items;
  for (int i = 0; i < w.Stdout->count(); ++i)
    items << w.Stdout->item(i)->text();
  return items;
}

// A console whose timer the test steps by hand.
struct Console {
  // The timer is stopped before the window is shown, so the silent ticks a test counts are those
  // it makes through ticks().
  Console() {
    w.Timer1->stop();
    w.show();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i)
      w.Timer1Timer();
  }
  TinfoRegel w;
};

TEST(ConsoleWindow, KeepsTheLast101Of150Lines) {
  Console c;
  for (int i = 0; i < 150; ++i)
    PostMessageAddLine(&c.w, QString("line %1").arg(i));
  EXPECT_EQ(c.w.Stdout->count(), 0) << "posting must not show anything yet";
  handleposted();
  const QStringList items = shown(c.w);
  ASSERT_EQ(items.size(), 101);
  EXPECT_EQ(items.front(), "line 49");
  EXPECT_EQ(items.back(), "line 149");
}

TEST(ConsoleWindow, RunningIndicatorAppearsOnTheFourthSilentTick) {
  Console c;
  PostMessageAddLine(&c.w, "out");
  handleposted();
  c.ticks(3);
  EXPECT_EQ(shown(c.w), QStringList{"out"});
  // The fourth form equals the first: animationstate runs 1, 2, 3 and back to 1.
  const QStringList forms = {"Running--------------", "-------Running-------", "--------------Running",
                             "Running--------------"};
  for (int i = 0; i < forms.size(); ++i) {
    c.ticks(1);
    // The list stays at two items because each step replaces the indicator instead of adding a
    // line.
    EXPECT_EQ(shown(c.w), (QStringList{"out", forms[i]})) << "step " << i;
    EXPECT_EQ(c.w.animationstate, i % 3 + 1);
  }
  // The next line takes the indicator's place.
  PostMessageAddLine(&c.w, "more");
  handleposted();
  EXPECT_EQ(shown(c.w), (QStringList{"out", "more"}));
  EXPECT_EQ(c.w.animationstate, 0);
  // A new line restarts the count of silent ticks, so three more are still too few to bring the
  // indicator back.
  c.ticks(3);
  EXPECT_EQ(c.w.Stdout->count(), 2);
}

TEST(ConsoleWindow, ClearWhileTheIndicatorShows) {
  Console c;
  PostMessageAddLine(&c.w, "out");
  handleposted();
  c.ticks(4);
  ASSERT_EQ(c.w.animationstate, 1);
  PostMessageClear(&c.w);
  handleposted();
  EXPECT_EQ(c.w.Stdout->count(), 0);
  EXPECT_EQ(c.w.animationstate, 0);
  c.ticks(1);  // must not take a line away from the empty list
  EXPECT_EQ(c.w.Stdout->count(), 0);
  // With the single tick above these make four since the clear, the same wait as after a line.
  c.ticks(3);
  EXPECT_EQ(shown(c.w), QStringList{"Running--------------"});
}

// Uses the window directly, not Console, so its own timer is running. qWaitFor processes events
// until the first item appears and gives up after 10 seconds.
TEST(ConsoleWindow, TheTimerDrivesTheIndicator) {
  TinfoRegel w;
  w.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Stdout->count() == 1; }, 10000));
  EXPECT_EQ(w.Stdout->item(0)->text(), "Running--------------");
}

TEST(ConsoleWindow, CaptionErrorAndCloseMessages) {
  ScriptedDialogs dialogs;
  // The window deletes itself on closing, so it lives on the heap. The QPointer turns null at that
  // moment and can be tested afterwards.
  QPointer<TinfoRegel> w = new TinfoRegel;
  w->show();
  PostMessageCaption(w, "Decompress audiofile x.flac");
  PostMessageError(w, "it went wrong");
  handleposted();
  EXPECT_EQ(w->windowTitle(), "Decompress audiofile x.flac");
  EXPECT_EQ(dialogs.log, QStringList{"message:Error:it went wrong"});

  // Closing takes two steps: the posted message closes the window, and the deletion that follows
  // is itself queued until deferreddeletes().
  PostMessageClose(w);
  handleposted();
  deferreddeletes();
  EXPECT_TRUE(w.isNull()) << "a closed console frees itself";
  PostMessageAddLine(w, "to nobody");  // dropped, not a crash
}

// Destroying a QObject removes the events still queued for it, so the handleposted() at the end
// must find nothing addressed to the freed window.
TEST(ConsoleWindow, MessagesQueuedAtDestructionGoWithIt) {
  auto* w = new TinfoRegel;
  PostMessageCaption(w, "caption");
  PostMessageAddLine(w, "a line");
  PostMessageError(w, "an error");
  delete w;  // their texts are freed with the events (the sanitizer build checks)
  handleposted();
}

// The flag is raised by the button and cleared by showing the window, so a click made before
// show() does not last.
TEST(ConsoleWindow, BreakAndShow) {
  TinfoRegel w;
  w.Button1->click();
  EXPECT_TRUE(w.breakpressed);
  w.show();
  EXPECT_FALSE(w.breakpressed) << "showing clears Break";
  w.Button1->click();
  EXPECT_TRUE(w.breakpressed);
}

TEST(ConsoleWindow, ClosingDuringARunIsBreak) {
  QPointer<TinfoRegel> w = new TinfoRegel;
  w->show();
  w->setbusy(true);
  // While busy, a close is refused and counts as Break. Pending deletions are then carried out to
  // prove that the refused close queued none.
  EXPECT_FALSE(w->close());
  deferreddeletes();
  ASSERT_FALSE(w.isNull()) << "freed under the run";
  EXPECT_TRUE(w->breakpressed);
  EXPECT_TRUE(w->isVisible());
  w->setbusy(false);
  EXPECT_TRUE(w->close());
  deferreddeletes();
  EXPECT_TRUE(w.isNull());
}

TEST(ConsoleWindow, BreakBeforeARunDoesNotStopIt) {
  TinfoRegel w;
  w.show();
  // Pressed after show(), so the flag is still set when the run starts and it is runprocess that
  // has to disregard it.
  w.Button1->click();
  TinfoRegelPort port(&w);
  QProcess process;
  process.setProgram("/bin/echo");
  process.setArguments({"hello"});
  const TRunResult r = runprocess(process, "echo", port);
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.breakpressed);
  // The output reaches the list through posted messages, which must be delivered before the list
  // and the title are compared.
  handleposted();
  EXPECT_EQ(shown(w), QStringList{"hello"});
  EXPECT_EQ(w.windowTitle(), "echo");
}

} // namespace
