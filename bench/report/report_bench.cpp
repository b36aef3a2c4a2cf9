// What --html costs: clipscope-scan with --spectrum and --loudness (every
// plot's data made) over two libraries, without a report (the peer) and
// with one, all in one run: 2,000 files of 0.2 s, where the report's work
// per file weighs the most against the analysis, and four CDs of 74
// minutes. Target: the report adds at most 5 % to the scan's time on both.
// The four ways are run in turn, five rounds, and the best of each is
// compared, so that a moment of other load on the machine does not decide.
//
// The scanner analyses a file (device and inode) once, so every file is a
// copy of its own: the short ones 0.2 s excerpts of the benchmarks' minute
// of music from places of their own, in a temporary folder removed at the
// end; the CDs the benchmarks' 74-minute recordings of four seeds, kept in
// DIRECTORY for the other benchmarks.
//
// Usage: report_bench [DIRECTORY]  (default: the current directory).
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

constexpr int shortcount = 2000;
constexpr int shortframes = benchmusic::rate / 5;

void makeshort(const std::string& dir, const std::string& folder) {
  const std::string source = benchmusic::makewav(dir, 1);
  std::ifstream in(source, std::ios::binary);
  std::string music(static_cast<std::size_t>(60 * benchmusic::rate * 4), '\0');
  in.seekg(44);
  in.read(music.data(), static_cast<std::streamsize>(music.size()));
  const std::string header = testsupport::cdWavHeader(shortframes * 4, benchmusic::rate);
  fs::create_directories(folder);
  for (int i = 0; i < shortcount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/track%04d.wav", i);
    const std::size_t start =
        static_cast<std::size_t>(static_cast<uint32_t>(i) * 2654435761u % (59u * benchmusic::rate)) * 4;
    std::ofstream out(folder + name, std::ios::binary);
    out << header << music.substr(start, static_cast<std::size_t>(shortframes) * 4);
  }
}

struct TLibrary {
  std::string what;
  std::vector<std::string> paths;
  Run plain, html;
  bool same = true;
};

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const testsupport::TempDir temporary;
  TLibrary libraries[2];
  libraries[0].what = std::to_string(shortcount) + " files of 0.2 s";
  makeshort(dir, temporary.file("short"));
  libraries[0].paths = {temporary.file("short")};
  libraries[1].what = "4 CDs of 74 min";
  for (uint32_t seed : {benchmusic::firstseed, 7u, 8u, 9u}) {
    libraries[1].paths.push_back(benchmusic::makewav(dir, 74, seed));
    benchprocess::warm(libraries[1].paths.back());
  }
  const std::string out = temporary.file("output");
  const std::string report = temporary.file("report.html");
  std::printf("--spectrum --loudness, %ld processors online, load before %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              testsupport::readFile("/proc/loadavg").substr(0, 14).c_str());
  for (TLibrary& l : libraries)
    l.plain.wall = l.html.wall = 1e300;
  for (int round = 0; round < 5; ++round) {
    for (TLibrary& l : libraries) {
      std::vector<std::string> scan = {"-q", "-r", "--spectrum", "--loudness"};
      scan.insert(scan.end(), l.paths.begin(), l.paths.end());
      std::vector<std::string> withreport = scan;
      withreport.insert(withreport.begin(), {"--html", report});
      const Run a = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, scan, out);
      const Run b = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, withreport, out);
      l.same = l.same && a.output == b.output && a.status == b.status && b.status >= 0;
      l.plain.wall = std::min(l.plain.wall, a.wall);
      l.html.wall = std::min(l.html.wall, b.wall);
      l.html.output = std::to_string(fs::file_size(report));
    }
  }
  std::printf("load after %s\n", testsupport::readFile("/proc/loadavg").substr(0, 14).c_str());
  std::printf("%-24s %12s %12s %9s %14s\n", "", "plain s", "--html s", "ratio", "page per file");
  bool ok = true;
  for (const TLibrary& l : libraries) {
    const double ratio = l.html.wall / l.plain.wall;
    const double files = l.paths.size() == 1 ? shortcount : static_cast<double>(l.paths.size());
    std::printf("%-24s %12.3f %12.3f %9.3f %12.0f B   target <= 1.05  %s%s\n", l.what.c_str(), l.plain.wall,
                l.html.wall, ratio, std::stod(l.html.output) / files, ratio <= 1.05 ? "ok" : "ABOVE TARGET",
                l.same ? "" : "  (standard output differs with the report!)");
    ok = ok && ratio <= 1.05 && l.same;
  }
  return ok ? 0 : 1;
}
