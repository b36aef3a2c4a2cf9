// The clipping search through a whole CD (74 minutes) that finds nothing,
// against the plain sequential read of the same data chunk in 1 MiB blocks.
// The file is written to a private temporary folder, the same bytes every
// run, and removed afterwards. Both runs read from the page cache after a
// warm-up pass, so the ratio shows what the search adds to reading.
//
// usage: viewer_search_bench [minutes]   (default 74)
#include "audio/readfile.h"
#include "audio/tempwav.h"
#include "audio/wavheader.h"
#include "analysis/counting/clipsearch.h"
#include "base/numbers.h"
#include "support/wavbuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

constexpr uint32_t rate = 44100;

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Two tones and noise within ±20000, and once a second a lone value of
// 31000: it is a clipping value, but its area never holds more than one.
void writefile(const std::string& name, uint32_t frames) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (!out) {
    std::perror(name.c_str());
    std::exit(1);
  }
  const std::string header = testsupport::cdWavHeader(4 * frames, rate);
  std::fwrite(header.data(), 1, header.size(), out);

  std::vector<int16_t> table(4096);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<int16_t>(std::lrint(9000.0 * std::sin(2.0 * pi * static_cast<double>(i) / 4096.0)));
  uint32_t lcg = 12345, phase1 = 0, phase2 = 0;
  std::vector<unsigned char> block(1 << 20);
  std::size_t used = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    lcg = lcg * 1664525u + 1013904223u;
    phase1 += 41000;  // about 440 Hz in a 2^32 turn
    phase2 += 6700000;
    const int noise = static_cast<int>(lcg >> 20) - 2048;
    int left = table[phase1 >> 20] + table[phase2 >> 20] + noise;
    const int right = table[(phase1 + 0x40000000u) >> 20] - table[phase2 >> 20] + noise / 2;
    if (f % rate == rate / 2)
      left = 31000;
    put16(block.data() + used, static_cast<uint16_t>(left));
    put16(block.data() + used + 2, static_cast<uint16_t>(right));
    used += 4;
    if (used == block.size() || f + 1 == frames) {
      std::fwrite(block.data(), 1, used, out);
      used = 0;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(name.c_str());
    std::exit(1);
  }
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double plainread(const TReadFile& file, const TWavFormat& format) {
  std::vector<unsigned char> buf(1 << 20);
  unsigned sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t at = 0; at < format.datasize;) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(1 << 20, format.datasize - at));
    const std::size_t got = file.readAt(format.dataoffset + at, buf.data(), want);
    if (got == 0)
      break;
    sink += buf[got - 1];
    at += static_cast<int64_t>(got);
  }
  const double s = seconds(std::chrono::steady_clock::now() - t0);
  if (sink == 0xFFFFFFFF)
    std::puts("");
  return s;
}

double search(const std::string& name, int64_t framecount) {
  const auto t0 = std::chrono::steady_clock::now();
  TWavFile data(name);
  const TSearchResult r =
      searchclipping(data, TClippingLevels{-30000 + 32768, 30000 + 32768}, 5, 512);
  const double s = seconds(std::chrono::steady_clock::now() - t0);
  if (r.found || r.position < framecount) {
    std::fprintf(stderr, "the search stopped at frame %lld\n", static_cast<long long>(r.position));
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 74.0;
  const auto frames = static_cast<uint32_t>(minutes * 60.0 * rate);
  TPrivateTempDir dir;
  dir.create();
  const std::string name = dir.newwavname();
  std::printf("writing %.0f minutes (%u frames, %.0f MB) to %s\n", minutes, frames, 4.0 * frames / 1e6,
              name.c_str());
  writefile(name, frames);

  TWavFormat format;
  if (!readwavheader(name, format)) {
    std::fprintf(stderr, "the written file does not read back\n");
    return 1;
  }
  TReadFile file(name);
  plainread(file, format);  // warm-up: the page cache holds the file from here on

  // Each round reads, then searches, back to back; the median of the
  // rounds' ratios stands up best to other work on the machine.
  std::vector<double> reads, searches, ratios;
  for (int round = 0; round < 9; ++round) {
    reads.push_back(plainread(file, format));
    searches.push_back(search(name, frames));
    ratios.push_back(searches.back() / reads.back());
  }
  const double r = *std::min_element(reads.begin(), reads.end());
  const double s = *std::min_element(searches.begin(), searches.end());
  std::printf("sequential read, 1 MiB blocks: best %.3f s, median %.3f s (%.0f MB/s)\n", r, median(reads),
              4.0 * frames / 1e6 / r);
  std::printf("clipping search, nothing found: best %.3f s, median %.3f s\n", s, median(searches));
  std::printf("ratio search / read: median of rounds %.2f, best to best %.2f; target <= 1.5\n", median(ratios),
              s / r);
  dir.remove();
  return 0;
}
