#include "audio/wavfile.h"

#include <algorithm>
#include <cstring>

// One buffer per opened file (1 MiB by default): big enough that a pass
// costs few system calls, small enough for several files analysed at once.
TWavFile::TWavFile(const std::string& name, std::size_t bufsize) : file_(name), bufsize_(std::max<std::size_t>(bufsize, 1)) {
  walked_ = readwavheader(file_, header_);
  if (walked_) {
    datasize_ = header_.datasize == UINT32_MAX && header_.ds64datasize >= 0 ? header_.ds64datasize
                                                                              : static_cast<int64_t>(header_.datasize);
    info_.samplerate = static_cast<int32_t>(header_.samplerate);
    info_.bits = header_.bitspersample;
    info_.channels = header_.channels;
    info_.frames = framesindata(header_);
  }
  rewind();
}

void TWavFile::readtoend() {
  datasize_ = std::max<int64_t>(0, file_.size() - header_.dataoffset);
  if (walked_)
    info_.frames = datasize_ / 4;
  buf_.clear();  // sized for the stored size
  rewind();
}

void TWavFile::rewind() {
  position_ = 0;
  buflen_ = 0;  // each pass reads the file afresh, as it is now
  dataend_ = std::min(header_.dataoffset + datasize_, file_.size());
}

double TWavFile::fraction(int64_t bytes) const {
  return static_cast<double>(header_.dataoffset + bytes) / static_cast<double>(dataend_);
}

int64_t TWavFile::viewframes() const {
  return header_.channels ? datasize_ / header_.channels / 2 : 0;
}

TCdWavCheck TWavFile::check() const { return cdwavcheck(walked_, header_); }

std::size_t TWavFile::buffered(int64_t pos) const {
  if (pos < bufstart_ || pos >= bufstart_ + static_cast<int64_t>(buflen_))
    return 0;
  return static_cast<std::size_t>(bufstart_ + static_cast<int64_t>(buflen_) - pos);
}

void TWavFile::fillfrom(int64_t pos, std::size_t size) {
  if (buf_.empty())
    buf_.resize(static_cast<std::size_t>(std::clamp<int64_t>(datasize_, 1, static_cast<int64_t>(bufsize_))));
  const std::size_t fill =
      static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(std::min(size, buf_.size())), datasize_ - pos));
  bufstart_ = pos;
  buflen_ = 0;  // a read that throws leaves nothing stale behind
  buflen_ = file_.readAt(header_.dataoffset + pos, buf_.data(), fill);
  bufshort_ = buflen_ < fill;
}

const unsigned char* TWavFile::view(int64_t pos, std::size_t n, std::size_t& got) {
  got = 0;
  if (buf_.empty())
    buf_.resize(static_cast<std::size_t>(std::clamp<int64_t>(datasize_, 1, static_cast<int64_t>(bufsize_))));
  if (pos < 0 || pos >= datasize_ || n == 0)
    return buf_.data();
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(std::min(n, buf_.size())), datasize_ - pos);
  const int64_t bufend = bufstart_ + static_cast<int64_t>(buflen_);
  // Held when the whole range is in the buffer, or when the buffer already
  // reaches the end of a file that stops short of the declared data size.
  const bool held = pos >= bufstart_ && (pos + want <= bufend || (bufshort_ && pos <= bufend));
  if (!held)
    fillfrom(pos, buf_.size());
  const int64_t avail = bufstart_ + static_cast<int64_t>(buflen_) - pos;
  got = static_cast<std::size_t>(std::max<int64_t>(0, std::min(want, avail)));
  return buf_.data() + (pos - bufstart_);
}

std::size_t TWavFile::readdata(int64_t pos, void* dst, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = 0;
    const unsigned char* p = view(pos + static_cast<int64_t>(done), n - done, got);
    if (got == 0)
      break;
    std::memcpy(out + done, p, got);
    done += got;
  }
  return done;
}

std::size_t TWavFile::read(unsigned char* dst, std::size_t bytes) {
  // A pass reads the file as it goes, a read at a time: large requests go
  // straight to the caller's memory, small ones through a buffer of the
  // same size. Buffering far ahead would count a file that changes during
  // the pass as it was, long after it changed.
  constexpr std::size_t passread = 128 * 1024;
  std::size_t done = 0;
  while (done < bytes && position_ < datasize_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bytes - done), datasize_ - position_));
    std::size_t got = 0;
    if (const std::size_t held = buffered(position_); held > 0) {
      got = std::min(want, held);
      std::memcpy(dst + done, buf_.data() + (position_ - bufstart_), got);
    } else if (want >= passread) {
      got = file_.readAt(header_.dataoffset + position_, dst + done, want);
    } else {
      fillfrom(position_, passread);
      got = std::min(want, buflen_);
      std::memcpy(dst + done, buf_.data(), got);
    }
    if (got == 0)
      break;  // the file ends before the data chunk does
    done += got;
    position_ += static_cast<int64_t>(got);
  }
  return done;
}

int64_t TWavFile::skip(int64_t frames) {
  const int64_t room = std::max<int64_t>(0, (datasize_ - position_) / 4);
  const int64_t n = std::clamp<int64_t>(frames, 0, room);
  position_ += 4 * n;
  return n;
}

TOpenedWav opencdwav(const std::string& name) {
  TOpenedWav opened;
  try {
    auto file = std::make_unique<TWavFile>(name);
    opened.result.header = file->header();
    opened.result.check = file->check();
    if (opened.result.check == TCdWavCheck::cdwav)
      opened.file = std::move(file);
    else if (opened.result.check == TCdWavCheck::notcd)
      opened.notcdfile = std::move(file);
  } catch (const std::exception& e) {
    opened.result.check = TCdWavCheck::unreadable;
    opened.result.error = e.what();
  }
  return opened;
}
