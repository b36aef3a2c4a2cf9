// clipscope-scan's result cache on 50 CD tracks of four minutes each, and
// on 50 files of one minute: a scan without a cache (the peer), the first
// scan with an empty cache (filling it), the second with the same cache
// (target, on the CD tracks: at most 1/20 of the first; byte-identical
// output), and a third after one file's content changed (only that row may
// change, and it must be the fresh analysis' row). The figures for a run
// over a million files follow from the rates measured.
//
// Usage: cache_bench [DIRECTORY]  (default: the current directory, where
// the WAV files are written once and reused).
#include "bench/support/benchmusic.h"
#include "bench/support/benchprocess.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using benchprocess::Run;

namespace {

constexpr int filecount = 50;

Run runscanner(const std::vector<std::string>& arguments, const std::string& outfile) {
  return benchprocess::runprogram(CLIPSCOPE_SCAN_PROGRAM, arguments, outfile);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// Copies of `source`, each a file of its own (its own inode, as a library's
// files are), kept when they are already there with the right size.
std::vector<std::string> makelibrary(const std::string& folder, const std::string& source) {
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < filecount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/track%02d.wav", i);
    const std::string file = folder + name;
    std::error_code ec;
    if (fs::file_size(file, ec) != fs::file_size(source))
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    names.push_back(file);
  }
  return names;
}

void removecache(const std::string& cache) {
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(cache + suffix);
}

// One library scanned without a cache, into an empty one, and again from it
// (the best of five: the hits take milliseconds, and a moment of other load
// must not decide).
struct Library {
  std::string source, folder, cache;
  std::vector<std::string> files;
  double megabytes = 0;
  Run none, first, second;
  bool identical = false;
  double ratio() const { return second.wall / first.wall; }
};

Library scanlibrary(const std::string& dir, int minutes, const std::string& out) {
  Library l;
  l.source = benchmusic::makewav(dir, minutes);
  const std::string tag = "cache-bench-" + std::to_string(minutes) + "min";
  l.folder = dir + "/" + tag;
  l.files = makelibrary(l.folder, l.source);
  // undo an interrupted run's change
  fs::copy_file(l.source, l.files[17], fs::copy_options::overwrite_existing);
  for (const std::string& f : l.files)
    benchprocess::warm(f);
  l.megabytes = static_cast<double>(fs::file_size(l.source)) * filecount / 1e6;
  l.cache = dir + "/" + tag + ".db";
  removecache(l.cache);
  const std::vector<std::string> scan = {"-q", "--json", l.folder};
  std::vector<std::string> cached = scan;
  cached.insert(cached.begin(), {"--cache", l.cache});
  l.none = runscanner(scan, out);
  l.first = runscanner(cached, out);
  l.second = runscanner(cached, out);
  bool same = true;
  for (int round = 1; round < 5; ++round) {
    const Run again = runscanner(cached, out);
    same = same && again.output == l.second.output;
    l.second.wall = std::min(l.second.wall, again.wall);
  }
  l.identical = same && l.first.output == l.none.output && l.second.output == l.none.output;
  return l;
}

// Overwrites a stretch in the middle of the samples with a louder copy of
// what was there, clipped hard: other figures, same size.
void changecontent(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR);
  std::vector<unsigned char> block(44100 * 4);
  const off_t at = 44 + 20 * 44100 * 4;
  if (fd < 0 || ::pread(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
    std::perror(file.c_str());
    std::exit(2);
  }
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const int v = static_cast<int16_t>(block[i] | block[i + 1] << 8) * 3;
    const int16_t c = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    block[i] = static_cast<unsigned char>(c & 0xFF);
    block[i + 1] = static_cast<unsigned char>((c >> 8) & 0xFF);
  }
  if (::pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()))
    std::perror(file.c_str());
  ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string out = dir + "/cache-bench-output";
  std::printf("%d files from the page cache, %ld processors online\n\n", filecount, sysconf(_SC_NPROCESSORS_ONLN));
  // A CD track lasts about four minutes: the library the target is judged
  // on. One-minute files show how much the fixed cost of a run weighs when
  // the files are short.
  const Library tracks = scanlibrary(dir, 4, out);
  const Library shorts = scanlibrary(dir, 1, out);

  // What a run costs besides its files: the program's start and the
  // cache's opening, over a file of four frames found in the cache (best of
  // five as well).
  const std::string tiny = dir + "/cache-bench-tiny.wav";
  testsupport::writeFile(tiny, testsupport::cdWavFrames(std::vector<testsupport::Frame>(4)));
  double startup = 1e9;
  for (int round = 0; round < 6; ++round) {
    const double wall = runscanner({"-q", "--json", "--cache", shorts.cache, tiny}, out).wall;
    if (round > 0)  // the first one adds the tiny file to the cache
      startup = std::min(startup, wall);
  }

  std::printf("%-44s %9s %11s\n", "", "wall s", "per file ms");
  auto row = [](const std::string& what, double wall) {
    std::printf("%-44s %9.3f %11.2f\n", what.c_str(), wall, 1000 * wall / filecount);
  };
  for (const Library* l : {&tracks, &shorts}) {
    std::printf("%s (%.1f MB)\n", l == &tracks ? "50 CD tracks of 4 minutes" : "50 files of 1 minute", l->megabytes);
    row("  no cache (the peer)", l->none.wall);
    row("  first run, filling the cache", l->first.wall);
    row("  second run, every file a hit (best of 5)", l->second.wall);
    std::printf("  ratio second / first: 1/%.0f", 1 / l->ratio());
    if (l == &tracks)
      std::printf("   target <= 1/20  %s", l->ratio() <= 1.0 / 20 ? "ok" : "ABOVE TARGET");
    std::printf("\n  filling the cache costs %+.1f %% over no cache\n", 100 * (l->first.wall / l->none.wall - 1));
    std::printf("  output of the cached runs byte-identical to the uncached run: %s\n\n",
                l->identical ? "yes" : "NO");
  }

  const Library& l = shorts;
  const std::string changed = l.files[17];
  changecontent(changed);
  std::vector<std::string> cached = {"--cache", l.cache, "-q", "--json", l.folder};
  const Run third = runscanner(cached, out);
  const Run alone = runscanner({"-q", "--json", changed}, out);
  const std::vector<std::string> before = lines(l.none.output), after = lines(third.output);
  std::size_t differing = 0;
  bool onlythatone = before.size() == after.size();
  for (std::size_t i = 0; onlythatone && i < before.size(); ++i) {
    if (before[i] == after[i])
      continue;
    ++differing;
    onlythatone = after[i] + "\n" == alone.output;
  }
  row("1-minute files, third run, one file changed", third.wall);
  std::printf("rows changed: %zu, the changed file's row as a fresh analysis gives it: %s\n", differing,
              onlythatone && differing == 1 ? "yes" : "NO");
  fs::copy_file(l.source, changed, fs::copy_options::overwrite_existing);

  const auto databasebytes = static_cast<double>(fs::file_size(tracks.cache));
  const double perfile = tracks.first.wall / filecount;
  const double perhit = std::max(tracks.second.wall - startup, 0.0) / filecount;
  const double rate = tracks.megabytes / tracks.first.wall;
  std::printf("\ncache: %.0f bytes for %d CD tracks, %.0f bytes per entry\n", databasebytes, filecount,
              databasebytes / filecount);
  std::printf("analysis from memory: %.0f MB/s on all processors (%.0f MB/s per processor)\n", rate,
              rate / static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("a run over one tiny file (program start, cache, one hit): %.1f ms; then %.3f ms a hit\n",
              1000 * startup, 1000 * perhit);
  std::printf("\na million CD tracks of 4 minutes (42 MB each, 42 TB) on one machine like this one:\n");
  std::printf("  analysis alone, from memory: %.1f days\n", 1e6 * perfile / 86400);
  std::printf("  a disk reading 150 MB/s: %.1f days (the disk is the limit when it is slower than %.0f MB/s)\n",
              42e12 / 150e6 / 86400, rate);
  std::printf("  the next run with the cache, nothing changed: %.1f minutes; the cache about %.1f GB\n",
              (startup + 1e6 * perhit) / 60, databasebytes / filecount * 1e6 / 1e9);
  std::remove(out.c_str());
  const bool sound = tracks.identical && shorts.identical && onlythatone && differing == 1;
  return sound && tracks.ratio() <= 1.0 / 20 ? 0 : 1;
}
