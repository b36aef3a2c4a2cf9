// The clipping of the accuracy corpus, done here so that the clipped
// positions are known exactly. Reads and writes 16-bit stereo WAV files.
//
//   accuracy_make seq OUT SECONDS BPM PEAK_DB SAMPLE:PATTERN ...
//       a groove: each sample (a 16-bit stereo WAV) struck at the steps of
//       its pattern of 16 sixteenths ('x' a hit, '.' none), always at the
//       same velocity, repeated bar after bar; the mix scaled to PEAK_DB
//       and rounded without dither, so that every hit is the same numbers
//   accuracy_make hard IN OUT MASK CEILING_DB DRIVE_DB MODE
//       hard clipping: IN scaled so that its peak lies DRIVE_DB over the
//       ceiling, then every sample beyond the ceiling set to it. MODE sym
//       (both signs at the ceiling), asym (the negative one 2 dB lower),
//       one (the left channel only: the right one scaled to peak 1 dB
//       under the ceiling). MASK gets a bit per sample, interleaved, least
//       significant first: 1 where the sample was set to the ceiling or
//       lay exactly at it. Prints the count of clipped samples.
//   accuracy_make soft IN OUT TYPE CUT_DB
//       a memoryless soft clipper of slope 1 at 0 (tanh, atan, cubic, sin,
//       alg) driven so that the peak comes out CUT_DB lower than a linear
//       gain would bring it, then scaled to peak -0.3 dBFS with triangular
//       dither (a fixed seed).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TWav {
  std::vector<double> x;  // interleaved, full scale 32768
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TWav readwav(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  TWav w;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = le32(b + at + 4);
    if (std::memcmp(b + at, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      w.x.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        w.x[i] = static_cast<int16_t>(b[at + 8 + 2 * i] | b[at + 9 + 2 * i] << 8);
      return w;
    }
    at += 8 + size + (size & 1);
  }
  std::fprintf(stderr, "accuracy_make: %s has no data chunk\n", name.c_str());
  std::exit(2);
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>(v >> (8 * i));
}

void writewav(const std::string& name, const std::vector<int16_t>& s) {
  std::string h = "RIFF";
  put32(h, static_cast<uint32_t>(36 + 2 * s.size()));
  h += "WAVEfmt ";
  put32(h, 16);
  put32(h, 1 | 2 << 16);
  put32(h, 44100);
  put32(h, 44100 * 4);
  put32(h, 4 | 16 << 16);
  h += "data";
  put32(h, static_cast<uint32_t>(2 * s.size()));
  std::ofstream out(name, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(2 * s.size()));
}

double peak(const std::vector<double>& x, std::size_t first = 0, std::size_t step = 1) {
  double p = 0;
  for (std::size_t i = first; i < x.size(); i += step)
    p = std::max(p, std::fabs(x[i]));
  return p;
}

double db(double d) { return std::pow(10.0, d / 20); }

int16_t round16(double v) { return static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); }

int sequence(int argc, char** argv) {
  const double seconds = std::atof(argv[3]), bpm = std::atof(argv[4]), peakdb = std::atof(argv[5]);
  const std::size_t frames = static_cast<std::size_t>(seconds * 44100);
  const double step = 44100 * 60 / bpm / 4;  // a sixteenth in frames
  std::vector<double> mix(2 * frames, 0.0);
  for (int a = 6; a < argc; ++a) {
    std::string arg = argv[a];
    const std::size_t colon = arg.rfind(':');
    const TWav hit = readwav(arg.substr(0, colon));
    const std::string pattern = arg.substr(colon + 1);
    for (std::size_t n = 0;; ++n) {
      if (pattern[n % pattern.size()] != 'x')
        continue;
      // Every hit on the same whole frame of its step, so the same numbers.
      const auto at = static_cast<std::size_t>(std::floor(n * step));
      if (at >= frames)
        break;
      for (std::size_t i = 0; i < hit.x.size() && 2 * at + i < mix.size(); ++i)
        mix[2 * at + i] += hit.x[i];
    }
  }
  const double g = db(peakdb) * 32768 / peak(mix);
  std::vector<int16_t> out(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i)
    out[i] = round16(mix[i] * g);
  writewav(argv[2], out);
  return 0;
}

int hardclip(char** argv) {
  TWav w = readwav(argv[2]);
  const double ceilingdb = std::atof(argv[5]), drive = std::atof(argv[6]);
  const std::string mode = argv[7];
  const auto top = static_cast<int16_t>(std::nearbyint(std::min(32767.0, db(ceilingdb) * 32768)));
  const auto bottom = static_cast<int16_t>(
      -std::nearbyint(std::min(32768.0, db(ceilingdb - (mode == "asym" ? 2 : 0)) * 32768)));
  const double g = db(ceilingdb + drive) * 32768 / peak(w.x);
  const double gright = mode == "one" ? db(ceilingdb - 1) * 32768 / peak(w.x, 1, 2) : g;
  std::vector<int16_t> out(w.x.size());
  std::vector<unsigned char> mask((w.x.size() + 7) / 8, 0);
  long clipped = 0;
  for (std::size_t i = 0; i < w.x.size(); ++i) {
    const bool right = i % 2 == 1;
    const double v = w.x[i] * (right ? gright : g);
    int16_t s = round16(v);
    const bool clips = !(right && mode == "one") && (s >= top || s <= bottom);
    if (clips) {
      s = s >= top ? top : bottom;
      mask[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
      ++clipped;
    }
    out[i] = s;
  }
  writewav(argv[3], out);
  std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(mask.data()),
                                                  static_cast<std::streamsize>(mask.size()));
  std::printf("%ld\n", clipped);
  return 0;
}

std::function<double(double)> clipper(const std::string& type) {
  if (type == "tanh")
    return [](double x) { return std::tanh(x); };
  if (type == "atan")
    return [](double x) { return std::atan(x); };
  if (type == "cubic")
    return [](double x) { return std::fabs(x) >= 1 ? std::copysign(2.0 / 3, x) : x - x * x * x / 3; };
  if (type == "sin")
    return [](double x) { return std::fabs(x) >= M_PI / 2 ? std::copysign(1.0, x) : std::sin(x); };
  if (type == "alg")
    return [](double x) { return x / std::sqrt(1 + x * x); };
  std::fprintf(stderr, "accuracy_make: no clipper %s\n", type.c_str());
  std::exit(2);
}

int softclip(char** argv) {
  TWav w = readwav(argv[2]);
  const auto f = clipper(argv[4]);
  const double cut = std::atof(argv[5]);
  // The drive p (the input peak) at which p / f(p) reaches the cut: the
  // ratio grows with p for every one of these curves.
  double lo = 1e-3, hi = 1e3;
  for (int i = 0; i < 200; ++i) {
    const double mid = std::sqrt(lo * hi);
    (20 * std::log10(mid / f(mid)) < cut ? lo : hi) = mid;
  }
  const double p = lo, g = p / peak(w.x), out = db(-0.3) * 32768 / f(p);
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<int16_t> s(w.x.size());
  for (std::size_t i = 0; i < w.x.size(); ++i)
    s[i] = round16(f(w.x[i] * g) * out + u(random) + u(random));
  writewav(argv[3], s);
  std::printf("%.3f\n", 20 * std::log10(p / f(p)));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "seq" && argc >= 7)
    return sequence(argc, argv);
  if (what == "hard" && argc == 8)
    return hardclip(argv);
  if (what == "soft" && argc == 6)
    return softclip(argv);
  std::fprintf(stderr, "usage: accuracy_make seq|hard|soft ... (see the source)\n");
  return 2;
}
