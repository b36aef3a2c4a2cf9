#pragma once
// A lossy codec's transform grid found in decoded audio. A decoder writes
// the overlap-add of inverse MDCTs of quantised coefficients, many of them
// zero; the MDCT of its output, taken with the codec's window on the
// codec's grid, gives those coefficients back up to the rounding to 16
// bits, so at one offset the transform is far sparser than at all others.
// A recording has no such offset: its sparseness changes smoothly with the
// offset and no offset stands out.
//
// Three grids are tried, each a plain MDCT:
//   AAC     1024 lines, Kaiser-Bessel-derived window (alpha 4): exact for
//           long blocks, so the offset stands out by far;
//   Vorbis  1024 lines, Vorbis's power-sine window: exact too, but short
//           blocks shift the long-block grid by multiples of 64 samples, so
//           the evidence may be a phase modulo 64 that stands out; of AAC
//           and Vorbis, the window leaving the sparser transform is named;
//   MP3     576 lines, sine window: the layer-3 hybrid filterbank is a
//           polyphase bank followed by 18-line MDCTs, which a plain MDCT only
//           approximates, so its offset stands out less.
// Each search looks at every offset on a frame of each of a few excerpts,
// then confirms the best one on every frame of every excerpt, so that it
// costs the same whatever the file's length.
//
// Memory is fixed: six excerpts of the mono mix, kept as they pass.
// Double arithmetic throughout, every lane of the vectorised transforms
// doing the scalar operations in order, so the answer is the same bits on
// every processor. The first look at the excerpts a search will read is
// taken on a thread of the grid's own while the pass goes on: it is most
// of the search's cost, and the same for every file however short, so on
// a track of a few minutes it would otherwise add half the pass's time.
#include "analysis/origin/origingridkernels.h"
#include "analysis/origin/originnames.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TGridEvidence {
  TCodec codec = TCodec::aac;  // aac, vorbis or mp3
  // Of the grid, in samples from the file's start, modulo its hop (576 for
  // MP3, 1024 for AAC); Vorbis's modulo 64, its phase.
  int32_t offset = 0;
  // How far the offset stands above the typical one, in units of how far
  // the best of the others does: recordings measure 1.0 to 1.9.
  double contrast = 0;
  // Of the excerpts, how many show the offset sparser than every other
  // offset tried on their frames alone (0 for a Vorbis phase, which the
  // first look measures on all of them together).
  int32_t excerpts = 0;
  // Found on the lines below where shaped dither rises alone.
  bool belowshaped = false;
  // The window told the codec. AAC's and Vorbis's 1024-line grids differ
  // only in their windows, and a weak grid leaves the two windows' counts
  // close (the wrong one within 1.2 to 1.4 of the right one on the tuning
  // half, either way): the grid is then a codec's, but which is not said.
  bool named = true;
};

// A DCT-IV of length n (n/2 a product of 2s and 3s), through a complex
// FFT of n/2 points. Allocates nothing after construction. The grid search
// runs the same operations on several frames at once (origingridkernels.h);
// this one frame at a time is their reference.
class TDctIV {
public:
  explicit TDctIV(int32_t n);
  // out[k] = sum over j < n of in[j] cos(pi/n (j + 1/2)(k + 1/2)).
  void transform(const double* in, double* out);
  int32_t size() const { return plan_.n; }
  const TDctPlan& plan() const { return plan_; }

private:
  void fft();  // in place on re_, im_, already in digit-reversed order
  TDctPlan plan_;
  std::vector<double> re_, im_;
};

class TCodecGrid {
public:
  TCodecGrid();
  // Waits for the first look's thread, whose work is then dropped.
  ~TCodecGrid();
  TCodecGrid(const TCodecGrid&) = delete;
  TCodecGrid& operator=(const TCodecGrid&) = delete;

  // A loud stretch of the mono mix (L + R, 16-bit units) starting at
  // `position` frames into the file, `excerptlength()` samples; the oldest
  // is dropped when the maximum is held. With `scoutnow`, the first look's
  // counts at every offset of every grid are made at once, on the grid's
  // own thread while the pass goes on; otherwise when a search needs them.
  // The answers are the same either way: the counts are whole numbers,
  // summed exactly, and each excerpt's are made by the same code.
  void addexcerpt(const float* mono, int64_t position, bool scoutnow = false);
  static constexpr int32_t excerptlength() { return excerptframes; }
  std::size_t excerpts() const { return excerpts_.size(); }

  // The strongest grid, when one stands out enough to be evidence.
  std::optional<TGridEvidence> search();
  // A second look for Vorbis through its own window, which shows a phase
  // through short blocks that the first look misses; as costly as that
  // look, so made only where it found nothing.
  std::optional<TGridEvidence> searchvorbis();

  // The same searches counting only the lines below where shaped dither
  // rises (12.4 kHz at 44.1 kHz), for a file whose treble a steady noise
  // covers; as costly as both.
  std::optional<TGridEvidence> searchbelowshaped();

  // The highest contrast any grid's first look found in the searches made
  // so far, evidence or not.
  double firstlook() const { return firstlook_; }

  // The share of near-zero coefficients at every offset of one grid, summed
  // over the excerpts: what docs/origin.md plots.
  std::vector<double> profile(TCodec codec);

  static constexpr std::size_t maxexcerpts = 6;
  // Each excerpt holds four long frames at every offset.
  static constexpr int32_t excerptframes = 6 * 1024;

private:
  struct TGrid {
    TCodec codec;
    int32_t lines;
    std::vector<double> window;  // 2 * lines
  };
  struct TExcerpt {
    std::vector<float> mono;
    int64_t position = 0;
    // The first look's counts at every offset, a row per grid; a row is
    // empty until made.
    std::vector<std::vector<double>> scouted;
  };
  // What one thread's transforms write while they run.
  struct TScratch {
    std::vector<double> work;
    std::vector<const float*> starts;
    std::vector<int32_t> owners;
    std::vector<int64_t> zeros;
  };
  // Near-zero coefficients at each file offset of `offsets` on `g`,
  // summed over `count` excerpts from `from`, `frames` frames each; with
  // `byexcerpt`, also each excerpt's own (offsets.size() a row). Reads only
  // what no thread changes, so either thread may call it with its scratch.
  std::vector<double> zerocounts(const TGrid& g, const std::vector<int32_t>& offsets, const TExcerpt* const* from,
                                 std::size_t count, int32_t frames, std::vector<double>* byexcerpt,
                                 TScratch& scratch) const;
  // The same over the excerpts kept, from `first` to before `last`.
  std::vector<double> totals(const TGrid& g, const std::vector<int32_t>& offsets, std::size_t first, int32_t frames,
                             std::vector<double>* byexcerpt = nullptr, std::size_t last = SIZE_MAX);
  // The first look's counts of one excerpt on one grid.
  std::vector<double> scoutcounts(const TGrid& g, const TExcerpt& e, TScratch& scratch) const;
  // Near-zero coefficients at every file offset of `g` over the last
  // `count` excerpts, on the first look's frames.
  std::vector<double> offsetcounts(const TGrid& g, std::size_t count);
  struct TScout {
    int32_t offset = 0, phase = 0;
    double contrast = 0, gain = 0, phasecontrast = 0, phasegain = 0;
  };
  // Every offset of `g` on the last excerpts, a frame each: the best
  // offset and the best phase modulo 64, how far each stands out, and the
  // share of the counted lines it gains.
  TScout scout(const TGrid& g);
  // How far `offset` stands out on every frame of every excerpt, and on
  // how many excerpts it is the sparsest alone.
  struct TConfirmed {
    double contrast = 0;
    int32_t excerpts = 0;
  };
  TConfirmed confirm(const TGrid& g, int32_t offset);
  const TGrid& grid(TCodec codec) const;
  // One past the highest line counted.
  int32_t topline(int32_t n) const;
  bool belowshaped_ = false;

  std::vector<TGrid> grids_;
  // The first look's counts of each excerpt at every offset on one grid,
  // made here if the thread has not.
  std::vector<double>& scouted(std::size_t excerpt, std::size_t grid);
  // The thread's loop, and the wait for it to finish what it was handed:
  // after that wait the excerpts are the calling thread's alone.
  void scoutahead();
  void settle();
  TScratch newscratch() const;

  // Shared with the thread, which holds the one it works on.
  std::vector<std::shared_ptr<TExcerpt>> excerpts_;
  TDctIV dct1024_, dct576_;
  const TGridKernels& kernels_;
  TScratch scratch_, aheadscratch_;  // the calling thread's, the first look's
  double firstlook_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<TExcerpt>> queue_;  // handed to the thread
  bool busy_ = false, stop_ = false;
  std::thread ahead_;  // started by the first excerpt it is handed
};
