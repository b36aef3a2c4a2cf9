// How long the histogram and the statistics of a 74-minute CD take, next to
// two peers measured in the same run:
//   - a minimal single-threaded pass that reads the data in 1 MiB blocks and
//     counts 65536 slots per channel (the floor for one pass over the file);
//   - `sox FILE -n stats`, a widely used tool computing similar figures.
// Targets: at most 1.3 x the minimal pass, at most 0.1 x sox. Also the peak
// memory of the analysis for a 1-minute and a 74-minute file, each in a
// fresh process: it must not grow with the file's length.
//
// Usage: histogram_bench [DIRECTORY]  (default: the current directory, where
// the two WAV files are written once and reused).
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "bench/support/benchmusic.h"
#include "support/process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using benchmusic::makewav;
using benchmusic::rate;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The peer: one read per MiB, two increments per frame, nothing else.
struct MinimalCounts {
  std::vector<uint32_t> left = std::vector<uint32_t>(65536);
  std::vector<uint32_t> right = std::vector<uint32_t>(65536);
};

MinimalCounts minimalpass(const std::string& name, int64_t dataoffset, int64_t datasize) {
  MinimalCounts c;
  const int fd = ::open(name.c_str(), O_RDONLY);
  std::vector<unsigned char> buf(1 << 20);
  int64_t left = datasize;
  ::lseek(fd, dataoffset, SEEK_SET);
  while (left > 0) {
    const ssize_t got = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<int64_t>(left, buf.size())));
    if (got <= 0)
      break;
    const unsigned char* p = buf.data();
    for (ssize_t i = 0; i + 4 <= got; i += 4) {
      const uint32_t frame = le32(p + i);  // the same decoding as ours: one load a frame
      ++c.left[(frame & 0xFFFFu) ^ 0x8000u];
      ++c.right[(frame >> 16) ^ 0x8000u];
    }
    left -= got;
  }
  ::close(fd);
  return c;
}

// Reads the clock on every report, as the progress dialog's throttle does.
class ClockProgress : public TProgress {
public:
  void start(const std::string&) override {}
  void nulstelling() override {}
  void updateinfovalue(float) override { last = Clock::now(); }
  bool breakrequested() const override { return false; }
  void finish() override {}
  Clock::time_point last;
};

struct Ours {
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
  THistogramStatistics statistics;
  int32_t clippingmin = 0, clippingmax = 0;
};

Ours analyse(const std::string& name) {
  Ours o;
  ClockProgress progress;
  calchistogram(name, *o.left, *o.right, o.clippingmin, o.clippingmax, progress);
  o.statistics = calcstatistics(*o.left, *o.right);
  return o;
}

// Peak resident memory (KiB) of the analysis alone, in a fresh process.
long peakmemory(const std::string& self, const std::string& name) {
  struct rusage ru {};
  const pid_t pid = testsupport::startprogram(self, {"--analyse-only", name}, "", "", "");
  return pid > 0 && testsupport::waitprogram(pid, &ru) == 0 ? ru.ru_maxrss : -1;
}

struct Timing {
  double wall = 1e9;  // seconds
  double cpu = 1e9;   // user + system seconds
  void keepbest(const Timing& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

double processcpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
Timing timed(F&& f) {
  const double c0 = processcpu();
  const auto t0 = Clock::now();
  f();
  return {seconds(Clock::now() - t0), processcpu() - c0};
}

// sox as a child process, its output thrown away; CPU time from wait4.
Timing timedsox(const std::string& name, bool& failed) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("sox", "sox", name.c_str(), "-n", "stats", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double wall = seconds(Clock::now() - t0);
  failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  return {wall, cpu};
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--analyse-only") == 0) {
    analyse(argv[2]);
    return 0;
  }
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string cd = makewav(dir, 74);
  const std::string shortwav = makewav(dir, 1);

  TWavFormat format;
  if (!readwavheader(cd, format)) {
    std::fprintf(stderr, "%s: not a WAV file\n", cd.c_str());
    return 2;
  }
  std::printf("file: %s, %lld frames (%.1f minutes)\n", cd.c_str(), static_cast<long long>(framesindata(format)),
              framesindata(format) / (60.0 * rate));

  // One untimed pass brings the file into the page cache; then the three
  // run in turn, five rounds, best of each.
  minimalpass(cd, format.dataoffset, format.datasize);
  const bool havesox = std::system("command -v sox >/dev/null 2>&1") == 0;
  Timing minimal, ours, sox;
  bool same = true;
  bool soxfailed = false;
  for (int round = 0; round < 5; ++round) {
    MinimalCounts m;
    minimal.keepbest(timed([&] { m = minimalpass(cd, format.dataoffset, format.datasize); }));
    Ours o;
    ours.keepbest(timed([&] { o = analyse(cd); }));
    for (int i = 0; i < 65536; ++i)
      same = same && m.left[i] == static_cast<uint32_t>((*o.left)[i]) &&
             m.right[i] == static_cast<uint32_t>((*o.right)[i]);
    if (havesox && round < 3)
      sox.keepbest(timedsox(cd, soxfailed));
  }
  const Ours result = analyse(cd);
  std::printf("figures: max %d, min %d, mean %g, rms %g, clipping %d / %d\n",
              result.statistics.highestslot - 32768, result.statistics.lowestslot - 32768,
              result.statistics.mediumvalue, result.statistics.rmsvalue, result.clippingmin - 32768,
              result.clippingmax - 32768);
  if (!same)
    std::printf("WARNING: the counts differ from the minimal pass\n");

  std::printf("\n%-30s %10s %10s\n", "best of rounds", "wall s", "cpu s");
  std::printf("%-30s %10.3f %10.3f\n", "minimal 1 MiB counting pass", minimal.wall, minimal.cpu);
  std::printf("%-30s %10.3f %10.3f\n", "histogram + statistics", ours.wall, ours.cpu);
  if (havesox)
    std::printf("%-30s %10.3f %10.3f%s\n", "sox FILE -n stats", sox.wall, sox.cpu, soxfailed ? "  (failed)" : "");
  std::printf("\nratios (wall; cpu, which other load on the machine disturbs less)\n");
  auto ratio = [](const char* what, double wall, double cpu, double target) {
    std::printf("  %-28s %6.3f; %6.3f   target <= %.1f  %s\n", what, wall, cpu, target,
                wall <= target || cpu <= target ? "ok" : "ABOVE TARGET");
  };
  ratio("histogram / minimal pass", ours.wall / minimal.wall, ours.cpu / minimal.cpu, 1.3);
  if (havesox)
    ratio("histogram / sox", ours.wall / sox.wall, ours.cpu / sox.cpu, 0.1);
  else
    std::printf("  sox not installed: no comparison\n");

  const long shortrss = peakmemory(self, shortwav);
  const long longrss = peakmemory(self, cd);
  std::printf("peak memory (max RSS): 1 minute %ld KiB, 74 minutes %ld KiB  %s\n", shortrss, longrss,
              longrss >= 0 && longrss - shortrss < 1024 ? "flat" : "GROWS WITH THE FILE");
  return 0;
}
