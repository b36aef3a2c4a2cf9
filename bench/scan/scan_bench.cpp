// clipscope-scan on two 74-minute CD files: the wall time with two jobs
// against one job, measured side by side in one run (target: -j 2 at most
// 0.6 x -j 1 when both processors are free), next to the single-file
// figures (the window's histogram pass in this process, and the scanner on
// one file). Then the peak resident size of the scanner for 1 and 20 short
// files and for 2 and 20 long ones: it must stay flat in the number and the
// length of the files.
//
// Usage: scan_bench [DIRECTORY]  (default: the current directory, where the
// WAV files are written once and reused).
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using benchprocess::Run;
using benchprocess::freeprocessors;
using benchprocess::warm;

// The scanner as a child process, its standard output kept for comparing.
Run runscanner(const std::vector<std::string>& arguments, const std::string& outfile) {
  return benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, arguments, outfile);
}

// The window's pass over one file: counting, levels, statistics.
double histogrampass(const std::string& name) {
  auto left = std::make_unique<THistogram>();
  auto right = std::make_unique<THistogram>();
  int32_t clipmin = 0, clipmax = 0;
  TNoProgress none;
  const auto t0 = Clock::now();
  calchistogram(name, *left, *right, clipmin, clipmax, none);
  calcstatistics(*left, *right);
  return seconds(Clock::now() - t0);
}

// `count` names in a folder of their own, all linked to `sources` in turn:
// the scanner treats each as a file of its own.
std::string linkfolder(const std::string& dir, const std::string& name, const std::vector<std::string>& sources,
                       int count) {
  const std::string folder = dir + "/" + name;
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "/%02d.wav", i);
    const std::string link = folder + file;
    const std::string& source = sources[static_cast<std::size_t>(i) % sources.size()];
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_hard_link(source, link, ec);
    if (ec)
      fs::create_symlink(fs::absolute(source), link);
  }
  return folder;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string a = benchmusic::makewav(dir, 74);
  const std::string b = benchmusic::makewav(dir, 74, 7);
  const std::string shortwav = benchmusic::makewav(dir, 1);
  const std::string out = dir + "/scan-bench-output";
  warm(a);
  warm(b);
  std::printf("files: %s, %s (74 minutes each), %u processors online\n", a.c_str(), b.c_str(),
              static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));

  // Five rounds, the forms in turn; best of each, so that a moment of other
  // load on the machine does not decide.
  double one = 1e9, two = 1e9, single = 1e9, window = 1e9;
  bool same = true;
  int status = -1;
  for (int round = 0; round < 5; ++round) {
    const Run r1 = runscanner({"-q", "--json", "-j", "1", a, b}, out);
    const Run r2 = runscanner({"-q", "--json", "-j", "2", a, b}, out);
    const Run rs = runscanner({"-q", "--json", "-j", "1", a}, out);
    one = std::min(one, r1.wall);
    two = std::min(two, r2.wall);
    single = std::min(single, rs.wall);
    window = std::min(window, histogrampass(a));
    same = same && r1.output == r2.output;
    status = r2.status;
  }
  std::printf("\n%-44s %8s\n", "best of 5 rounds", "wall s");
  std::printf("%-44s %8.3f\n", "histogram + statistics, one file (window)", window);
  std::printf("%-44s %8.3f\n", "clipscope-scan, one file", single);
  std::printf("%-44s %8.3f\n", "clipscope-scan -j 1, two files", one);
  std::printf("%-44s %8.3f\n", "clipscope-scan -j 2, two files", two);
  const double load = freeprocessors();
  std::printf("\nratio -j 2 / -j 1: %.3f   target <= 0.6  %s\n", two / one,
              two / one <= 0.6 ? "ok" : "ABOVE TARGET");
  std::printf("two threads of plain computing / one: %.2f (1.0: both processors free)%s\n", load,
              load > 1.2 ? "  OTHER LOAD ON THE MACHINE: the ratio above says little" : "");
  std::printf("scanner per file / window's histogram pass: %.2f (the scanner also finds the runs and the areas)\n",
              single / window);
  if (!same)
    std::printf("WARNING: -j 2 printed something else than -j 1\n");
  if (status != 1)
    std::printf("WARNING: exit status %d, expected 1 (the files are clipped)\n", status);

  // Peak memory: flat in the number and in the length of the files.
  const std::string shorts = linkfolder(dir, "scan-bench-20-short", {shortwav}, 20);
  const std::string longs = linkfolder(dir, "scan-bench-20-long", {a, b}, 20);
  struct Memory {
    const char* what;
    std::vector<std::string> arguments;
  };
  const std::vector<Memory> memory = {
      {"1 file of 1 minute, -j 2", {"-q", "-j", "2", shortwav}},
      {"20 files of 1 minute, -j 2", {"-q", "-j", "2", shorts}},
      {"2 files of 74 minutes, -j 2", {"-q", "-j", "2", a, b}},
      {"20 files of 74 minutes, -j 2", {"-q", "-j", "2", longs}},
      {"20 files of 74 minutes, -j 1", {"-q", "-j", "1", longs}},
  };
  std::printf("\npeak resident size (max RSS)\n");
  long smallest = -1, largest = -1;
  for (const Memory& m : memory) {
    const Run r = runscanner(m.arguments, out);
    std::printf("  %-32s %8ld KiB  (%.1f s)\n", m.what, r.maxrss, r.wall);
    smallest = smallest < 0 ? r.maxrss : std::min(smallest, r.maxrss);
    largest = std::max(largest, r.maxrss);
  }
  std::printf("  spread %ld KiB  %s\n", largest - smallest,
              largest - smallest < 8192 ? "flat" : "GROWS WITH THE FILES");
  std::remove(out.c_str());
  return 0;
}
