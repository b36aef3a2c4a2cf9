#include "audio/outputlines.h"

#include <algorithm>
#include <cstring>

void TOutputLines::reset() {
  outputcount = 0;
  lastline.clear();
}

void TOutputLines::take(int32_t n, TConsolePort& console) {
  if (n <= 0)
    return;
  outputcount += std::min(n, freecount());
  while (extractline(console)) {
  }
}

bool TOutputLines::extractline(TConsolePort& console) {
  const int32_t limit = std::min(outputcount - 1, maxpiece);
  for (int32_t i = 0; i <= limit; ++i) {
    if (static_cast<unsigned char>(outputbuffer[i]) < 32) {
      std::string line(outputbuffer, static_cast<std::size_t>(i));
      // "\r\n" leaves an empty piece between the two; it is not a line.
      if (!line.empty() && line != lastline) {
        console.postaddline(line);
        lastline = std::move(line);
      }
      outputcount -= i + 1;
      std::memmove(outputbuffer, outputbuffer + i + 1, static_cast<std::size_t>(outputcount));
      return true;
    }
  }
  if (outputcount <= maxpiece)
    return false;  // the line is not complete yet
  // A piece of an over-long line is posted whatever the last line was, and
  // does not become the last line itself.
  console.postaddline(std::string(outputbuffer, static_cast<std::size_t>(maxpiece)));
  outputcount -= maxpiece;
  std::memmove(outputbuffer, outputbuffer + maxpiece, static_cast<std::size_t>(outputcount));
  return true;
}
