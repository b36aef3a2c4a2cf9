#pragma once
// The scanner program run from a benchmark: wall time, peak memory, exit
// status and standard output of one run.
#include "support/process.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cstdio>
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


// What one scanner option costs on the 74-minute CD: the scanner with and
// without `option`, alternating, the best of five each, with the peak
// memory of both, and the ratio against `target`. Gives the exit status.
inline int optioncost(const char* program, const char* bench, const std::string& wav, const std::string& out,
                      const std::string& option, double target) {
  warm(wav);
  double plain = 1e9, with = 1e9;
  long plainrss = 0, withrss = 0;
  for (int round = 0; round < 5; ++round) {
    const Run a = runprogram(program, {"-q", "-j", "1", wav}, out);
    const Run b = runprogram(program, {"-q", "-j", "1", option, wav}, out);
    if (a.status < 0 || b.status < 0) {
      std::fprintf(stderr, "%s: the scanner failed\n", bench);
      return 2;
    }
    plain = std::min(plain, a.wall);
    with = std::min(with, b.wall);
    plainrss = std::max(plainrss, a.maxrss);
    withrss = std::max(withrss, b.maxrss);
  }
  const std::string label = "with " + option;
  std::printf("74-minute CD, best of 5:\n");
  std::printf("  plain scan     %7.3f s  %6ld KiB\n", plain, plainrss);
  std::printf("  %-14s %7.3f s  %6ld KiB\n", label.c_str(), with, withrss);
  const double ratio = with / plain;
  std::printf("  ratio          %7.3f    (target at most %.2f): %s\n", ratio, target,
              ratio <= target ? "met" : "ABOVE TARGET");
  return 0;
}

} // namespace benchprocess
