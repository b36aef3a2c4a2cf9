// Where the time of a 4-minute track's picture goes, in the scanner's own
// process: the analysis with and without the spectrogram stage, then each
// step after the pass (the picture, its PNG, the sheet's picture, the
// sheet), the best of several runs each. What is left after the pass is
// what the scan waits for; the pass's own cost is the first difference.
//
// Usage: spectrogramphases_bench [DIRECTORY]  (default: the current
// directory, where the WAV file is written once and reused).
#include "bench/support/benchmusic.h"
#include "cli/scanfile.h"
#include "cli/spectrogramfiles.h"
#include "progress/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

double bestof(int rounds, const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return 1000 * best;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string track = benchmusic::makewav(dir, 4);
  const std::string pictures = dir + "/spectrogramphases.pictures";
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("spectrogramphases_bench: load average %.2f (1 min), best of 15, ms\n\n", load[0]);
  constexpr int rounds = 15;
  TNoProgress progress;
  TScanOptions plain, with;
  with.spectrogram = true;
  TScanResult r;
  const double a = bestof(rounds, [&] { r = scanfile(track, plain, progress); });
  const double b = bestof(rounds, [&] { r = scanfile(track, with, progress); });
  std::filesystem::create_directories(pictures);
  std::optional<TPicture> picture;
  std::string packed;
  // Each picture under a name of its own: a file renamed over one written
  // a moment ago waits for that one to be written out (ext4), which a scan
  // that writes its pictures once never meets.
  int round = 0;
  const auto fresh = [&] { return "track" + std::to_string(++round) + ".wav"; };
  const double draw = bestof(rounds, [&] { picture = spectrogrampicture(r); });
  const double png = bestof(rounds, [&] { writepng(spectrogrampath(pictures, fresh()), *picture); });
  const double sheetdraw = bestof(rounds, [&] { packed = packpicture(sheetpicture(r)); });
  const double sheet = bestof(rounds, [&] {
    const std::string track = "album" + std::to_string(++round) + "/track.wav";
    TSpectrogramWriter w(pictures, {track});
    w.add(0, track, {"", packed});
  });
  std::printf("| Step | ms |\n|---|---|\n");
  std::printf("| scan without the stage | %.2f |\n| scan with the stage | %.2f |\n", a, b);
  std::printf("| the pass's extra | %.2f |\n| the picture drawn | %.2f |\n| its PNG written | %.2f |\n", b - a, draw, png);
  std::printf("| the sheet's picture drawn and packed | %.2f |\n| the sheet drawn and written | %.2f |\n", sheetdraw, sheet);
  std::printf("| after the pass, in all | %.2f |\n", draw + png + sheetdraw + sheet);
  std::filesystem::remove_all(pictures);
  return 0;
}
