#include "scanprogress.h"

#include "scanoutput.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds drawinterval{100};

// The last `width` characters of `text`, UTF-8 sequences kept whole.
std::string lastcharacters(const std::string& text, std::size_t width) {
  std::size_t start = text.size();
  std::size_t count = 0;
  while (start > 0 && count < width) {
    --start;
    // Continuation bytes belong to the character that starts before them.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
      ++count;
  }
  return text.substr(start);
}

} // namespace

std::string timelefttext(double seconds) {
  const long long s = std::llrint(std::max(seconds, 0.0));
  char text[48];
  if (s < 60)
    std::snprintf(text, sizeof text, "%lld s", s);
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string progressline(const TScanSnapshot& s, std::size_t width) {
  const std::string head = "[" + std::to_string(s.done) + "/" + std::to_string(s.total) + " done] ";
  std::string tail;
  if (s.running > 0) {
    const float fraction = std::clamp(s.fraction, 0.0f, 1.0f);
    tail += " " + std::to_string(static_cast<int>(std::nearbyint(fraction * 100.0f))) + "%";
    if (s.running > 1)
      tail += " (+" + std::to_string(s.running - 1) + " running)";
  }
  if (s.secondsleft >= 0)
    tail += ", " + timelefttext(s.secondsleft) + " left";
  std::string name = printable(s.current);
  // One column stays free: a line that fills the last column wraps on some terminals.
  const std::size_t fixed = displaywidth(head) + displaywidth(tail) + 1;
  const std::size_t room = width > fixed ? width - fixed : 0;
  if (displaywidth(name) > room)
    name = room > 3 ? "..." + lastcharacters(name, room - 3) : std::string();
  const std::string line = head + name + tail;
  return displaywidth(line) < width ? line : lastcharacters(line, width > 1 ? width - 1 : 0);
}

std::size_t terminalwidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col;
  return 80;
}

TProgressLine::TProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

void TProgressLine::show(const TScanSnapshot& snapshot) {
  if (!enabled_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - lastdraw_ < drawinterval)
    return;
  lastdraw_ = now;
  shown_ = true;
  // \r back to the start of the line, \033[K clears what a longer line left.
  const std::string line = progressline(snapshot, terminalwidth(::fileno(out_)));
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
}

void TProgressLine::clear() {
  if (!enabled_ || !shown_)
    return;
  shown_ = false;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
}
