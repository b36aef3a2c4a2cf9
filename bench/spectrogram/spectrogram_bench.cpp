// What --spectrogram costs: the scanner with and without it on a 4-minute
// CD track and on a 74-minute CD, side by side in one run, alternating, the
// best of several runs each (target: at most 1.1 x the scan without it on
// both), with and without --origin; then a folder of 10,000 short files
// written with pictures, whose peak memory must be that of 1,000 (the
// pictures are written as the files are done, a folder's sheet when its
// last track is). The load average is printed beside the figures.
//
// Usage: spectrogram_bench [DIRECTORY [BASE]]  (default: the current
// directory, where the WAV files are written once and reused). With BASE,
// another build's clipscope-scan, both scanners run in every round, one
// after the other, so that the two builds' ratios are taken side by side.
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TBest {
  double plain = 1e9, with = 1e9;
};

struct TCost {
  const char* name;
  std::string wav;
  int rounds;
  std::vector<std::string> base;  // options of the scan without pictures
  std::vector<TBest> best;        // a scanner each
};

// `count` different files of one second each, 100 to a folder, under
// DIR/library-COUNT; made once.
std::string makelibrary(const std::string& dir, int count) {
  const std::string root = dir + "/spectrogram-library-" + std::to_string(count);
  if (fs::exists(root + "/done"))
    return root;
  std::printf("writing %s ...\n", root.c_str());
  std::fflush(stdout);
  const std::string source = benchmusic::makewav(dir, 1);
  std::string bytes = testsupport::readFile(source);
  const std::size_t onesecond = 44 + 4 * 44100;
  bytes.resize(onesecond);
  const std::string header = testsupport::cdWavHeader(4 * 44100);
  bytes.replace(0, 44, header);
  for (int i = 0; i < count; ++i) {
    const std::string folder = root + "/album" + std::to_string(i / 100);
    fs::create_directories(folder);
    // Each file its own bytes, so that none is taken for another.
    bytes[44] = static_cast<char>(i & 0xFF);
    bytes[45] = static_cast<char>((i >> 8) & 0x7F);
    testsupport::writeFile(folder + "/" + std::to_string(i % 100) + ".wav", bytes);
  }
  testsupport::writeFile(root + "/done", "");
  return root;
}

int costs(const std::string& dir, const std::string& out, const std::string& pictures,
          const std::vector<std::string>& scanners) {
  const std::string track = benchmusic::makewav(dir, 4), cd = benchmusic::makewav(dir, 74);
  std::vector<TCost> costs = {{"4-minute track", track, 15, {"-q", "-j", "1"}, {}},
                              {"74-minute CD", cd, 15, {"-q", "-j", "1"}, {}},
                              {"4-minute track, --origin", track, 15, {"-q", "-j", "1", "--origin"}, {}},
                              {"74-minute CD, --origin", cd, 15, {"-q", "-j", "1", "--origin"}, {}}};
  benchprocess::warm(track);
  benchprocess::warm(cd);
  // Rounds of the files and the scanners interleaved, so that a change of
  // load on the machine hits all alike.
  for (int round = 0; round < 15; ++round)
    for (TCost& c : costs) {
      c.best.resize(scanners.size());
      if (round >= c.rounds)
        continue;
      for (std::size_t k = 0; k < scanners.size(); ++k) {
        std::vector<std::string> a = c.base, b = c.base;
        a.push_back(c.wav);
        b.insert(b.end(), {"--spectrogram", pictures, c.wav});
        // Pictures written afresh each time: a file renamed over one
        // written a moment ago waits for that one to reach the disk
        // (ext4), which a scan that writes its pictures once never meets.
        fs::remove_all(pictures);
        const benchprocess::Run x = benchprocess::runprogram(scanners[k].c_str(), a, out);
        const benchprocess::Run y = benchprocess::runprogram(scanners[k].c_str(), b, out);
        if (x.status < 0 || y.status < 0 || y.status == 2) {
          std::fprintf(stderr, "spectrogram_bench: the scanner failed\n");
          return 2;
        }
        c.best[k].plain = std::min(c.best[k].plain, x.wall);
        c.best[k].with = std::min(c.best[k].with, y.wall);
      }
    }
  // (No peak memory here: a child's peak counts the pages of this program
  // it was forked from, which are larger than the scanner's own.)
  std::printf("| File | Scanner | Best of | Without | With --spectrogram | Ratio (target 1.10) | Adds |\n"
              "|---|---|---|---|---|---|---|\n");
  for (const TCost& c : costs)
    for (std::size_t k = 0; k < scanners.size(); ++k) {
      const double ratio = c.best[k].with / c.best[k].plain;
      std::printf("| %s | %s | %d | %.4f s | %.4f s | %.3f %s | %.1f ms |\n", c.name, k == 0 ? "this" : "base",
                  c.rounds, c.best[k].plain, c.best[k].with, ratio, ratio <= 1.1 ? "met" : "ABOVE TARGET",
                  1000.0 * (c.best[k].with - c.best[k].plain));
    }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  std::vector<std::string> scanners{CLIPSCOPE_SCAN_PROGRAM};
  if (argc > 2)
    scanners.push_back(argv[2]);
  const std::string out = dir + "/spectrogram_bench.out", pictures = dir + "/spectrogram_bench.pictures";
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("spectrogram_bench: load average %.2f (1 min) on %ld processors\n\n", load[0],
              static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN)));
  if (const int status = costs(dir, out, pictures, scanners); status != 0)
    return status;

  // A library of short files: the time and peak memory with pictures,
  // against the same scan without them and against a tenth of the files.
  std::printf(
      "\n| Files | Scanner | Without: time, peak KiB | With --spectrogram: time, peak KiB | Pictures written |\n"
      "|---|---|---|---|---|\n");
  for (const int count : {1000, 10000}) {
    const std::string library = makelibrary(dir, count);
    for (std::size_t k = 0; k < scanners.size(); ++k) {
      fs::remove_all(pictures);
      const char* scanner = scanners[k].c_str();
      const benchprocess::Run x = benchprocess::runprogram(scanner, {"-q", "-j", "6", "-r", library}, out);
      const benchprocess::Run y =
          benchprocess::runprogram(scanner, {"-q", "-j", "6", "-r", "--spectrogram", pictures, library}, out);
      std::size_t written = 0;
      for (const auto& e : fs::recursive_directory_iterator(pictures))
        written += e.path().extension() == ".png" ? 1 : 0;
      std::printf("| %d | %s | %.2f s, %ld | %.2f s, %ld | %zu (%zu sheets) |\n", count, k == 0 ? "this" : "base",
                  x.wall, x.maxrss, y.wall, y.maxrss, written, static_cast<std::size_t>(count / 100));
    }
  }
  fs::remove_all(pictures);
  return 0;
}
