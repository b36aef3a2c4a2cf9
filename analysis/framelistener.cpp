/*
 * Forwards reads from another source and hands listeners only the bytes they have not yet had. The
 * reader's place, position_, goes back on a rewind, while heard_ stays. Comparing the two decides
 * what is passed on.
 */
#include "analysis/framelistener.h"

#include <algorithm>
#include <utility>

TListenedSource::TListenedSource(TFrameSource& source, std::vector<TFrameListener*> listeners)
    : source_(source), listeners_(std::move(listeners)) {}

std::size_t TListenedSource::read(unsigned char* dst, std::size_t bytes) {
  const std::size_t got = source_.read(dst, bytes);
  const int64_t end = position_ + static_cast<int64_t>(got);
  if (end > heard_) {
    // With 1000 bytes heard, a 2048-byte read from the start passes on 262 frames, beginning at
    // byte 1000.
    const int64_t from = std::max(heard_, position_);
    // Whole frames only; a partial one at the very end is no sample pair.
    const int64_t frames = (end - from) / 4;
    for (TFrameListener* l : listeners_)
      l->add(dst + (from - position_), static_cast<std::size_t>(frames));
    heard_ = from + 4 * frames;
  }
  position_ = end;
  return got;
}

void TListenedSource::rewind() {
  source_.rewind();
  position_ = 0;
}

int64_t TListenedSource::skip(int64_t frames) {
  // The source's own skip serves only when the whole stretch has been heard.
  if (position_ + 4 * frames <= heard_) {
    const int64_t n = source_.skip(frames);
    position_ += 4 * n;
    return n;
  }
  std::vector<unsigned char> buf(1 << 16);
  int64_t done = 0;
  while (done < frames) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(4 * (frames - done), buf.size()));
    const std::size_t got = read(buf.data(), want);
    done += static_cast<int64_t>(got / 4);
    if (got < want)
      break;
  }
  return done;
}
