// What --dr costs: the scanner on a 74-minute CD with and without it, side
// by side in one run, alternating, the best of five each (target: at most
// 1.05 x the plain scan). Also the peak memory of both: the meter keeps a
// few numbers per 3-second block, nothing that grows with the samples.
//
// Usage: dr_bench [DIRECTORY]  (default: the current directory, where the
// WAV file is written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <string>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  return benchprocess::optioncost(CLIPSCOPE_SCAN_PROGRAM, "dr_bench", benchmusic::makewav(dir, 74),
                                  dir + "/dr_bench.out", "--dr", 1.05);
}
