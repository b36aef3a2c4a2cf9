#pragma once
// One file from its name to its repaired copy: opened once by the scanner's
// own reader, its clipping levels and flat tops found by the scanner's own
// analysis, declipped (declip.h) and written under a temporary name in the
// output folder, renamed when whole and never over an existing file.
#include "progress/progress.h"
#include "repair/declip.h"

#include <atomic>
#include <cstdint>
#include <string>

// What the copy is written as. The default follows the input: a WAV file
// gets a float WAV, every other (compressed) format a 24-bit FLAC when its
// samples are integers of at most 16 bits, which 24 bits hold exactly after
// any gain the restored peaks need; wider or float samples a float WAV.
enum class TRepairFormat { automatic, wav, flac };

struct TRepairOptions {
  std::string outdir;  // empty: beside the input
  TRepairFormat format = TRepairFormat::automatic;
  int32_t threads = 1;
  TSpadeParams params;  // framelength is for 44100 Hz; other rates scale it
  const std::atomic<bool>* stop = nullptr;  // set by a signal: stop, leave nothing
};

enum class TRepairStatus {
  repaired,       // the copy is written
  clean,          // "nothing to repair": no clipping level
  notrepairable,  // "not repairable: soft-clipped or limited": levels but no flat tops
  exists,         // the output's name is taken: nothing written
  failed,         // cannot be read, decoded or written
};

struct TRepairResult {
  std::string file;
  TRepairStatus status = TRepairStatus::failed;
  std::string message;  // the row's text for every status but repaired
  std::string output;   // the copy's name (also when it exists already)
  int32_t channels = 0;
  TChannelClip levels[2];  // as sample values, per channel; none when a channel does not clip
  TDeclipStats stats;
  double gaindb = 0;  // the gain applied to every sample: 0 for a float copy, whole 6.02 dB steps for FLAC
  double seconds = 0;
};

// "dir/NAME.repaired.wav" (or ".flac") for "in/NAME.flac": the name
// without its last extension, in `outdir` or else beside the input.
std::string repairedname(const std::string& input, const std::string& outdir, bool flac = false);

// Never throws for a bad file; the input is never written.
TRepairResult repairfile(const std::string& name, const TRepairOptions& options, TProgress& progress);

// The temporary file being written, for a signal handler to remove
// (async-signal-safe: a fixed buffer, empty when none).
const char* repairtempname();
