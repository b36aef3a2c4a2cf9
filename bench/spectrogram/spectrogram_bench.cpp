// What --spectrogram costs: the scanner with and without it on a 4-minute
// CD track and on a 74-minute CD, side by side in one run, alternating, the
// best of several runs each (target: at most 1.1 x the scan without it on
// both), with and without --origin; then a folder of 10,000 short files
// written with pictures, whose peak memory must be that of 1,000 (the
// pictures are written as the files are done, a folder's sheet when its
// last track is). The load average is printed beside the figures.
//
// Usage: spectrogram_bench [DIRECTORY]  (default: the current directory,
// where the WAV files are written once and reused).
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

struct TCost {
  const char* name;
  std::string wav;
  int rounds;
  std::vector<std::string> base;  // options of the scan without pictures
  double plain = 1e9, with = 1e9;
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

int costs(const std::string& dir, const std::string& out, const std::string& pictures) {
  const std::string track = benchmusic::makewav(dir, 4), cd = benchmusic::makewav(dir, 74);
  std::vector<TCost> costs = {{"4-minute track", track, 15, {"-q", "-j", "1"}},
                              {"74-minute CD", cd, 15, {"-q", "-j", "1"}},
                              {"4-minute track, --origin", track, 15, {"-q", "-j", "1", "--origin"}},
                              {"74-minute CD, --origin", cd, 15, {"-q", "-j", "1", "--origin"}}};
  benchprocess::warm(track);
  benchprocess::warm(cd);
  // Rounds of the files interleaved, so that a change of load on the
  // machine hits all alike.
  for (int round = 0; round < 15; ++round)
    for (TCost& c : costs) {
      if (round >= c.rounds)
        continue;
      std::vector<std::string> a = c.base, b = c.base;
      a.push_back(c.wav);
      b.insert(b.end(), {"--spectrogram", pictures, c.wav});
      const benchprocess::Run x = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, a, out);
      const benchprocess::Run y = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, b, out);
      if (x.status < 0 || y.status < 0 || y.status == 2) {
        std::fprintf(stderr, "spectrogram_bench: the scanner failed\n");
        return 2;
      }
      c.plain = std::min(c.plain, x.wall), c.with = std::min(c.with, y.wall);
    }
  // (No peak memory here: a child's peak counts the pages of this program
  // it was forked from, which are larger than the scanner's own.)
  std::printf("| File | Best of | Without | With --spectrogram | Ratio (target 1.10) | Adds |\n"
              "|---|---|---|---|---|---|\n");
  for (const TCost& c : costs) {
    const double ratio = c.with / c.plain;
    std::printf("| %s | %d | %.3f s | %.3f s | %.3f %s | %.1f ms |\n", c.name, c.rounds, c.plain, c.with, ratio,
                ratio <= 1.1 ? "met" : "ABOVE TARGET", 1000.0 * (c.with - c.plain));
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string out = dir + "/spectrogram_bench.out", pictures = dir + "/spectrogram_bench.pictures";
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("spectrogram_bench: load average %.2f (1 min) on %ld processors\n\n", load[0],
              static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN)));
  if (const int status = costs(dir, out, pictures); status != 0)
    return status;

  // A library of short files: the peak memory with pictures, against the
  // same scan without them and against a tenth of the files.
  // A peak below this program's own at the fork reads as that.
  std::printf("\n| Files | Without: time, peak KiB | With --spectrogram: time, peak KiB | Pictures written |\n"
              "|---|---|---|---|\n");
  for (const int count : {1000, 10000}) {
    const std::string library = makelibrary(dir, count);
    fs::remove_all(pictures);
    const benchprocess::Run x = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "6", "-r", library}, out);
    const benchprocess::Run y = benchprocess::runprogram(
        CLIPSCOPE_SCAN_PROGRAM, {"-q", "-j", "6", "-r", "--spectrogram", pictures, library}, out);
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(pictures))
      written += e.path().extension() == ".png" ? 1 : 0;
    std::printf("| %d | %.2f s, %ld | %.2f s, %ld | %zu (%zu sheets) |\n", count, x.wall, x.maxrss, y.wall, y.maxrss,
                written, static_cast<std::size_t>(count / 100));
  }
  fs::remove_all(pictures);
  return 0;
}
