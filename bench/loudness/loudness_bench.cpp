// How long the loudness meter takes on a 74-minute CD, next to peers
// measured in the same run on the same samples:
//   - libebur128 with integrated loudness, loudness range and true peak
//     (target: ours, on one thread as it is, at most 0.2 x its time);
//   - the minimal counting pass, one read per MiB and a histogram slot per
//     sample: the floor of a scan. Counting and the meter in one pass over
//     the file stand for a scan with loudness (target: at most 4 x the
//     counting pass alone).
// Also the meter on each kernel this processor has, and the peak memory of
// the meter for a 1-minute and a 74-minute file, each in a fresh process:
// it must not grow with the file's length.
//
// Usage: loudness_bench [DIRECTORY]  (default: the current directory, where
// the WAV files are written once and reused).
#include "analysis/loudness/loudness.h"
#include "audio/readfile.h"
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"
#include "support/process.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t dataoffset = 44;  // the generated files have the plain header

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls f(block, frames) for the data in blocks of 1 MiB.
template <typename F>
void readframes(const std::string& name, F&& f) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(name.c_str());
    std::exit(2);
  }
  std::vector<unsigned char> buf(1 << 20);
  ::lseek(fd, dataoffset, SEEK_SET);
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got <= 0)
      break;
    f(buf.data(), static_cast<std::size_t>(got) / 4);
  }
  ::close(fd);
}

struct Counts {
  std::vector<uint32_t> left = std::vector<uint32_t>(65536);
  std::vector<uint32_t> right = std::vector<uint32_t>(65536);
  void add(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t frame = le32(p + 4 * i);
      ++left[(frame & 0xFFFFu) ^ 0x8000u];
      ++right[(frame >> 16) ^ 0x8000u];
    }
  }
};

// threads: as the scanner runs the meter, the loudness and the peaks each
// on a thread of its own; without, the work of one thread alone, as
// libebur128 does it.
TLoudness ours(const std::string& name, TSimdLevel kernel, Counts* counts = nullptr, bool threads = true) {
  TLoudnessMeter meter(benchmusic::rate);
  meter.uselevel(kernel);
  meter.usethreads(threads);
  readframes(name, [&](const unsigned char* p, std::size_t n) {
    if (counts)
      counts->add(p, n);
    meter.add(p, n);
  });
  return meter.finish();
}

struct Theirs {
  double integrated = 0, range = 0, truepeak = 0;
};

Theirs theirs(const std::string& name) {
  ebur128_state* st =
      ebur128_init(2, benchmusic::rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  std::vector<short> samples;
  readframes(name, [&](const unsigned char* p, std::size_t n) {
    samples.resize(2 * n);
    std::memcpy(samples.data(), p, 4 * n);
    ebur128_add_frames_short(st, samples.data(), n);
  });
  Theirs t;
  ebur128_loudness_global(st, &t.integrated);
  ebur128_loudness_range(st, &t.range);
  for (unsigned c = 0; c < 2; ++c) {
    double tp = 0;
    ebur128_true_peak(st, c, &tp);
    t.truepeak = std::max(t.truepeak, tp);
  }
  ebur128_destroy(&st);
  return t;
}

template <typename F>
double best(int rounds, F&& f) {
  double b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    f();
    b = std::min(b, seconds(Clock::now() - t0));
  }
  return b;
}

// Peak resident memory (KiB) of the meter alone over a file, in a fresh process.
long peakmemory(const std::string& self, const std::string& name) {
  struct rusage ru {};
  const pid_t pid = testsupport::startprogram(self, {"--measure-only", name}, "", "", "");
  return pid > 0 && testsupport::waitprogram(pid, &ru) == 0 ? ru.ru_maxrss : -1;
}

// The scanner itself on the same file, with and without --loudness: the
// whole analysis (counting, runs, areas, verdict) and the figures beside it.
void scannerfigures(const std::string& dir, const std::string& cd, double ttheirs) {
  const std::string out = dir + "/loudness-bench-scan.out";
  auto scan = [&](std::vector<std::string> args) {
    args.push_back(cd);
    double t = 1e9;
    for (int i = 0; i < 3; ++i)
      t = std::min(t, benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, args, out).wall);
    return t;
  };
  const double plain = scan({"-q", "--json"});
  const double withloudness = scan({"-q", "--json", "--loudness"});
  std::printf("  clipscope-scan           %8.3f s\n", plain);
  std::printf("  clipscope-scan --loudness %7.3f s   / libebur128 = %.3f (target <= 0.2),"
              " / without = %.2f (target <= 4)\n",
              withloudness, withloudness / ttheirs, withloudness / plain);
}

// The worst case for the meter: a loud master, every chunk near full
// scale, so no chunk can be left out of the oversampling. Five minutes of
// the same material four times louder, clipped, in memory, scaled to 74.
void loudmaster(const std::string& cd) {
  std::vector<unsigned char> loud;
  readframes(cd, [&](const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < 2 * n && loud.size() < 4ull * 5 * 60 * benchmusic::rate; ++i) {
      const int32_t v = std::clamp(4 * static_cast<int32_t>(les16(p + 2 * i)), -32768, 32767);
      loud.push_back(static_cast<unsigned char>(v & 0xFF));
      loud.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
  });
  const std::size_t frames = loud.size() / 4;
  auto feed = [&](auto&& f) {
    for (std::size_t done = 0; done < frames; done += 1 << 18)
      f(loud.data() + 4 * done, std::min<std::size_t>(1 << 18, frames - done));
  };
  const double scale = 74.0 / 5;
  auto meterwith = [&](bool threads) {
    return scale * best(2, [&] {
      TLoudnessMeter meter(benchmusic::rate);
      meter.usethreads(threads);
      feed([&](const unsigned char* p, std::size_t n) { meter.add(p, n); });
      meter.finish();
    });
  };
  const double tmeter = meterwith(false), tmeterthreads = meterwith(true);
  const double tcounts = scale * best(2, [&] {
    Counts c;
    feed([&](const unsigned char* p, std::size_t n) { c.add(p, n); });
  });
  std::printf("  loud master (74 minutes estimated from 5 in memory): meter %.3f s on 1 thread, %.3f s on"
              " its threads, counting %.3f s, counting + meter (1 thread) / counting = %.2f\n",
              tmeter, tmeterthreads, tcounts, (tmeter + tcounts) / tcounts);
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure-only") {
    ours(argv[2], supportedlevels().back());
    return 0;
  }
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string cd = benchmusic::makewav(dir, 74);
  const std::string short1 = benchmusic::makewav(dir, 1);
  const TSimdLevel fastest = supportedlevels().back();

  // Warm the page cache so that every contender reads from memory.
  Counts warm;
  readframes(cd, [&](const unsigned char* p, std::size_t n) { warm.add(p, n); });

  TLoudness result;
  const double tours = best(3, [&] { result = ours(cd, fastest, nullptr, false); });
  const double tthreads = best(3, [&] { ours(cd, fastest); });
  Theirs reference;
  const double ttheirs = best(1, [&] { reference = theirs(cd); });
  const double tcount = best(3, [&] {
    Counts c;
    readframes(cd, [&](const unsigned char* p, std::size_t n) { c.add(p, n); });
  });
  const double tboth = best(3, [&] {
    Counts c;
    ours(cd, fastest, &c);
  });

  std::printf("74-minute CD, %s kernel\n", levelname(fastest));
  std::printf("  ours:       integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP, %lld overs\n",
              result.integratedlufs.value_or(NAN), result.loudnessrangelu, result.truepeakdbtp,
              static_cast<long long>(result.truepeakovers));
  std::printf("  libebur128: integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP\n", reference.integrated,
              reference.range, 20 * std::log10(reference.truepeak));
  std::printf("  meter, 1 thread  %8.3f s\n", tours);
  std::printf("  meter, threads   %8.3f s\n", tthreads);
  std::printf("  libebur128       %8.3f s   ours / libebur128 = %.3f (target <= 0.2)\n", ttheirs,
              tours / ttheirs);
  std::printf("  counting pass    %8.3f s\n", tcount);
  std::printf("  counting + meter %8.3f s   / counting pass = %.2f (target <= 4)\n", tboth, tboth / tcount);
  for (TSimdLevel k : supportedlevels())
    std::printf("  meter on %-7s  %8.3f s (1 thread)\n", levelname(k), best(1, [&] { ours(cd, k, nullptr, false); }));

  scannerfigures(dir, cd, ttheirs);
  loudmaster(cd);

  const long mem1 = peakmemory(argv[0], short1);
  const long mem74 = peakmemory(argv[0], cd);
  std::printf("  peak RSS of the meter: %ld KiB for 1 minute, %ld KiB for 74 minutes\n", mem1, mem74);
  const bool ok = tours <= 0.2 * ttheirs && tboth <= 4 * tcount && mem74 <= mem1 + 1024;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
