#include "scanprogress.h"

#include <cmath>

namespace {
// A terminal redrawn more often than this only flickers.
constexpr std::chrono::milliseconds drawinterval{100};
} // namespace

void TTerminalProgress::start(const std::string& action) {
  action_ = action;
  nulstelling();
}

void TTerminalProgress::nulstelling() {
  lastpercent_ = -1;
  lastdraw_ = {};
}

void TTerminalProgress::updateinfovalue(float fraction) {
  const float clamped = fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f;
  const int percent = static_cast<int>(std::nearbyint(clamped * 100.0f));
  if (percent == lastpercent_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastdraw_ < drawinterval && percent < 100)
    return;
  lastdraw_ = now;
  lastpercent_ = percent;
  draw(percent);
}

void TTerminalProgress::draw(int percent) {
  // \r back to the start of the line, \033[K clears what a longer line left.
  std::fprintf(out_, "\r%s %s %3d%%\033[K", label_.c_str(), action_.c_str(), percent);
  std::fflush(out_);
}

void TTerminalProgress::finish() {
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
}
