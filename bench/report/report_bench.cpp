// What --html costs: clipscope-scan over 200 files of 20 s each with
// --spectrum and --loudness (every plot drawn), without a report (the peer)
// and with one. Target: the report adds at most 5 % to the scan's time.
// Each way is run three times, alternating, and the best of each is
// compared, so that a moment of other load on the machine does not decide.
//
// Usage: report_bench [DIRECTORY]  (default: the current directory, where
// the WAV files are written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using benchprocess::Run;

namespace {

constexpr int filecount = 200;
constexpr int seconds = 20;

// The first `seconds` of the benchmarks' music as a WAV file of its own.
std::string makeshort(const std::string& dir) {
  const std::string name = dir + "/bench-music" + std::to_string(seconds) + "s-v1.wav";
  const uint32_t databytes = seconds * benchmusic::rate * 4;
  std::error_code ec;
  if (fs::file_size(name, ec) == databytes + 44)
    return name;
  const std::string source = benchmusic::makewav(dir, 1);
  std::ifstream in(source, std::ios::binary);
  std::string data(databytes, '\0');
  in.seekg(44);
  in.read(data.data(), databytes);
  std::ofstream out(name + ".part", std::ios::binary);
  out << testsupport::cdWavHeader(databytes, benchmusic::rate) << data;
  out.close();
  fs::rename(name + ".part", name);
  return name;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string source = makeshort(dir);
  // Links to one file: 200 paths to analyse, from the page cache, without
  // 200 copies on the disk.
  const std::string folder = dir + "/report-bench-200";
  fs::create_directories(folder);
  for (int i = 0; i < filecount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/track%03d.wav", i);
    std::error_code ec;
    if (!fs::exists(folder + name, ec))
      fs::create_hard_link(source, folder + name);
  }
  benchprocess::warm(source);
  const std::string out = dir + "/report-bench-output";
  const std::string report = dir + "/report-bench.html";
  std::printf("%d files of %d s (%.0f MB), --spectrum --loudness, %ld processors online\n\n", filecount, seconds,
              static_cast<double>(fs::file_size(source)) * filecount / 1e6, sysconf(_SC_NPROCESSORS_ONLN));

  const std::vector<std::string> scan = {"-q", "--json", "--spectrum", "--loudness", folder};
  std::vector<std::string> withreport = scan;
  withreport.insert(withreport.begin(), {"--html", report});
  Run plain, html;
  plain.wall = html.wall = 1e300;
  bool same = true;
  for (int round = 0; round < 3; ++round) {
    const Run a = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, scan, out);
    const Run b = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, withreport, out);
    same = same && a.output == b.output && a.status == b.status;
    plain.wall = std::min(plain.wall, a.wall);
    html.wall = std::min(html.wall, b.wall);
    plain.status = a.status;
    html.status = b.status;
  }
  const double bytes = static_cast<double>(fs::file_size(report));
  const double ratio = html.wall / plain.wall;
  std::printf("%-40s %9s\n", "", "wall s");
  std::printf("%-40s %9.3f\n", "scan without a report (the peer)", plain.wall);
  std::printf("%-40s %9.3f\n", "scan with --html", html.wall);
  std::printf("\nratio with / without: %.3f (%+.1f %%)   target <= 1.05  %s\n", ratio, 100 * (ratio - 1),
              ratio <= 1.05 ? "ok" : "ABOVE TARGET");
  std::printf("report: %.0f kB, %.1f kB per file\n", bytes / 1e3, bytes / 1e3 / filecount);
  std::printf("standard output the same with and without the report: %s\n", same ? "yes" : "NO");
  std::remove(out.c_str());
  return ratio <= 1.05 && same && html.status == plain.status ? 0 : 1;
}
