#include "repairfile.h"

#include "analysis/analysefile.h"
#include "analysis/counting/histogram.h"
#include "audio/opensource.h"
#include "audio/sourceerrors.h"
#include "repair/flacoutput.h"
#include "repair/floatwav.h"
#include "tags/tracktags.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char tempname[4096];  // see repairtempname()

// Signals blocked while the temporary name is made and noted, so that a
// handler never misses a file that exists.
class TSignalsHeld {
public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
  sigset_t old_;
};

// The temporary file beside the output: made exclusively, removed on every
// path but the one that links it to its name.
class TTempFile {
public:
  explicit TTempFile(const std::string& output) {
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    name_ = dir + "." + base + ".part-XXXXXX";
    if (name_.size() >= sizeof tempname)
      throw EFileError(output + ": name too long");
    TSignalsHeld held;
    fd_ = ::mkstemp(name_.data());
    if (fd_ < 0)
      throw EFileError(output + ": cannot create a file there: " + std::strerror(errno));
    std::memcpy(tempname, name_.c_str(), name_.size() + 1);
    // mkstemp's 0600 to what a plain file of this user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
  ~TTempFile() {
    if (fd_ >= 0)
      ::close(fd_);
    TSignalsHeld held;
    ::unlink(name_.c_str());  // after a link, only the temporary name goes
    tempname[0] = '\0';
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Gives the file its name, never over another: false when the name is
  // taken.
  bool keepas(const std::string& output) {
    if (::close(fd_) != 0) {
      fd_ = -1;
      throw EFileError(output + ": " + std::strerror(errno));
    }
    fd_ = -1;
    if (::link(name_.c_str(), output.c_str()) != 0) {
      if (errno == EEXIST)
        return false;
      throw EFileError(output + ": " + std::strerror(errno));
    }
    return true;  // the temporary name goes in the destructor
  }

private:
  std::string name_;
  int fd_ = -1;
};

bool exists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

// 8192 frames at 44100 Hz, about 186 ms: the power of 2 nearest that length
// at the file's rate.
int32_t framelength(int32_t base, int32_t rate) {
  const double want = static_cast<double>(base) * rate / 44100.0;
  int32_t n = 64;
  while (n < (1 << 20) && std::fabs(std::log2(2.0 * n / want)) < std::fabs(std::log2(n / want)))
    n *= 2;
  return n;
}

// The levels of one channel's own counts: a channel that does not clip is
// not touched, though the other's level reaches into its peaks. Where the
// search finds none (it looks beyond half of full scale only), an extreme
// the verdict calls a ceiling is the level: a clip at -12 dBFS is as flat
// as one at full scale, only lower.
TChannelClip channellevels(const THistogram& own) {
  static const THistogram none{};
  const TClippingLevels l = findclippinglevels(own, none);
  TChannelClip c;
  c.low = l.lowerthreshold();
  c.high = l.upperthreshold();
  const TExtremeCuts cuts = extremecuts(own);
  if (c.low < -32768 && cuts.low != TExtremeCuts::none)
    c.low = cuts.low;
  if (c.high > 32767 && cuts.high != TExtremeCuts::none)
    c.high = cuts.high;
  return c;
}

void analyse(TFrameSource& source, TRepairResult& r, TProgress& progress) {
  TAnalysisStages stages;
  stages.runs = true;
  stages.areas = true;
  const TAnalysis a = analysefile(source, stages, progress);
  r.channels = source.info().channels == 1 ? 1 : 2;
  // What the scanner calls clipped is repaired: its levels, or a ceiling
  // below half of full scale that its verdict found without one.
  if (!a.levels.any() && a.verdict != TVerdict::clipped) {
    r.status = TRepairStatus::clean;
    r.message = "nothing to repair";
    return;
  }
  // Flat tops to take as the clipped samples: a run at a level, or a
  // channel's extreme that holds one value. A dithered ceiling (or a
  // brickwall limiter's output, which the verdict calls clipped alike)
  // has none: left alone, as a limited file without flat tops.
  const bool flattops = a.longestrun >= flattoprun || extremeceiling(*a.histleft, *a.histright, false);
  if (a.verdict != TVerdict::clipped || !flattops) {
    r.status = TRepairStatus::notrepairable;
    r.message = "not repairable: soft-clipped or limited";
    return;
  }
  r.levels[0] = channellevels(*a.histleft);
  r.levels[1] = r.channels == 1 ? r.levels[0] : channellevels(*a.histright);
  if (!r.levels[0].any() && !r.levels[1].any()) {
    if (!a.levels.any()) {
      r.status = TRepairStatus::clean;
      r.message = "nothing to repair";
      return;
    }
    // Each channel alone too faint to show its level: the two together.
    r.levels[0].low = r.levels[1].low = a.levels.lowerthreshold();
    r.levels[0].high = r.levels[1].high = a.levels.upperthreshold();
  }
  r.status = TRepairStatus::repaired;
}

bool flacoutput(TRepairFormat format, const TSourceInfo& info) {
  if (format != TRepairFormat::automatic)
    return format == TRepairFormat::flac;
  return info.format != "wav" && info.format != "w64" && !info.floatingpoint && info.bits <= 16;
}

// The input's tags but those that describe its audio (loudness, peaks, DR,
// the scanner's verdict): the copy sounds otherwise, and a player trusting
// a gain measured on the input would play a turned-down FLAC 6 dB low.
void keeptags(const std::string& input, const TTempFile& temp, bool flac, const std::string& output) {
  const std::string why =
      copytags(input, temp.name(), flac ? TTagContainer::flac : TTagContainer::wav, loudnesstagnames());
  if (!why.empty())
    throw EFileError(output + ": " + why);
  if (::fsync(temp.fd()) != 0)
    throw EFileError(output + ": " + std::strerror(errno));
}

// The copy under its temporary name, its tags copied and, for FLAC, read
// back; then given its name.
void writecopy(const std::string& input, TFrameSource& source, const TRepairOptions& options, bool flac,
               TRepairResult& r, TProgress& progress) {
  TSpadeParams params = options.params;
  const int32_t rate = source.info().samplerate;
  params.framelength = framelength(params.framelength, rate);
  // Whether 24 bits hold the source is known from the analysis's pass.
  const int32_t most = exactshifts(source.lowbits());
  if (flac && most < 0)
    throw EFileError(r.output + ": 24 bits cannot hold this file's samples exactly; --format wav can");
  TTempFile temp(r.output);
  if (!flac) {
    TFloatWavWriter writer(temp.fd(), r.output, r.channels, rate);
    r.stats = declip(source, r.channels, r.levels, params, options.threads,
                     [&](const float* s, std::size_t frames) { writer.write(s, frames); }, progress, options.stop);
    writer.finish();
    keeptags(input, temp, flac, r.output);
  } else {
    const std::size_t slash = r.output.rfind('/');
    TFloatSpool spool(slash == std::string::npos ? "" : r.output.substr(0, std::max<std::size_t>(slash, 1)), r.output);
    r.stats = declip(source, r.channels, r.levels, params, options.threads,
                     [&](const float* s, std::size_t frames) {
                       spool.write(s, frames * static_cast<std::size_t>(r.channels));
                     },
                     progress, options.stop);
    const int32_t shift = flacshift(r.stats.peak, most);
    if (shift < 0)
      throw EFileError(r.output + ": the restored peaks need more gain than 24-bit FLAC can take with every other "
                                  "sample exact; --format wav can hold them");
    r.gaindb = shiftgaindb(shift);
    writeflac(spool, r.channels, rate, shift, temp.fd(), r.output, options.stop);
    keeptags(input, temp, flac, r.output);
    checkflac(spool, r.channels, rate, shift, temp.name(), r.output);
  }
  if (!temp.keepas(r.output)) {
    r.status = TRepairStatus::exists;
    r.message = "exists: " + r.output;
  }
}

} // namespace

const char* repairtempname() { return tempname; }

std::string repairedname(const std::string& input, const std::string& outdir, bool flac) {
  const std::size_t slash = input.rfind('/');
  std::string dir = slash == std::string::npos ? "" : input.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0)
    base.resize(dot);
  if (!outdir.empty())
    dir = outdir.back() == '/' ? outdir : outdir + "/";
  return dir + base + (flac ? ".repaired.flac" : ".repaired.wav");
}

TRepairResult repairfile(const std::string& name, const TRepairOptions& options, TProgress& progress) {
  const auto began = std::chrono::steady_clock::now();
  TRepairResult r;
  r.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = openaudiosource(name);
    const bool flac = flacoutput(options.format, source->info());
    r.output = repairedname(name, options.outdir, flac);
    if (exists(r.output)) {
      r.status = TRepairStatus::exists;
      r.message = "exists: " + r.output;
    } else {
      analyse(*source, r, progress);
      if (r.status == TRepairStatus::repaired)
        writecopy(name, *source, options, flac, r, progress);
    }
  } catch (const ECancelled&) {
    r.status = TRepairStatus::failed;
    r.message = "cancelled";
  } catch (const std::exception& e) {
    r.status = TRepairStatus::failed;
    r.message = e.what();
  }
  if (r.status != TRepairStatus::repaired && r.status != TRepairStatus::exists)
    r.output.clear();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return r;
}
