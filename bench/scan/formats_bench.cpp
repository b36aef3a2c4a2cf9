// clipscope-scan on a 74-minute CD-format FLAC, decoded in this process,
// against `ffmpeg -v error -i FILE -f null -` (decoding alone) on the same
// file in the same run: without clipping (target: at most 1.2 x ffmpeg), and
// hard-clipped, where the runs and the areas need one more pass (target: at
// most 2.2 x). Then the scanner's peak resident memory for each, and for 20
// such files with -j 2 (target: below 64 MiB).
//
// Usage: formats_bench [DIRECTORY]  (default: the current directory, where
// the files are written once and reused; ffmpeg and sox make them).
#include "bench/support/benchmusic.h"
#include "audio/decompress.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double best(int rounds, const char* program, const std::vector<std::string>& args, const std::string& out,
            long* maxrss = nullptr) {
  double t = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const benchprocess::Run r = benchprocess::runprogram(program, args, out);
    if (r.status < 0 || (r.status != 0 && r.status != 1)) {
      std::fprintf(stderr, "%s failed (status %d)\n", program, r.status);
      std::exit(2);
    }
    t = std::min(t, r.wall);
    if (maxrss)
      *maxrss = std::max(*maxrss, r.maxrss);
  }
  return t;
}

void make(const std::string& command, const std::string& result) {
  if (fs::exists(result))
    return;
  std::printf("making %s ...\n", result.c_str());
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(2);
  }
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string clippedwav = benchmusic::makewav(dir, 74);
  const std::string clipped = dir + "/bench-music74min-v1.flac";
  const std::string clean = dir + "/bench-noise74min-v1.flac";
  make("ffmpeg -nostdin -v error -i '" + clippedwav + "' '" + clipped + "'", clipped);
  // Pink noise far below full scale: no clipping level, one pass.
  make("sox -n -r 44100 -c 2 -b 16 '" + clean + "' synth 74:00 pinknoise vol 0.25", clean);
  const std::string out = dir + "/formats-bench.out";
  const std::string ffmpeg = findffmpeg();

  std::printf("74-minute FLAC, decoding in the scanner against ffmpeg decoding alone (best of 3)\n");
  for (const auto& [what, file, target] : {std::tuple<const char*, std::string, double>{"without clipping", clean, 1.2},
                                          {"hard-clipped", clipped, 2.2}}) {
    benchprocess::warm(file);
    const double tffmpeg = best(3, ffmpeg.c_str(), {"-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, out);
    long rss = 0;
    const double tscan = best(3, CLIPSCOPE_SCAN_PROGRAM, {"-q", "--json", file}, out, &rss);
    std::printf("  %-17s ffmpeg %6.2f s  clipscope-scan %6.2f s  ratio %.2f (target <= %.1f)  peak RSS %.1f MiB\n",
                what, tffmpeg, tscan, tscan / tffmpeg, target, rss / 1024.0);
  }

  // Twenty files (links to the clipped one, each analysed anew), two at once.
  const std::string folder = dir + "/formats-bench-20";
  fs::create_directories(folder);
  for (int i = 0; i < 20; ++i) {
    const std::string link = folder + "/" + std::to_string(100 + i) + ".flac";
    if (!fs::exists(link))
      fs::create_symlink(fs::absolute(clipped), link);
  }
  long rss = 0;
  const double t20 = best(1, CLIPSCOPE_SCAN_PROGRAM, {"-q", "--json", "-j", "2", folder}, out, &rss);
  std::printf("  20 clipped files with -j 2: %.1f s, peak RSS %.1f MiB (target < 64)\n", t20, rss / 1024.0);
  return 0;
}
