#pragma once
// The scanner program run from a benchmark: wall time, peak memory, exit
// status and standard output of one run.
#include "support/process.h"
#include "support/tempdir.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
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

// How much of the second processor is free right now: the wall time of a
// plain computing loop on two threads over the same loop on one (1.0 with
// both processors free, 2.0 with one). Other load on the machine makes any
// -j 2 figure meaningless, so it is printed beside the ratio.
inline double freeprocessors() {
  using Clock = std::chrono::steady_clock;
  auto loop = [] {
    volatile double sink = 0;
    double x = 0;
    for (long i = 0; i < 100000000; ++i)
      x += static_cast<double>(i) * 1e-9;
    sink = x;
    (void)sink;
  };
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    loop();
    const double one = seconds(Clock::now() - t0);
    t0 = Clock::now();
    std::thread other(loop);
    loop();
    other.join();
    best = std::min(best, seconds(Clock::now() - t0) / one);
  }
  return best;
}

} // namespace benchprocess
