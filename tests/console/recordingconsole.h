#pragma once
// A console that records what a run posts, for tests without a window.
#include "audio/outputlines.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class RecordingConsole : public TConsolePort {
public:
  // Everything in order: "clear", "line:<text>", "caption:<text>", "message:<text>".
  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  bool breakflag = false;
  int eventcalls = 0;
  // Called on every processevents, e.g. to press Break after a while.
  std::function<void(RecordingConsole&)> onevents;
  // Called on every posted line while the child may still run.
  std::function<void(const std::string&)> online;

  void postclear() override { events.push_back("clear"); }
  void postaddline(const std::string& line) override {
    events.push_back("line:" + line);
    lines.push_back(line);
    if (online)
      online(line);
  }
  void postcaption(const std::string& caption) override { events.push_back("caption:" + caption); }
  bool breakpressed() const override { return breakflag; }
  void clearbreak() override { breakflag = false; }
  void processevents() override {
    ++eventcalls;
    if (onevents)
      onevents(*this);
  }
  void showmessage(const std::string& text) override {
    events.push_back("message:" + text);
    messages.push_back(text);
  }
};

} // namespace testsupport
