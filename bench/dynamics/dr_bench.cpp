// What --dr costs: the scanner on a 74-minute CD with and without it, side
// by side in one run, alternating, the best of five each (target: at most
// 1.05 x the plain scan). Also the peak memory of both: the meter keeps a
// few numbers per 3-second block, nothing that grows with the samples.
//
// Usage: dr_bench [DIRECTORY]  (default: the current directory, where the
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
  const std::string out = dir + "/dr_bench.out";
  benchprocess::warm(wav);
  double plain = 1e9, dr = 1e9;
  long plainrss = 0, drrss = 0;
  for (int round = 0; round < 5; ++round) {
    const benchprocess::Run a = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", wav}, out);
    const benchprocess::Run b = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", "--dr", wav}, out);
    if (a.status < 0 || b.status < 0) {
      std::fprintf(stderr, "dr_bench: the scanner failed\n");
      return 2;
    }
    plain = std::min(plain, a.wall);
    dr = std::min(dr, b.wall);
    plainrss = std::max(plainrss, a.maxrss);
    drrss = std::max(drrss, b.maxrss);
  }
  std::printf("74-minute CD, best of 5:\n");
  std::printf("  plain scan     %7.3f s  %6ld KiB\n", plain, plainrss);
  std::printf("  with --dr      %7.3f s  %6ld KiB\n", dr, drrss);
  const double ratio = dr / plain;
  std::printf("  ratio          %7.3f    (target at most 1.05): %s\n", ratio, ratio <= 1.05 ? "met" : "ABOVE TARGET");
  return 0;
}
