// The scanner against its floors, every pair measured side by side in one
// run, the forms taken in turn in each round and the best of the rounds
// kept, so that a moment of other load does not decide:
//   1. a default scan of a 74-minute CD WAV against a bare pass that reads
//      the data 1 MiB at a time and counts every sample into its slot
//      (target <= 1.2);
//   2. --loudness on a loud master (the same music +10 dB through a peak
//      limiter at -0.45 dBFS, every chunk near full scale) against the
//      plain scan of that file (target <= 3);
//   3. a hard-clipped 74-minute FLAC against `ffmpeg -f null` on it, the
//      decoding alone (target <= 1.6, peak resident size < 64 MiB);
//   4. four 74-minute files with -j 2 against -j 1 (target <= 0.55), with
//      how free the second processor was.
// Each scanner output is kept in the folder (floors-*.json) and its FNV-1a
// hash printed, so that two builds can be shown to print the same bytes.
//
// Usage: floors_bench [DIRECTORY [ROUNDS]]  (default: the current directory,
// where the files are written once and reused; 3 rounds).
#include "audio/decompress.h"
#include "audio/readfile.h"
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t dataoffset = 44;  // the generated files have the plain header

// The floor of any scan: the data read 1 MiB at a time, each sample counted
// in its channel's slot. Returns seconds; `sink` keeps the counts alive.
double readandcount(const std::string& name, uint64_t& sink) {
  const auto t0 = Clock::now();
  std::vector<uint32_t> left(65536), right(65536);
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
    const unsigned char* p = buf.data();
    for (std::size_t i = 0; i + 4 <= static_cast<std::size_t>(got); i += 4) {
      const uint32_t frame = le32(p + i);
      ++left[frame & 0xFFFFu];
      ++right[frame >> 16];
    }
  }
  ::close(fd);
  sink += left[0x8000] + right[0x8000];
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The music +10 dB into a peak limiter whose ceiling is -0.45 dBFS: the
// gain drops at once to what keeps the louder channel under the ceiling and
// recovers by 1 dB every 50 ms, so the file is loud throughout and never
// clipped. Double arithmetic only, the same bytes on every run.
std::string makeloudmaster(const std::string& dir, const std::string& source) {
  const std::string name = dir + "/bench-loud74min-v1.wav";
  std::error_code ec;
  if (fs::file_size(name, ec) == fs::file_size(source))
    return name;
  std::printf("writing %s ...\n", name.c_str());
  std::fflush(stdout);
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(name + ".part", std::ios::binary);
  std::vector<char> header(dataoffset);
  in.read(header.data(), dataoffset);
  out.write(header.data(), dataoffset);
  const double boost = std::pow(10.0, 10.0 / 20);
  const double ceiling = 32767.0 * std::pow(10.0, -0.45 / 20);
  const double recovery = std::pow(10.0, 1.0 / 20 / (0.05 * benchmusic::rate));  // per frame
  double gain = 1.0;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const std::size_t n = static_cast<std::size_t>(in.gcount()) / 4;
    auto* p = reinterpret_cast<unsigned char*>(block.data());
    for (std::size_t i = 0; i < n; ++i) {
      const double l = les16(p + 4 * i) * boost;
      const double r = les16(p + 4 * i + 2) * boost;
      gain = std::min(1.0, gain * recovery);
      const double peak = std::max(std::fabs(l), std::fabs(r)) * gain;
      if (peak > ceiling)
        gain = ceiling / std::max(std::fabs(l), std::fabs(r));
      benchmusic::put16(p + 4 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(l * gain))));
      benchmusic::put16(p + 4 * i + 2, static_cast<uint16_t>(static_cast<int16_t>(std::lround(r * gain))));
    }
    out.write(block.data(), static_cast<std::streamsize>(4 * n));
  }
  out.close();
  fs::rename(name + ".part", name);
  return name;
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

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

// One measured form: the best wall time, the largest peak memory, the last
// output.
struct Form {
  double best = 1e30;
  long maxrss = 0;
  std::string output;
  int status = 0;
  void add(const benchprocess::Run& r) {
    best = std::min(best, r.wall);
    maxrss = std::max(maxrss, r.maxrss);
    output = r.output;
    status = r.status;
  }
};

Form& run(Form& form, const char* program, const std::vector<std::string>& args, const std::string& out) {
  const benchprocess::Run r = benchprocess::runprogram(program, args, out);
  if (r.status < 0 || r.status > 1) {
    std::fprintf(stderr, "%s failed (status %d)\n", program, r.status);
    std::exit(2);
  }
  form.add(r);
  return form;
}

void ratio(const char* what, double ours, double floor, double target) {
  std::printf("  %-46s %7.3f s / %7.3f s = %.3f  target <= %.2f  %s\n", what, ours, floor, ours / floor, target,
              ours / floor <= target ? "ok" : "ABOVE");
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<std::string> cds;
  for (uint32_t seed : {benchmusic::firstseed, 7u, 8u, 9u})
    cds.push_back(benchmusic::makewav(dir, 74, seed));
  const std::string& cd = cds[0];
  const std::string loud = makeloudmaster(dir, cd);
  const std::string flac = dir + "/bench-music74min-v1.flac";
  make("ffmpeg -nostdin -v error -i '" + cd + "' '" + flac + "'", flac);
  const std::string ffmpeg = findffmpeg();
  const std::string out = dir + "/floors-bench.out";
  for (const std::string& f : cds)
    benchprocess::warm(f);
  benchprocess::warm(loud);
  benchprocess::warm(flac);

  const char* scanner = CLIPSCOPE_SCAN_PROGRAM;
  std::vector<std::string> four = {"-q", "--json", "-j", "1"};
  four.insert(four.end(), cds.begin(), cds.end());
  std::vector<std::string> fourj2 = four;
  fourj2[3] = "2";
  double count = 1e30;
  uint64_t sink = 0;
  Form scan, loudplain, loudmeter, decode, flacscan, jone, jtwo;
  for (int r = 0; r < rounds; ++r) {
    count = std::min(count, readandcount(cd, sink));
    run(scan, scanner, {"-q", "--json", cd}, out);
    run(loudplain, scanner, {"-q", "--json", loud}, out);
    run(loudmeter, scanner, {"-q", "--json", "--loudness", loud}, out);
    run(decode, ffmpeg.c_str(), {"-nostdin", "-v", "error", "-i", flac, "-f", "null", "-"}, out);
    run(flacscan, scanner, {"-q", "--json", flac}, out);
    run(jone, scanner, four, out);
    run(jtwo, scanner, fourj2, out);
  }
  const double load = benchprocess::freeprocessors();

  std::printf("\nbest of %d rounds, %ld processors online (checksum %llu)\n", rounds, sysconf(_SC_NPROCESSORS_ONLN),
              static_cast<unsigned long long>(sink % 1000));
  ratio("1. default scan / 1 MiB read-and-count", scan.best, count, 1.2);
  ratio("2. --loudness / plain scan, loud master", loudmeter.best, loudplain.best, 3.0);
  ratio("3. hard-clipped FLAC / ffmpeg decoding alone", flacscan.best, decode.best, 1.6);
  std::printf("     peak resident size of that scan: %.1f MiB  target < 64  %s\n", flacscan.maxrss / 1024.0,
              flacscan.maxrss < 64 * 1024 ? "ok" : "ABOVE");
  ratio("4. -j 2 / -j 1, four 74-minute files", jtwo.best, jone.best, 0.55);
  std::printf("     two threads of plain computing / one: %.2f (1.0: both processors free)%s\n", load,
              load > 1.2 ? "  OTHER LOAD ON THE MACHINE: ratio 4 says little" : "");
  if (jone.output != jtwo.output)
    std::printf("WARNING: -j 2 printed something else than -j 1\n");

  struct Kept {
    const char* name;
    const Form& form;
  };
  std::printf("\nscanner output (kept as %s/floors-NAME.json)\n", dir.c_str());
  for (const Kept& k : {Kept{"wav", scan}, Kept{"loud", loudplain}, Kept{"loud-loudness", loudmeter},
                        Kept{"flac", flacscan}, Kept{"four", jone}}) {
    std::ofstream(dir + "/floors-" + k.name + ".json", std::ios::binary) << k.form.output;
    std::printf("  %-14s %016llx  %zu bytes, status %d\n", k.name, static_cast<unsigned long long>(fnv1a(k.form.output)),
                k.form.output.size(), k.form.status);
  }
  std::remove(out.c_str());
  return 0;
}
