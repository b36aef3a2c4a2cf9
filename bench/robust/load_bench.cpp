// Memory under load: the window program opens 50 files in a row (histogram,
// spectrum page, oscilloscope paint and search for each), and clipscope-scan
// analyses 200 files. Resident sizes are read after every file; "flat" means
// the size after the last file is that after the first few, give or take
// what the allocator keeps.
// Usage: load_bench path/to/clipscope-scan
#include "app/application.h"
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "base/numbers.h"
#include "support/process.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavvieuw.h"

#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

// A field of /proc/self/status in KiB: VmRSS now, VmHWM the peak so far.
long statuskib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

// Seconds of music-like stereo with a few clipped stretches; `seed` varies it.
std::string recording(int seconds, uint32_t seed) {
  std::vector<std::pair<int16_t, int16_t>> frames(static_cast<std::size_t>(seconds) * 44100);
  uint32_t state = seed;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 44100.0;
    double v = 20000.0 * std::sin(2 * pi * (220.0 + seed % 200) * t) + static_cast<double>(state >> 20) - 2048.0;
    if ((i / 22050) % 7 == 3)
      v *= 1.8;  // too loud: clipped at full scale below
    const auto s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    frames[i] = {s, static_cast<int16_t>(-s / 2)};
  }
  return cdWavFrames(frames);
}

void windowload(const TempDir& dir) {
  constexpr int files = 50;
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    names.push_back(dir.file("open" + std::to_string(i) + ".wav"));
    writeFile(names.back(), recording(5, static_cast<uint32_t>(i + 1)));
  }
  ScriptedDialogs dialogs;
  TForms forms{QString::fromStdString(names[0])};
  TForm1& form = *forms.form1;
  form.show();
  QCoreApplication::processEvents();
  // Works the oscilloscope while it is shown modally, then closes it.
  int viewed = 0, spectra = 0;
  QTimer viewer;
  viewer.setInterval(5);
  QObject::connect(&viewer, &QTimer::timeout, [&] {
    if (forms.wavvieuwer->isVisible()) {
      ++viewed;
      forms.wavvieuwer->Button3Click();
      forms.wavvieuwer->repaint();
      forms.wavvieuwer->Button1Click();
      forms.wavvieuwer->repaint();
      forms.wavvieuwer->close();
    }
  });
  viewer.start();

  std::printf("window: 50 files of 5 s opened in a row (histogram, spectrum, oscilloscope)\n");
  std::printf("  %-6s %12s\n", "file", "VmRSS KiB");
  long first = 0, tenth = 0;
  for (int i = 0; i < files; ++i) {
    form.Openthefile(QString::fromStdString(names[i]));
    form.PageControl1->setCurrentWidget(form.Spectrum1);
    spectra += form.spectrumready ? 1 : 0;
    form.PageControl1->setCurrentWidget(form.Histogram1);
    form.seeclipping1Click();
    QCoreApplication::processEvents();
    const long rss = statuskib("VmRSS:");
    if (i == 0)
      first = rss;
    if (i == 9)
      tenth = rss;
    if (i == 0 || i == 9 || i == 24 || i == files - 1)
      std::printf("  %-6d %12ld\n", i + 1, rss);
  }
  const long last = statuskib("VmRSS:");
  std::printf("  peak VmHWM %ld KiB; after file 50 vs file 10: %+ld KiB (%.3f), vs file 1: %+ld KiB\n",
              statuskib("VmHWM:"), last - tenth, static_cast<double>(last) / static_cast<double>(tenth),
              last - first);
  std::printf("  spectra computed %d, oscilloscope opened %d times\n", spectra, viewed);
  if (dialogs.log.size() > 0)
    std::printf("  unexpected dialogs: %s\n", dialogs.log.join(" | ").toStdString().c_str());
}

// Peak resident size of one clipscope-scan run over `names`, in KiB.
long scanpeak(const std::string& scan, const std::vector<std::string>& extra, const std::vector<std::string>& names,
              double& seconds) {
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  std::fflush(stdout);  // the child would write what is still buffered
  rusage usage{};
  const pid_t pid = startprogram(scan, args, "", "/dev/null", "");
  if (pid > 0)
    waitprogram(pid, &usage);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
  return usage.ru_maxrss;
}

bool hasjobs(const std::string& scan) {
  const std::string help = runcommand(shellquote(scan) + " --help 2>/dev/null").out;
  // An option of its own, not the "-j" inside "--json".
  return help.find(" -j") != std::string::npos;
}

void scanload(const TempDir& dir, const std::string& scan) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back(dir.file("scan" + std::to_string(i) + ".wav"));
    writeFile(names.back(), recording(2, static_cast<uint32_t>(1000 + i)));
  }
  const bool jobs = hasjobs(scan);
  const std::vector<std::string> extra = jobs ? std::vector<std::string>{"-j", "2"} : std::vector<std::string>{};
  std::printf("clipscope-scan%s over files of 2 s (areas of clipping included)\n",
              jobs ? " -j 2" : " (one file at a time: this build has no -j)");
  std::printf("  %-6s %14s %10s\n", "files", "peak RSS KiB", "seconds");
  long peak20 = 0, peak200 = 0;
  for (std::size_t n : {20u, 200u}) {
    double seconds = 0;
    const long peak = scanpeak(scan, extra, std::vector<std::string>(names.begin(), names.begin() + n), seconds);
    std::printf("  %-6zu %14ld %10.2f\n", n, peak, seconds);
    (n == 20 ? peak20 : peak200) = peak;
  }
  std::printf("  peak over 200 files vs 20 files: %+ld KiB (%.3f)\n", peak200 - peak20,
              static_cast<double>(peak200) / static_cast<double>(peak20));
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: load_bench path/to/clipscope-scan\n");
    return 2;
  }
  const std::string scan = argv[1];
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  TempDir dir;
  windowload(dir);
  scanload(dir, scan);
  return 0;
}
