#pragma once
// The scanner's progress: one line on standard error, rewritten in place,
// for a person watching a terminal: files done of all, the file being
// analysed and how far it is, and an estimate of the time left.
#include "scanrunner.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// "[3/12 done] song.wav 45% (+1 running), 2:10 left", cut to `width`
// characters by shortening the name at its front, so the line never wraps
// (a wrapped line cannot be rewritten in place).
std::string progressline(const TScanSnapshot& snapshot, std::size_t width);

// "45 s", "2:10", "1:02:03"
std::string timelefttext(double seconds);

// Columns of the terminal on `fd`; 80 when it does not say.
std::size_t terminalwidth(int fd);

class TProgressLine {
public:
  // With `enabled` false every call does nothing.
  TProgressLine(std::FILE* out, bool enabled);
  // Redraws at most every 100 ms: a terminal redrawn more often only flickers.
  void show(const TScanSnapshot& snapshot);
  // Removes the line, so that a row written next starts on a clean line;
  // the next show draws it again.
  void clear();

private:
  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastdraw_{};
};
