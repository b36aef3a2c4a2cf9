// The report of a whole library: clipscope-scan --spectrum --loudness
// --html over 50,000 short files, then the page in headless Chromium.
// Prints the page's size per file (target: at most 1 kB), the moments the
// page itself marks (its table interactive and its first frame painted,
// from navigation start; target: 2 s), its slowest sort and filter over all
// rows (targets 300 ms and 100 ms), and the scan's time with and without
// the report (target: at most 5 % more; report_bench measures that on its
// own, best of several runs).
//
// The scanner analyses a file (device and inode) once, so links to one
// file would give one row: the files are distinct copies of 0.2 s excerpts
// of the benchmarks' music, each from its own place in the minute, so that
// the library holds quiet, loud and clipped files as a real one does (35 kB
// each, about 1.8 GB for 50,000), each with its number written into its
// first samples. They are written into a temporary folder, removed at the
// end with the report.
//
// Then the same library with --origin, its page without and with
// --spectrogram beside each other: the page's size per file and its
// moments (the spectrograms of at most 500 files are in the page, drawn
// only when a file is opened: the target is the same 2 s).
//
// Usage: library_bench [DIRECTORY [FILES]]  (default: the current
// directory, where the minute of music is kept; 50000 files).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int rate = benchmusic::rate;
constexpr int frames = rate / 5;  // 0.2 s

void makelibrary(const std::string& dir, const std::string& folder, int count) {
  const std::string source = benchmusic::makewav(dir, 1);
  std::ifstream in(source, std::ios::binary);
  std::string music(static_cast<std::size_t>(60 * rate * 4), '\0');
  in.seekg(44);
  in.read(music.data(), static_cast<std::streamsize>(music.size()));
  const std::string header = testsupport::cdWavHeader(static_cast<uint32_t>(frames * 4), rate);
  for (int i = 0; i < count; ++i) {
    // A folder per thousand, as albums are.
    char name[64];
    std::snprintf(name, sizeof name, "/album%02d/track%05d.wav", i / 1000, i);
    if (i % 1000 == 0)
      fs::create_directories(folder + "/" + fs::path(name).parent_path().string());
    // Each from its own place in the minute, scattered by a multiplicative hash.
    const std::size_t start = static_cast<std::size_t>(static_cast<uint32_t>(i) * 2654435761u % (59u * rate)) * 4;
    std::string copy = music.substr(start, static_cast<std::size_t>(frames) * 4);
    for (int b = 0; b < 4; ++b)
      copy[static_cast<std::size_t>(b)] = static_cast<char>(i >> (8 * b));
    std::ofstream out(folder + name, std::ios::binary);
    out << header << copy;
  }
}

std::string chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(p))
      return p;
  return std::string();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The browser's self-test of a page; "" when the page did not answer.
std::string selftest(const std::string& browser, const testsupport::TempDir& temporary, const std::string& report) {
  // The page waits for its first frame a few virtual seconds at most; when
  // that frame did not come in time it says "painted=?", and is opened again.
  std::string outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string profile = temporary.file("profile" + std::to_string(attempt) + fs::path(report).stem().string());
    // The sandbox cannot start as root; anyone else keeps it.
    const std::string dom = run("timeout 600 " + browser + " --headless" +
                                (::geteuid() == 0 ? " --no-sandbox" : "") +
                                " --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir=" + profile +
                                " --virtual-time-budget=60000 --dump-dom 'file://" + report +
                                "?selftest' 2>/dev/null");
    const std::size_t at = dom.find("<pre id=\"selftest\">");
    if (at == std::string::npos)
      return std::string();
    outcome = dom.substr(at + 19, dom.find("</pre>", at) - at - 19);
    if (outcome.find("painted=?") == std::string::npos)
      break;
  }
  return outcome;
}

double figure(const std::string& outcome, const char* name) {
  const std::size_t p = outcome.find(name);
  return p == std::string::npos ? -1.0 : std::atof(outcome.c_str() + p + std::strlen(name));
}

// The library with --origin, its page without and with --spectrogram.
bool spectrogrampages(const std::string& browser, const testsupport::TempDir& temporary,
                      const std::string& library, int count) {
  const std::string out = temporary.file("output");
  std::printf("\nwith --origin, the page without and with --spectrogram:\n\n"
              "| Page | Scan | Size | Bytes per file | Interactive | Painted | Self-test |\n|---|---|---|---|---|---|---|\n");
  bool ok = true;
  for (const bool pictures : {false, true}) {
    const std::string report = temporary.file(pictures ? "pictures.html" : "plain.html");
    std::vector<std::string> scan = {"-q", "-r", "--json", "--spectrum", "--loudness", "--origin", "--html", report};
    if (pictures)
      scan.insert(scan.end(), {"--spectrogram", temporary.file("pictures")});
    scan.push_back(library);
    const benchprocess::Run r = benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, scan, out);
    const double bytes = static_cast<double>(fs::file_size(report));
    const std::string outcome = selftest(browser, temporary, report);
    const double interactive = figure(outcome, "interactive="), painted = figure(outcome, "painted=");
    std::printf("| %s | %.1f s | %.1f MB | %.0f | %.0f ms | %.0f ms | %s |\n",
                pictures ? "--spectrogram" : "without", r.wall, bytes / 1e6, bytes / count, interactive, painted,
                outcome.substr(0, outcome.find('\n')).c_str());
    ok = ok && outcome.rfind("PASS", 0) == 0 && painted >= 0 && painted <= 2000;
  }
  fs::remove_all(temporary.file("pictures"));
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = fs::absolute(argc > 1 ? argv[1] : ".").string();
  const int count = argc > 2 ? std::atoi(argv[2]) : 50000;
  const testsupport::TempDir temporary;
  const std::string library = temporary.file("library");
  makelibrary(dir, library, count);
  const std::string report = temporary.file("library.html");
  const std::string out = temporary.file("output");
  const std::vector<std::string> scan = {"-q", "-r", "--json", "--spectrum", "--loudness", library};
  std::vector<std::string> withreport = scan;
  withreport.insert(withreport.begin(), {"--html", report});
  // Once untimed, so that every timed run finds the files in the page
  // cache; then each way in turn, the best of three.
  benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, scan, out);
  benchprocess::Run plain, html;
  plain.wall = html.wall = 1e300;
  for (int round = 0; round < 3; ++round) {
    plain.wall = std::min(plain.wall, benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, scan, out).wall);
    html.wall = std::min(html.wall, benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, withreport, out).wall);
  }
  const double bytes = static_cast<double>(fs::file_size(report));
  const double perfile = bytes / count;
  const double ratio = html.wall / plain.wall;
  std::printf("%d files of 0.2 s, --spectrum --loudness, %ld processors online, load %s", count,
              sysconf(_SC_NPROCESSORS_ONLN), run("cut -d' ' -f1-3 /proc/loadavg").c_str());
  std::printf("scan without a report %.2f s, with --html %.2f s: ratio %.3f (best of 3)\n", plain.wall, html.wall,
              ratio);
  std::printf("page: %.1f MB, %.0f bytes per file   target <= 1000  %s\n", bytes / 1e6, perfile,
              perfile <= 1000 ? "ok" : "ABOVE TARGET");
  const std::string browser = chromium();
  if (browser.empty()) {
    std::printf("chromium is not installed: no browser figures\n");
    return 1;
  }
  const std::string outcome = selftest(browser, temporary, report);
  if (outcome.empty()) {
    std::printf("the page did not answer\n");
    return 1;
  }
  std::printf("browser self-test: %s\n", outcome.c_str());
  const double interactive = figure(outcome, "interactive="), painted = figure(outcome, "painted="),
               sort = figure(outcome, "sort="), filter = figure(outcome, "filter=");
  std::printf("interactive %.0f ms, painted %.0f ms   target <= 2000  %s\n", interactive, painted,
              painted >= 0 && painted <= 2000 ? "ok" : "ABOVE TARGET");
  std::printf("slowest sort %.0f ms (target <= 300), slowest filter %.0f ms (target <= 100)  %s\n", sort, filter,
              sort <= 300 && filter <= 100 ? "ok" : "ABOVE TARGET");
  const bool ok = outcome.rfind("PASS", 0) == 0 && perfile <= 1000 && painted >= 0 && painted <= 2000 &&
                  sort <= 300 && filter <= 100;
  const bool pagesok = spectrogrampages(browser, temporary, library, count);
  return ok && pagesok ? 0 : 1;
}
