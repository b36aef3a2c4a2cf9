#pragma once
// The scanner's progress: one line on standard error, rewritten in place,
// for a person watching a terminal. Never cancels.
#include "progress/progress.h"

#include <chrono>
#include <cstdio>
#include <string>

class TTerminalProgress : public TProgress {
public:
  explicit TTerminalProgress(std::FILE* out) : out_(out) {}
  // What the line names: "[3/12] song.wav".
  void setfile(const std::string& label) { label_ = label; }

  void start(const std::string& action) override;
  void nulstelling() override;
  void updateinfovalue(float fraction) override;
  bool breakrequested() const override { return false; }
  void setaction(const std::string& action) override { action_ = action; }
  void finish() override;

private:
  void draw(int percent);

  std::FILE* out_;
  std::string label_;
  std::string action_;
  int lastpercent_ = -1;
  std::chrono::steady_clock::time_point lastdraw_{};
};
