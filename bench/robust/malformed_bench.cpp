// Each malformed file of the robustness table through every reader (check,
// counting, statistics, spectrum, the oscilloscope's first view and its
// clipping search, the scanner with spectrum and areas), timed per row
// against a budget of 100 ms.
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "cli/scanfile.h"
#include "robust/malformedwavs.h"
#include "analysis/counting/clipsearch.h"
#include "viewer/wavwindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace testsupport;

namespace {

void everyreader(const std::string& name) {
  TNoProgress none;
  const TCdWavResult check = checkcdwav(name);
  auto left = std::make_unique<THistogram>();
  auto right = std::make_unique<THistogram>();
  int32_t lo = 0, hi = 0;
  try {
    calchistogram(name, *left, *right, lo, hi, none);
    calcstatistics(*left, *right);
  } catch (const EFileError&) {
  }
  std::vector<float> mean(513), max(513);
  try {
    calcspectrum(name, mean.data(), max.data(), 1024, none);
  } catch (const EFileError&) {
  }
  if (check.check == TCdWavCheck::cdwav) {
    TWavFile file(name);
    const std::vector<int16_t> view = readviewsamples(file, 0, 513);
    viewrange(view.data(), view.size());
    clippingareapositions(file, TClippingLevels{2 + 32768, 3 + 32768}, 0);
  }
  TScanOptions options;
  options.spectrum = true;
  scanfile(name, options, none);
}

} // namespace

int main() {
  constexpr int rounds = 7;
  constexpr double budgetms = 100;
  TempDir dir;
  double worst = 0;
  std::string worstrow;
  std::printf("%-55s %10s %10s\n", "row", "median ms", "max ms");
  for (const TMalformedWav& row : malformedwavs()) {
    const std::string name = materialise(row, dir);
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      everyreader(name);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-55s %10.3f %10.3f\n", row.name.c_str(), ms[rounds / 2], ms.back());
    if (ms[rounds / 2] > worst) {
      worst = ms[rounds / 2];
      worstrow = row.name;
    }
  }
  std::printf("slowest row (median): %s, %.3f ms = %.3f of the %.0f ms budget\n", worstrow.c_str(), worst,
              worst / budgetms, budgetms);
  return 0;
}
