#pragma once
// The output of a child process cut into lines for the console, and the seam
// through which the process runner reaches a console: the window in the
// program, a silent stand-in in the scanner and the tests.
#include <cstddef>
#include <cstdint>
#include <string>

class TConsolePort {
public:
  virtual ~TConsolePort() = default;
  // The posting side returns at once; the console shows the texts when it
  // next handles events.
  virtual void postclear() = 0;
  virtual void postaddline(const std::string& line) = 0;
  virtual void postcaption(const std::string& caption) = 0;
  // The Break request, read and cleared by the runner.
  virtual bool breakpressed() const = 0;
  virtual void clearbreak() = 0;
  // Lets the console handle what was posted and let the user press Break.
  virtual void processevents() = 0;
  // A simple message with an OK button (ffmpeg missing, a failed start).
  virtual void showmessage(const std::string& text) = 0;
};

// Bytes a child wrote that are not yet posted as lines. One fixed buffer per
// run, filled in place by the reads, so a read costs no allocation.
class TOutputLines {
public:
  static constexpr int32_t buffersize = 2048;
  static constexpr int32_t maxpiece = 255;  // a longer line is posted in pieces of this size

  // Empties the buffer and forgets the last line: the start of a run.
  void reset();

  // Where the next read goes, and how many bytes it may deliver there.
  char* freespace() { return outputbuffer + outputcount; }
  int32_t freecount() const { return buffersize - outputcount; }

  // Counts n freshly read bytes in and posts every whole line among them.
  // Afterwards at most 255 bytes are left, so the next read has room for
  // at least 1793.
  void take(int32_t n, TConsolePort& console);

  // Takes at most one line (or 255-byte piece) out of the buffer and posts
  // it; false when the buffer holds no complete line. Any byte below 32 ends
  // a line and is dropped; a line equal to the last one posted is not posted
  // again, so repeated progress lines show once.
  bool extractline(TConsolePort& console);

  // Drops an unfinished last line (output that did not end with a control
  // character): it is never shown.
  void dropunfinished() { outputcount = 0; }

  int32_t count() const { return outputcount; }
  const std::string& last() const { return lastline; }

private:
  char outputbuffer[buffersize] = {};
  int32_t outputcount = 0;
  std::string lastline;
};
