#pragma once
// The scanner program run from a benchmark: wall time, peak memory, exit
// status and standard output of one run.
#include "support/process.h"
#include "support/tempdir.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace benchprocess {

struct Run {
  double wall = 0;    // seconds
  long maxrss = -1;   // KiB
  int status = -1;    // exit status, -1 when killed
  std::string output;
};

// `program` with `arguments`, its standard output going through `outfile`.
inline Run runprogram(const char* program, const std::vector<std::string>& arguments, const std::string& outfile) {
  const auto t0 = std::chrono::steady_clock::now();
  struct rusage ru {};
  const pid_t pid = testsupport::startprogram(program, arguments, "", outfile, "");
  Run r;
  r.status = pid < 0 ? -1 : testsupport::waitprogram(pid, &ru);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxrss = ru.ru_maxrss;
  r.output = testsupport::readFile(outfile);
  return r;
}

// One untimed pass, so that every timed run reads from the page cache.
inline void warm(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0)
    ::close(fd);
}

} // namespace benchprocess
