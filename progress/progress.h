#pragma once
// How a long computation reports progress and learns of a cancel, without
// knowing who listens: the progress dialog, the scanner's terminal line, or a
// test stub that cancels at a chosen fraction.
#include <string>

class TProgress {
public:
  virtual ~TProgress() = default;
  // Shows the report with the action's text ("Calculating Histogram").
  virtual void start(const std::string& action) = 0;
  // Resets the bar and the clock just before the loop; clears a stop request.
  virtual void nulstelling() = 0;
  // Fraction done, 0 to 1, after each step of the loop.
  virtual void updateinfovalue(float fraction) = 0;
  // Polled by the loop after each report: true when it must stop.
  virtual bool breakrequested() const = 0;
  // Sets the action text without resetting ("Calculating spectrum ready").
  virtual void setaction(const std::string& action) { (void)action; }
  // Hides the report at the end of the loop.
  virtual void finish() = 0;
};

// Finishes a report on every way out of a loop, an exception included.
class TFinishOnExit {
public:
  explicit TFinishOnExit(TProgress& progress) : progress_(progress) {}
  ~TFinishOnExit() { progress_.finish(); }
  TFinishOnExit(const TFinishOnExit&) = delete;
  TFinishOnExit& operator=(const TFinishOnExit&) = delete;

private:
  TProgress& progress_;
};

// Reports to nobody and never cancels.
class TNoProgress : public TProgress {
public:
  void start(const std::string&) override {}
  void nulstelling() override {}
  void updateinfovalue(float) override {}
  bool breakrequested() const override { return false; }
  void finish() override {}
};
