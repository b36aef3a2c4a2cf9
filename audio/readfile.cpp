#include "audio/readfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string describe(const std::string& name, int err) {
  return "Unable to open file \"" + name + "\": " + std::strerror(err);
}

std::string notregular(const std::string& name, const struct stat& st) {
  return "Unable to open file \"" + name + "\": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
}

} // namespace

TReadFile::TReadFile(const std::string& name) : name_(name) {
  if (name.empty())
    throw EFileError("Unable to open file \"\": no file name");
  // Opening a device can have effects of its own (a tape rewinds, a modem
  // line hangs up), so anything but a regular file is turned away unopened.
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw EFileError(notregular(name, st));
  // O_NONBLOCK: should the name have become a FIFO since, opening it for
  // reading would otherwise wait for a writer.
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0)
    throw EFileError(describe(name, errno));
  const bool statfailed = ::fstat(fd_, &st) != 0;
  if (statfailed || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw EFileError(statfailed ? describe(name, err) : notregular(name, st));
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

TReadFile::~TReadFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

int64_t TReadFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    throw EFileError("Unable to read file \"" + name_ + "\": " + std::strerror(errno));
  return static_cast<int64_t>(st.st_size);
}

namespace {
std::atomic<const TReadFault*> readfault{nullptr};
} // namespace

void setreadfault(const TReadFault* fault) { readfault.store(fault); }

std::size_t TReadFile::readAt(int64_t pos, void* buf, std::size_t n) const {
  if (pos < 0)
    return 0;
  // As with a real failing pread, a read that reaches the fault fails as a
  // whole: the loop below would have met the error after the bytes before it.
  if (const TReadFault* fault = readfault.load();
      fault && fault->name == name_ && pos + static_cast<int64_t>(n) > fault->failat)
    throw EFileError("Unable to read file \"" + name_ + "\": " + std::strerror(fault->error));
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (done < n) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw EFileError("Unable to read file \"" + name_ + "\": " + std::strerror(errno));
    }
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// No bigger than the range: a short file or chunk costs no megabyte of zeros.
TBufferedReader::TBufferedReader(const TReadFile& file, int64_t start, int64_t end, std::size_t bufsize)
    : file_(file), pos_(start), end_(end),
      buf_(static_cast<std::size_t>(std::clamp<int64_t>(end - start, 1, static_cast<int64_t>(bufsize)))) {}

void TBufferedReader::seek(int64_t pos) { pos_ = pos; }

std::size_t TBufferedReader::read(void* dst, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  std::size_t done = 0;
  while (done < n && pos_ < end_) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(n - done), end_ - pos_);
    if (pos_ >= bufstart_ && pos_ < bufstart_ + static_cast<int64_t>(buflen_)) {
      const int64_t avail = bufstart_ + static_cast<int64_t>(buflen_) - pos_;
      const std::size_t take = static_cast<std::size_t>(std::min(want, avail));
      std::memcpy(out + done, buf_.data() + (pos_ - bufstart_), take);
      done += take;
      pos_ += static_cast<int64_t>(take);
      continue;
    }
    const std::size_t fill = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(buf_.size()), end_ - pos_));
    bufstart_ = pos_;
    buflen_ = file_.readAt(pos_, buf_.data(), fill);
    if (buflen_ == 0)
      break;
  }
  return done;
}
