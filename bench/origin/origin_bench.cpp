// What --origin costs: the scanner on a 74-minute CD with and without it,
// side by side in one run, alternating, the best of five each (target: at
// most 1.5 x the plain scan). Also the peak memory of both: the check keeps
// sums per frequency bin, nothing that grows with the samples.
//
// Usage: origin_bench [DIRECTORY]  (default: the current directory, where the
// WAV file is written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <string>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  return benchprocess::optioncost(CLIPSCOPE_SCAN_PROGRAM, "origin_bench", benchmusic::makewav(dir, 74),
                                  dir + "/origin_bench.out", "--origin", 1.5);
}
