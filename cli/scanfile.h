#pragma once
// One file through the same check, counting, level search and statistics as
// the window, kept as plain figures for the writers.
#include "analysis/analysefile.h"
#include "progress/progress.h"
#include "tags/tracktags.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a file is analysed: the stages analysefile runs, which the options
// of the figure families (cli/figures/) turn on. A scan always runs the
// counting with its runs and areas.
struct TScanOptions : TAnalysisStages {
  TScanOptions() {
    runs = true;
    areas = true;
  }
  // Also the tags that identify a track: read afresh on every run, never
  // kept with a result, not part of the cache's key.
  bool tags = false;
};

// The spectrum as the window computes it.
using TScanSpectrum = TWholeSpectrum;

// The outer parts of the two count tables, where clipping piles up, small
// enough to keep with every result: both channels summed, in bins of
// `binslots` slots, from half scale outwards on either side.
struct TScanTails {
  static constexpr int32_t binslots = 64;
  static constexpr int32_t bins = 256;  // per side: 16384 slots, half scale to full scale
  // low[i]: slots 64 i to 64 i + 63, values -32768 + 64 i upwards;
  // high[i]: slots 49152 + 64 i onwards, values 16384 + 64 i upwards.
  // Empty when nothing was counted (a failed file).
  std::vector<uint32_t> low;
  std::vector<uint32_t> high;
  static constexpr int32_t highfirstslot = histogramslots - bins * binslots;
};
// The tails of an analysis' count tables.
TScanTails scantails(const THistogram& histleft, const THistogram& histright);

struct TScanResult {
  std::string file;   // the name as given
  bool ok = false;    // analysed; otherwise `error` says why not
  std::string error;  // "No cd wav format", or why the file could not be read
  std::string format;   // "wav", "flac", ... as the file holds it
  int32_t bits = 16;    // bits per sample stored in the file
  int32_t channels = 2; // channels stored in the file (mono is analysed as two equal ones)
  int32_t samplerate = 0;
  bool floatingpoint = false;  // floating-point samples, analysed as their 16-bit conversion
  // Of those (or of a lossy source's), the samples beyond full scale that
  // it clipped; a lossy source's at full scale too (TFrameSource::overs).
  int64_t floatovers = 0;
  // Decoded from a lossy codec: analysed as its 16-bit conversion, with no
  // origin answer (what it was made from cannot be heard through it).
  bool lossy = false;
  int64_t overrun = 0;  // a lossy source's longest run of one channel's overs
  int64_t frames = 0;         // whole frames in the data chunk
  int64_t countedframes = 0;  // frames counted after the leading silence
  THistogramStatistics statistics;
  TClippingLevels levels;      // slots, as the window keeps them
  int64_t clippedsamples = 0;  // both channels, at or beyond a found level
  // The frames successive presses of "Search Clipping" in the oscilloscope
  // visit from the first view on (at most the first 1000).
  std::vector<int64_t> clippingareas;
  int64_t longestrun = 0;  // equal samples of one channel at or beyond a level
  TVerdict verdict = TVerdict::clean;
  TScanTails tails;  // for the report's histogram plot
  std::optional<TScanSpectrum> spectrum;  // when asked for
  std::optional<TLoudness> loudness;      // when asked for and measured
  std::optional<TDynamicRange> dynamicrange;  // when asked for
  std::optional<TLimiting> limiting;          // when asked for
  std::optional<TOrigin> origin;              // when asked for
  // With the spectrogram stage; never stored, and dropped once the
  // observer's prepare() has drawn it.
  std::shared_ptr<const TSpectrogram> spectrogram;
  std::optional<TTrackTags> tags;             // when asked for: read from the file as it is now

  bool hasclipping() const { return ok && levels.any(); }
  TStatisticsFigures figures() const;
};

// What is read: a WAV file of 2 channels of 16 bits exactly as the window
// reads it; other WAV files of integer PCM (8 to 32 bits, extensible too,
// mono or stereo) and the lossless formats FFmpeg's libraries decode (FLAC,
// Monkey's Audio, WavPack, AIFF, ALAC) as 16-bit stereo: the top 16 bits of a
// wider sample, a mono channel twice; the lossy MP3, AAC, Vorbis and Opus as
// the 16-bit conversion of their decoded samples. No child process, no
// temporary file.
// Never throws for a bad file: the reason lands in `error`.
TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress);

// One track of an image file as its CUE sheet places it: the frames from its
// start to the next track's, analysed as a file of their own. The row is
// `name` ("image.flac#03"); with `options.tags` its tags are the sheet's.
struct TScanCueTrack;
TScanResult scancuetrack(const std::string& name, const TScanCueTrack& track, const TScanOptions& options,
                         TProgress& progress);

// With `options.tags`, the tags of an analysed file as the file holds them
// now (a result from the cache too).
void readtagsinto(TScanResult& result, const TScanOptions& options);

// 2 when some file could not be analysed, else 1 when some file is
// "clipped" or "suspect", else 0.
int scanexitstatus(bool anyfailed, bool anyflagged);

