// clipscope-repair: a declipped copy of every clipped file named, beside it
// or in a folder, never over anything.
#include "repair/repairfile.h"
#include "repair/repairrows.h"

#include "base/version.h"
#include "cli/scanprogress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stoprequested{false};
volatile std::sig_atomic_t stopsignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

// The part file goes at once, from the handler itself: whatever the program
// is doing when the signal comes, it leaves no part file behind.
extern "C" void onstopsignal(int sig) {
  const char* temp = repairtempname();
  if (temp[0] != '\0')
    ::unlink(temp);
  stopsignal = sig;
  stoprequested.store(true);
}

void catchstopsignals() {
  struct sigaction action {};
  action.sa_handler = onstopsignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaction(sig, &action, nullptr);
}

// Every option once: the parser and --help read this table (and
// tests/install/manpage_test holds the manual to --help).
enum class TOptionId { outdir, threads, format, quiet, json, help, version };
struct TRepairOption {
  TOptionId id;
  const char* names;  // as --help shows them
  const char* value;  // the value's name, or null for a flag
  const char* meaning;
};
const TRepairOption repairoptions[] = {
    {TOptionId::outdir, "-o", "DIR", "write the copies into DIR (default: beside each FILE)"},
    {TOptionId::format, "--format", "FORMAT",
     "flac (24-bit, turned down by the gain stated), wav (32-bit float) or auto"},
    {TOptionId::threads, "-j", "N", "frames solved on N threads (default: every processor)"},
    {TOptionId::quiet, "-q", nullptr, "no progress line"},
    {TOptionId::json, "--json", nullptr, "one JSON object per file instead of the table"},
    {TOptionId::help, "-h, --help", nullptr, "show this text and exit"},
    {TOptionId::version, "--version", nullptr, "show the version and exit"},
};

std::string usage() {
  std::string u = "Usage: clipscope-repair [-o DIR] [--format FORMAT] [-j N] [-q] [--json] FILE...\n"
                  "Writes a declipped copy of every clipped FILE as NAME.repaired.flac or NAME.repaired.wav,\n"
                  "beside it or in DIR, its tags and rate kept. Never writes over a file; a file that is not\n"
                  "clipped, or is limited without flat tops, is left alone.\n";
  for (const TRepairOption& o : repairoptions) {
    std::string head = std::string("  ") + o.names + (o.value ? std::string(" ") + o.value : "");
    head.resize(std::max<std::size_t>(head.size() + 2, 20), ' ');
    u += head + o.meaning + "\n";
  }
  return u + "With auto (the default) a WAV file gets a float WAV, any other format a FLAC when its samples\n"
             "are integers of at most 16 bits (a float WAV when wider). The FLAC is turned down by whole\n"
             "6.02 dB steps, the fewest that hold the restored peaks: every sample that was not clipped\n"
             "keeps its value exactly after that gain, which the row states.\n"
             "Exit status: 0 when every file was repaired or needed nothing, 2 otherwise.\n";
}

const TRepairOption* findoption(const std::string& a) {
  for (const TRepairOption& o : repairoptions) {
    const std::string names = o.names;
    for (std::size_t at = 0; at < names.size();) {
      const std::size_t comma = names.find(", ", at);
      if (names.substr(at, comma == std::string::npos ? std::string::npos : comma - at) == a)
        return &o;
      at = comma == std::string::npos ? names.size() : comma + 2;
    }
  }
  return nullptr;
}

struct TRepairCommandLine {
  TRepairOptions options;
  bool quiet = false;
  bool json = false;
  std::vector<std::string> files;
};

// False (with the message printed) for a value the option does not take.
bool takevalue(TOptionId id, const std::string& v, TRepairCommandLine& cl) {
  if (id == TOptionId::outdir) {
    cl.options.outdir = v;
    return true;
  }
  if (id == TOptionId::format) {
    if (v == "auto" || v == "flac" || v == "wav") {
      cl.options.format = v == "flac"  ? TRepairFormat::flac
                          : v == "wav" ? TRepairFormat::wav
                                       : TRepairFormat::automatic;
      return true;
    }
    std::fprintf(stderr, "clipscope-repair: --format wants flac, wav or auto, not \"%s\"\n", v.c_str());
    return false;
  }
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str() || *end != '\0' || n < 1 || n > 1024) {
    std::fprintf(stderr, "clipscope-repair: -j wants a number from 1 to 1024, not \"%s\"\n", v.c_str());
    return false;
  }
  cl.options.threads = static_cast<int32_t>(n);
  return true;
}

// False (with the message printed) for a command line that cannot run.
bool parse(int argc, char** argv, TRepairCommandLine& cl) {
  cl.options.threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const TRepairOption* o = options ? findoption(a) : nullptr;
    if (options && a == "--") {
      options = false;
    } else if (o && o->value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "clipscope-repair: %s needs a value\n", a.c_str());
        return false;
      }
      if (!takevalue(o->id, argv[++i], cl))
        return false;
    } else if (o && (o->id == TOptionId::help || o->id == TOptionId::version)) {
      std::fputs(o->id == TOptionId::help ? usage().c_str() : "clipscope-repair " CLIPSCOPE_VERSION "\n", stdout);
      std::exit(0);
    } else if (o) {
      (o->id == TOptionId::quiet ? cl.quiet : cl.json) = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "clipscope-repair: unknown option %s\n%s", a.c_str(), usage().c_str());
      return false;
    } else {
      cl.files.push_back(a);
    }
  }
  if (cl.files.empty()) {
    std::fputs(usage().c_str(), stderr);
    return false;
  }
  struct stat st;
  if (!cl.options.outdir.empty() && (::stat(cl.options.outdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "clipscope-repair: no such folder: %s\n", cl.options.outdir.c_str());
    return false;
  }
  return true;
}

// The scanner's progress line, for one file at a time.
class TRepairProgress : public TProgress {
public:
  TRepairProgress(TProgressLine& line, std::size_t total) : line_(line) { snapshot_.total = total; }
  void file(std::size_t done, const std::string& name) {
    snapshot_.done = done;
    snapshot_.current = name;
    snapshot_.fraction = 0;
    snapshot_.running = 1;
    snapshot_.secondsleft = -1;
  }
  void start(const std::string&) override {}
  // Each pass (the analysis, then the repair) from 0 to 1, its own clock.
  void nulstelling() override { started_ = std::chrono::steady_clock::now(); }
  void updateinfovalue(float fraction) override {
    snapshot_.fraction = fraction;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    snapshot_.secondsleft = fraction > 0.01f && spent > 1 ? spent * (1 - fraction) / fraction : -1;
    line_.show(snapshot_);
  }
  bool breakrequested() const override { return stoprequested.load(); }
  void finish() override {}

private:
  TProgressLine& line_;
  TScanSnapshot snapshot_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace

int main(int argc, char** argv) {
  TRepairCommandLine cl;
  if (!parse(argc, argv, cl))
    return 2;
  catchstopsignals();
  cl.options.stop = &stoprequested;
  TProgressLine line(stderr, !cl.quiet && isatty(STDERR_FILENO) == 1);
  TRepairProgress progress(line, cl.files.size());
  bool failed = false;
  if (!cl.json)
    std::printf("%s\n", repairtablehead().c_str());
  else
    std::printf("[");
  for (std::size_t i = 0; i < cl.files.size() && !stoprequested.load(); ++i) {
    progress.file(i, cl.files[i]);
    const TRepairResult r = repairfile(cl.files[i], cl.options, progress);
    line.clear();
    if (stoprequested.load())
      break;
    failed = failed || r.status == TRepairStatus::failed || r.status == TRepairStatus::exists;
    if (cl.json)
      std::printf("%s\n  %s", i ? "," : "", repairjsonrow(r).c_str());
    else
      std::printf("%s\n", repairtablerow(r).c_str());
    std::fflush(stdout);
  }
  if (cl.json)
    std::printf("\n]\n");
  std::fflush(stdout);
  if (stopsignal != 0) {
    std::signal(stopsignal, SIG_DFL);
    std::raise(stopsignal);
    std::_Exit(128 + stopsignal);
  }
  return failed ? 2 : 0;
}
