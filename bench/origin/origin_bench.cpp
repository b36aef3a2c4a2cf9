// What --origin costs: the scanner on a 74-minute CD with and without it,
// side by side in one run, alternating, the best of five each (target: at
// most 1.5 x the plain scan). Also the peak memory of both: the check keeps
// sums per frequency bin, nothing that grows with the samples.
//
// Usage: origin_bench [DIRECTORY]  (default: the current directory, where the
// WAV file is written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string wav = benchmusic::makewav(dir, 74);
  const std::string out = dir + "/origin_bench.out";
  benchprocess::warm(wav);
  double plain = 1e9, origin = 1e9;
  long plainrss = 0, originrss = 0;
  for (int round = 0; round < 5; ++round) {
    const benchprocess::Run a = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", wav}, out);
    const benchprocess::Run b = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", "--origin", wav}, out);
    if (a.status < 0 || b.status < 0) {
      std::fprintf(stderr, "origin_bench: the scanner failed\n");
      return 2;
    }
    plain = std::min(plain, a.wall);
    origin = std::min(origin, b.wall);
    plainrss = std::max(plainrss, a.maxrss);
    originrss = std::max(originrss, b.maxrss);
  }
  std::printf("74-minute CD, best of 5:\n");
  std::printf("  plain scan     %7.3f s  %6ld KiB\n", plain, plainrss);
  std::printf("  with --origin  %7.3f s  %6ld KiB\n", origin, originrss);
  const double ratio = origin / plain;
  std::printf("  ratio          %7.3f    (target at most 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "ABOVE TARGET");
  return 0;
}
