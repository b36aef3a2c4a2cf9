// What --origin costs: the scanner with and without it on a 4-minute CD
// track (what a library is made of: the grid search's cost, the same for
// every file, weighs most there) and on a 74-minute CD, side by side in one
// run, alternating, the best of several runs each (target: at most 1.3 x
// the plain scan on both). Also the peak memory on both: the check keeps
// sums per frequency bin and a fixed ring of blocks, nothing that grows with
// the samples. The load average is printed beside the figures: other work on
// the machine makes them noisier.
//
// The peak memory is GNU time's report of one more run each: a child
// spawned by this program starts with this program's own pages (the
// generated music among them), and the kernel counts them in its peak.
//
// Usage: origin_bench [DIRECTORY]  (default: the current directory, where the
// WAV files are written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The scanner's own peak resident size in KiB, -1 where GNU time is missing.
long peakkib(const std::vector<std::string>& arguments, const std::string& out) {
  const std::string report = out + ".peak";
  std::vector<std::string> timed{"-f", "%M", "-o", report, CLIPSCOPE_SCAN_PROGRAM};
  timed.insert(timed.end(), arguments.begin(), arguments.end());
  if (benchprocess::runprogram("/usr/bin/time", timed, out).status < 0)
    return -1;
  // A failing exit status is noted by time on a line of its own, first.
  long kib = -1;
  std::istringstream lines(testsupport::readFile(report));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      kib = std::stol(line);
  std::remove(report.c_str());
  return kib;
}

struct TCost {
  const char* name;
  std::string wav;
  int rounds;
  double plain = 1e9, with = 1e9;
  long plainrss = 0, withrss = 0;
};

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string out = dir + "/origin_bench.out";
  TCost costs[] = {{"4-minute track", benchmusic::makewav(dir, 4), 21},
                   {"74-minute CD", benchmusic::makewav(dir, 74), 5}};
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  // Rounds of the two files interleaved, so that a change of load on the
  // machine hits both alike.
  const int rounds = std::max(costs[0].rounds, costs[1].rounds);
  for (TCost& c : costs)
    benchprocess::warm(c.wav);
  for (int round = 0; round < rounds; ++round)
    for (TCost& c : costs) {
      if (round >= c.rounds)
        continue;
      const benchprocess::Run a = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", c.wav}, out);
      const benchprocess::Run b =
          benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "1", "--origin", c.wav}, out);
      if (a.status < 0 || b.status < 0) {
        std::fprintf(stderr, "origin_bench: the scanner failed\n");
        return 2;
      }
      c.plain = std::min(c.plain, a.wall), c.with = std::min(c.with, b.wall);
    }
  for (TCost& c : costs) {
    c.plainrss = peakkib({"-q", "-j", "1", c.wav}, out);
    c.withrss = peakkib({"-q", "-j", "1", "--origin", c.wav}, out);
  }
  std::printf("origin_bench: -j 1, load average %.2f (1 min) on %ld processors\n\n", load[0],
              static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("| File | Best of | Plain scan | With --origin | Ratio (target 1.30) | --origin adds | Peak KiB plain / "
              "--origin |\n|---|---|---|---|---|---|---|\n");
  for (const TCost& c : costs) {
    const double ratio = c.with / c.plain;
    std::printf("| %s | %d | %.3f s | %.3f s | %.3f %s | %.1f ms | %ld / %ld |\n", c.name, c.rounds, c.plain, c.with,
                ratio, ratio <= 1.3 ? "met" : "ABOVE TARGET", 1000.0 * (c.with - c.plain), c.plainrss, c.withrss);
  }
  return 0;
}
