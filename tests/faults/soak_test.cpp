// A long random session of the window: a seeded driver clicks and types
// through every control a user can reach (the windows that are shown, and
// only the modal one while one is), opens files from a set holding good,
// long, malformed, decoded and failing ones, changes a file under the
// window, and presses Break. A watchdog thread fails the run when the event
// loop stalls.
//
//   CLIPSCOPE_SOAK_SECONDS  how long (default 20)
//   CLIPSCOPE_SOAK_SEED     the driver's seed (default 1)
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "base/numbers.h"
#include "console/CommandoRegel.h"
#include "expr/newparser.h"
#include "fakeffmpeg.h"
#include "progress/breakunit.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavvieuw.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface (its header is not always there).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

long rsskb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

// Qt's own warnings that a modal loop was entered inside itself.
std::atomic<int> recursivemodals{0};
QtMessageHandler previoushandler = nullptr;

void watchmessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("Recursive call detected")))
    ++recursivemodals;
  if (previoushandler)
    previoushandler(type, context, text);
}

// The heap in use, in kB, where the address sanitizer can tell it; -1
// elsewhere. Under the sanitizer the resident size says little: freed blocks
// wait in its quarantine (256 MB) before they are used again.
long heapkb() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return -1;
#endif
}

long envnumber(const char* name, long deflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : deflt;
}

std::string music(int frames, double clip, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 800);
  std::vector<std::pair<int16_t, int16_t>> lr;
  lr.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const double env = 0.6 + 0.5 * std::sin(2 * pi * 0.3 * t);
    const double l = std::clamp(env * 40000 * std::sin(2 * pi * 220 * t) + noise(rng), -clip, clip);
    const double r = std::clamp(env * 30000 * std::sin(2 * pi * 331 * t + 1) + noise(rng), -clip, clip);
    lr.push_back({static_cast<int16_t>(std::lrint(l)), static_cast<int16_t>(std::lrint(r))});
  }
  return cdWavFrames(lr);
}

// The event loop's heartbeat, watched from a thread of its own.
// A loop that keeps turning but never returns (a modal window nobody can
// close, a count that ignores Cancel) beats as well: once the time is up,
// the session must also have wound down within a bound.
class Watchdog {
public:
  explicit Watchdog(std::function<std::string()> lastactions) : lastactions_(std::move(lastactions)) {
    beat();
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    timer_.start(50);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto quiet = now() - last_.load();
        if (quiet > 5000)
          fail("the event loop stalled for " + std::to_string(quiet) + " ms");
        const long long ending = endingsince_.load();
        if (ending > 0 && now() - ending > windownms)
          fail("the session did not wind down within " + std::to_string(windownms) + " ms of its end");
      }
    });
  }
  ~Watchdog() {
    stop_.store(true);
    thread_.join();
  }
  void beat() { last_.store(now()); }
  // The time is up: from now on every nested loop has to be left.
  void windingdown() { endingsince_.store(now()); }
  void wounddown() { endingsince_.store(0); }

private:
  static constexpr long long windownms = 30000;

  [[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "soak: %s\nlast actions:\n%s\n", why.c_str(), lastactions_().c_str());
    std::fflush(stderr);
    std::abort();
  }

  static long long now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::function<std::string()> lastactions_;
  QTimer timer_;
  std::atomic<long long> last_{0};
  std::atomic<long long> endingsince_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Driver {
public:
  Driver(TForms& forms, ScriptedDialogs& dialogs, std::vector<std::string> files, std::string changing,
         std::string changingsource, uint64_t seed)
      : forms_(forms), dialogs_(dialogs), files_(std::move(files)), changing_(std::move(changing)),
        changingsource_(std::move(changingsource)), rng_(seed) {}

  std::map<std::string, long> counts;
  long actions = 0;
  bool ending = false;
  int deepest = 0;  // the most steps on the stack at once
  std::string deepestafter;  // the actions that led there
  // Moments when the window broke its own promise: the main window shown
  // while the oscilloscope, which hides it, is open.
  long mainwithviewer = 0;
  std::string firstfault;
  std::deque<std::string> recent;

  std::string lastactions() const {
    std::string s;
    for (const std::string& a : recent)
      s += "  " + a + "\n";
    return s;
  }

  // Steps come one at a time from a single-shot timer armed afresh before
  // each action. Qt does not fire a timer again while its handler is still
  // running, so one repeating timer would fall silent as soon as an action
  // entered a nested loop (the modal oscilloscope, a count, a decoding),
  // and nothing would ever leave that loop again.
  void start() {
    running_ = true;
    arm();
  }
  void stop() { running_ = false; }

  // The user's answer to the evaluator's "give correct string": another
  // expression typed at random, and after a few tries a plain number, as a
  // user would in the end (a cancel gives the wrong text back, and asks again).
  QString correction() {
    if (++corrections_ > 3 || chance(40))
      return QStringLiteral("0");
    const std::string text = expression();
    note("correct '" + text + "'");
    return QString::fromStdString(text);
  }

  // One action on what a user could reach now.
  void step() {
    if (!running_)
      return;
    arm();
    corrections_ = 0;
    ++depth_;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    if (depth_ > deepest) {
      deepest = depth_;
      deepestafter = lastactions();
    }
    checkpromises();
    if (depth_ > maxnesting || ending) {
      // The time is up, or the loops are nested deeper than any sequence of
      // a user's clicks needs: leave what holds the stack (the modal
      // oscilloscope, a count, a decoding) as a user would.
      unwind();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    std::vector<QWidget*> windows;
    if (modal) {
      windows.push_back(modal);
    } else {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow())
          windows.push_back(w);
    }
    if (windows.empty())
      return;
    QWidget* window = windows[pick(windows.size())];
    if (chance(3))
      changefile();
    else if (window == forms_.wavvieuwer)
      viewer();
    else if (window == forms_.form1)
      mainwindow();
    else
      anybutton(window);
  }

private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  static constexpr int maxnesting = 8;

  void arm() { QTimer::singleShot(15, &context_, [this] { step(); }); }

  void unwind() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        note("unwind " + std::string(dialog->metaObject()->className()));
        dialog->reject();
      }
    }
    breakflag = true;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* console = qobject_cast<TinfoRegel*>(w); console && console->isVisible())
        console->Button1Click();
  }

  void checkpromises() {
    if (forms_.wavvieuwer->isVisible() && forms_.form1->isVisible()) {
      ++mainwithviewer;
      if (firstfault.empty())
        firstfault = "main window shown while the oscilloscope is open, after:\n" + lastactions();
    }
  }

  void note(const std::string& what) {
    ++actions;
    // Counted by kind: the verb and, for clicks and menus, what was hit.
    const std::size_t verb = what.find(' ');
    const bool named = what.rfind("click ", 0) == 0 || what.rfind("menu ", 0) == 0 || what.rfind("type ", 0) == 0;
    ++counts[what.substr(0, named ? what.find(' ', verb + 1) : verb)];
    recent.push_back(what);
    if (recent.size() > 40)
      recent.pop_front();
  }

  void queueanswers() {
    // An answer for the dialog, and for the dialogs after rejections: the
    // queue running dry is a cancel.
    dialogs_.files.clear();
    const std::size_t n = 1 + pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      if (chance(10))
        dialogs_.files.push_back(std::nullopt);
      else
        dialogs_.files.push_back(QString::fromStdString(files_[pick(files_.size())]));
    }
  }

  std::string expression() {
    static const char* const parts[] = {"1",    "2",   "0",  "60",  "3.5", "1e9", "-",     "+",    "*",
                                        "/",    "^",   "(",  ")",   "SQRT(", "SIN(", "2^31", "1e308", "x",
                                        " ",    ".",   "e",  "99999999999", "ABS(", "-1", "0/0", "", "%"};
    std::string s;
    const std::size_t n = pick(7);
    for (std::size_t i = 0; i < n; ++i)
      s += parts[pick(std::size(parts))];
    return s;
  }

  void type(QLineEdit* edit, bool enter) {
    const std::string text = expression();
    note("type " + std::string(edit == forms_.wavvieuwer->Edit4 ? "goto" : "area") + " '" + text + "'");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
    if (enter)
      QTest::keyClick(edit, Qt::Key_Return);
  }

  void click(QAbstractButton* button, const std::string& what) {
    if (!button || !button->isVisible() || !button->isEnabled())
      return;
    note("click " + what);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  void mainwindow() {
    TForm1* f = forms_.form1;
    switch (pick(9)) {
    case 0:
    case 1:
      queueanswers();
      click(f->OpenButton, "open " + (dialogs_.files.front() ? dialogs_.files.front()->toStdString() : "(cancel)"));
      break;
    case 2:
      if (f->Open1->isEnabled()) {
        queueanswers();
        note("menu open");
        f->Open1->trigger();
      }
      break;
    case 3:
    case 4: {
      const int page = static_cast<int>(pick(2));
      note("page " + std::to_string(page));
      f->PageControl1->setCurrentIndex(page);
      break;
    }
    case 5: {
      auto buttons = f->RadioGroup1->findChildren<QRadioButton*>();
      if (!buttons.isEmpty())
        click(buttons[static_cast<int>(pick(buttons.size()))], "channel");
      break;
    }
    case 6: {
      auto buttons = f->RadioGroup2->findChildren<QRadioButton*>();
      if (!buttons.isEmpty())
        click(buttons[static_cast<int>(pick(buttons.size()))], "part");
      break;
    }
    case 7:
      click(f->Oscilloscoopbutton, "oscilloscope");
      break;
    case 8:
      if (f->seeclipping1->isEnabled()) {
        note("menu oscilloscope");
        f->seeclipping1->trigger();
      }
      break;
    }
  }

  void viewer() {
    TWavvieuwer* v = forms_.wavvieuwer;
    switch (pick(8)) {
    case 0:
      click(v->Button1, "up");
      break;
    case 1:
      click(v->Button2, "down");
      break;
    case 2:
      type(v->Edit4, chance(50));
      break;
    case 3:
      click(v->Button4, "goto");
      break;
    case 4:
      type(v->Edit2, false);
      break;
    case 5:
    case 6:
      click(v->Button3, "search");
      break;
    case 7:
      note("close oscilloscope");
      v->reject();
      break;
    }
  }

  // The progress dialog's Cancel, the console's Break, a message box.
  void anybutton(QWidget* window) {
    if (chance(70))
      return;  // let it work for a while
    auto buttons = window->findChildren<QAbstractButton*>();
    if (!buttons.isEmpty()) {
      QAbstractButton* b = buttons[static_cast<int>(pick(buttons.size()))];
      click(b, std::string(window->metaObject()->className()) + ":" + b->text().toStdString());
    }
  }

  // The file under the window changes: cut short, grown, or replaced by
  // another file renamed over its name.
  void changefile() {
    std::error_code ec;
    switch (pick(3)) {
    case 0: {
      const auto size = fs::file_size(changing_, ec);
      if (!ec) {
        note("truncate");
        fs::resize_file(changing_, size / (2 + pick(3)), ec);
      }
      break;
    }
    case 1: {
      note("grow");
      std::ofstream(changing_, std::ios::app) << std::string(4 * (1 + pick(50000)), '\x11');
      break;
    }
    case 2: {
      note("replace");
      const std::string next = changing_ + ".new";
      fs::copy_file(changingsource_, next, fs::copy_options::overwrite_existing, ec);
      fs::rename(next, changing_, ec);
      break;
    }
    }
  }

  TForms& forms_;
  ScriptedDialogs& dialogs_;
  std::vector<std::string> files_;
  std::string changing_;
  std::string changingsource_;
  std::mt19937_64 rng_;
  QObject context_;  // pending steps die with the driver
  bool running_ = false;
  int depth_ = 0;
  int corrections_ = 0;  // answers given since the last action
};

// The session's files: a clipped one, a long one, one rewritten while open,
// the malformed ones, and compressed ones the fake decoder turns into WAV
// (slowly, partly, or not at all). `clipped` and `changing` are named for
// the driver.
std::vector<std::string> sessionfiles(FakeFfmpeg& fake, TempDir& dir, std::string& clipped, std::string& changing) {
  clipped = dir.file("clipped.wav");
  writeFile(clipped, music(5 * 44100, 26000, 1));
  const std::string longfile = dir.file("long.wav");
  writeFile(longfile, music(90 * 44100, 31000, 2));
  changing = dir.file("changing.wav");
  writeFile(changing, music(10 * 44100, 20000, 3));
  writeFile(dir.file("short.wav"), cdWav({1, 2, 3, 4}, 48000));
  writeFile(dir.file("mono.wav"), riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples({1, 2, 3}))));
  writeFile(dir.file("empty.wav"), "");
  writeFile(dir.file("cut.wav"), cdWav({1, 2, 3, 4}).substr(0, 30));
  writeFile(dir.file("lying.wav"),
            riffWave(chunk("fmt ", fmtBody()) + chunkHeader("data", 0xFFFFFFFFu) + samples({5, -5, 7, -7})));
  writeFile(dir.file("odd.wav"), riffWave(chunk("fmt ", fmtBody()) + chunk("data", std::string(7, '\x7f'))));
  fs::create_directory(dir.file("folder.wav"));

  const std::string decoded = fake.source("song.flac", "echo 'Input #0, flac'\ncp '" + clipped + "' \"$3\"\n");
  const std::string slow = fake.source(
      "slow.ape", "i=0\nwhile [ $i -lt 20 ]; do echo \"size= ${i}kB\"; sleep 0.1; i=$((i+1)); done\ncp '" +
                      longfile + "' \"$3\"\n");
  const std::string full = fake.source(
      "full.flac", "head -c 70000 '" + longfile + "' > \"$3\"\necho 'Error writing trailer: No space left on device'\n"
                   "exit 1\n");
  const std::string broken = fake.source("broken.FLAC", "echo 'Invalid data found when processing input'\nexit 1\n");

  return {
      clipped,           longfile,          changing,           dir.file("short.wav"), dir.file("mono.wav"),
      dir.file("empty.wav"), dir.file("cut.wav"), dir.file("lying.wav"), dir.file("odd.wav"), dir.file("folder.wav"),
      dir.file("missing.wav"), decoded,       slow,               full,                  broken};
}

TEST(Soak, RandomSessionOfTheWindow) {
  const long seconds = envnumber("CLIPSCOPE_SOAK_SECONDS", 20);
  const uint64_t seed = static_cast<uint64_t>(envnumber("CLIPSCOPE_SOAK_SEED", 1));
  std::printf("soak: %ld s, seed %llu\n", seconds, static_cast<unsigned long long>(seed));

  FakeFfmpeg fake;
  TempDir dir;
  std::string clipped, changing;
  const std::vector<std::string> files = sessionfiles(fake, dir, clipped, changing);

  previoushandler = qInstallMessageHandler(watchmessages);
  ScriptedDialogs dialogs;
  TForms forms(QString::fromStdString(clipped));
  Driver driver(forms, dialogs, files, changing, clipped, seed);
  Watchdog watchdog([&] { return driver.lastactions(); });
  // The evaluator's correction dialog and error report through the window's
  // dialogs, as the program wires them.
  setinputboxcallback([&](const std::string& caption, const std::string& prompt, const std::string& deflt) {
    dialogs.inputs = {driver.correction()};
    return ::dialogs()
        .inputbox(QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(prompt),
                  QString::fromStdString(deflt))
        .toStdString();
  });
  setmessagecallback([](const std::string& caption, const std::string& text) {
    ::dialogs().message(QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(text));
  });

  forms.form1->show();
  QTest::qWait(500);
  const long rssstart = rsskb();
  const long heapstart = heapkb();

  QElapsedTimer clock;
  clock.start();
  long lastreport = 0;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    driver.ending = true;
    watchdog.windingdown();
  });
  deadline.start(static_cast<int>(seconds * 1000));
  driver.start();
  // Returns here only when every loop an action entered has been left.
  while (!driver.ending) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (clock.elapsed() / 60000 > lastreport) {
      lastreport = clock.elapsed() / 60000;
      std::printf("soak: %ld min, %ld actions, RSS %ld kB, heap %ld kB\n", lastreport, driver.actions, rsskb(),
                  heapkb());
      std::fflush(stdout);
    }
  }
  driver.stop();
  watchdog.wounddown();
  QTest::qWait(300);
  const long rssend = rsskb();
  const long heapend = heapkb();

  std::printf("soak: %ld actions in %lld s, RSS %ld kB at start, %ld kB at end\n", driver.actions,
              static_cast<long long>(clock.elapsed() / 1000), rssstart, rssend);
  if (heapstart >= 0)
    std::printf("soak: heap in use %ld kB at start, %ld kB at end\n", heapstart, heapend);
  for (const auto& [what, n] : driver.counts)
    std::printf("  %-28s %ld\n", what.c_str(), n);
  std::printf("messages shown: %d, file dialogs: %d, corrections asked: %d, deepest nesting of actions: %d\n",
              dialogs.count("message:"), dialogs.count("file:"), dialogs.count("input:"), driver.deepest);
  qInstallMessageHandler(previoushandler);
  setinputboxcallback(nullptr);
  setmessagecallback(nullptr);
  std::printf("the deepest nesting came after:\n%s", driver.deepestafter.c_str());

  EXPECT_GT(driver.actions, 0);
  EXPECT_TRUE(forms.form1->isVisible());
  EXPECT_EQ(driver.mainwithviewer, 0) << driver.firstfault;
  EXPECT_EQ(recursivemodals.load(), 0) << "a modal window was opened inside its own modal loop";
  // Flat memory: the long file's tables and buffers are a few MB; a leak per
  // open or per paint would show as far more over a session.
  if (heapstart >= 0)
    EXPECT_LT(heapend - heapstart, 64 * 1024) << "the heap grew from " << heapstart << " to " << heapend << " kB";
  else
    EXPECT_LT(rssend - rssstart, 200 * 1024) << "RSS grew from " << rssstart << " to " << rssend << " kB";
}

} // namespace
