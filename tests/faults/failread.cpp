// A library for LD_PRELOAD that makes reads of one file misbehave, so that a
// program run as a separate process (the scanner, ffmpeg under it) meets the
// faults a failing disk or a network share produces.
//
//   CLIPSCOPE_READFAULT=<text>:<offset>:<mode>
//
// Every file opened under a path that contains <text> is affected; bytes
// from <offset> on behave by <mode>:
//   eio    a read that starts before <offset> delivers the bytes up to it
//          (as a real read does up to a bad sector), a read from <offset> on
//          fails with EIO
//   eof    the file seems to end at <offset> (reads deliver 0 bytes), while
//          its size still says otherwise
//   short  no failure at all: every read from <offset> on delivers at most
//          a few bytes, as a signal or a pipe-backed file system can cause
//
// The configuration is read once, when the library is loaded. Only read,
// pread and readv-free paths are covered: that is what the programs use.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Mode { none, eio, eof, shortread };

struct Config {
  std::string text;
  int64_t offset = 0;
  Mode mode = Mode::none;
};

Config& config() {
  static Config c = [] {
    Config c;
    const char* env = std::getenv("CLIPSCOPE_READFAULT");
    if (!env)
      return c;
    const std::string s = env;
    const std::size_t last = s.rfind(':');
    const std::size_t mid = last == std::string::npos || last == 0 ? std::string::npos : s.rfind(':', last - 1);
    if (mid == std::string::npos)
      return c;
    c.text = s.substr(0, mid);
    c.offset = std::strtoll(s.c_str() + mid + 1, nullptr, 10);
    const std::string mode = s.substr(last + 1);
    c.mode = mode == "eio" ? Mode::eio : mode == "eof" ? Mode::eof : mode == "short" ? Mode::shortread : Mode::none;
    return c;
  }();
  return c;
}

constexpr int maxfd = 65536;
std::atomic<bool> marked[maxfd];

bool matches(const char* path) {
  const Config& c = config();
  return path && c.mode != Mode::none && !c.text.empty() && std::strstr(path, c.text.c_str()) != nullptr;
}

void track(int fd, const char* path) {
  if (fd >= 0 && fd < maxfd)
    marked[fd].store(matches(path));
}

bool tracked(int fd) { return fd >= 0 && fd < maxfd && marked[fd].load(); }

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using openfn = int (*)(const char*, int, ...);
using openatfn = int (*)(int, const char*, int, ...);
using readfn = ssize_t (*)(int, void*, size_t);
using preadfn = ssize_t (*)(int, void*, size_t, off_t);
using closefn = int (*)(int);

// How many of `n` bytes at `pos` may be read, or -1 with errno set.
ssize_t allowed(int64_t pos, size_t n) {
  const Config& c = config();
  if (pos + static_cast<int64_t>(n) <= c.offset)
    return static_cast<ssize_t>(n);
  const int64_t before = c.offset > pos ? c.offset - pos : 0;
  switch (c.mode) {
  case Mode::eio:
    if (before > 0)
      return static_cast<ssize_t>(before);
    errno = EIO;
    return -1;
  case Mode::eof:
    return static_cast<ssize_t>(before);
  case Mode::shortread:
    return static_cast<ssize_t>(before > 0 ? before : std::min<size_t>(n, 3));
  case Mode::none:
    break;
  }
  return static_cast<ssize_t>(n);
}

mode_t modearg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modearg(flags, ap);
  va_end(ap);
  static const openfn real = next<openfn>("open");
  const int fd = real(path, flags, mode);
  track(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modearg(flags, ap);
  va_end(ap);
  static const openfn real = next<openfn>("open64");
  const int fd = real(path, flags, mode);
  track(fd, path);
  return fd;
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modearg(flags, ap);
  va_end(ap);
  static const openatfn real = next<openatfn>("openat");
  const int fd = real(dir, path, flags, mode);
  track(fd, path);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modearg(flags, ap);
  va_end(ap);
  static const openatfn real = next<openatfn>("openat64");
  const int fd = real(dir, path, flags, mode);
  track(fd, path);
  return fd;
}

int __openat_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char* path, int flags) { return openat64(dir, path, flags); }

int close(int fd) {
  static const closefn real = next<closefn>("close");
  if (fd >= 0 && fd < maxfd)
    marked[fd].store(false);
  return real(fd);
}

ssize_t pread(int fd, void* buf, size_t n, off_t pos) {
  static const preadfn real = next<preadfn>("pread");
  if (!tracked(fd))
    return real(fd, buf, n, pos);
  const ssize_t k = allowed(pos, n);
  return k <= 0 ? k : real(fd, buf, static_cast<size_t>(k), pos);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t pos) {
  static const preadfn real = next<preadfn>("pread64");
  if (!tracked(fd))
    return real(fd, buf, n, pos);
  const ssize_t k = allowed(pos, n);
  return k <= 0 ? k : real(fd, buf, static_cast<size_t>(k), pos);
}

ssize_t read(int fd, void* buf, size_t n) {
  static const readfn real = next<readfn>("read");
  if (!tracked(fd))
    return real(fd, buf, n);
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0)
    return real(fd, buf, n);
  const ssize_t k = allowed(pos, n);
  return k <= 0 ? k : real(fd, buf, static_cast<size_t>(k));
}

} // extern "C"
