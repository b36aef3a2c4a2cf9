#pragma once
// A file's spectrogram, made as the counting reads it: a fixed number of
// columns across the whole file, each the mean power of the blocks it
// covers, so that memory stays flat in the file's length. The length need
// not be known up front (a decoded file's is not): the columns start a block
// wide and, whenever they fill the table, neighbours are merged pairwise and
// each column covers twice as many blocks from then on. A column transforms
// at most `blockspercolumn` of its blocks, evenly spread: an album costs as
// many transforms as a song.
//
// Each column is a mean, not a maximum: a codec's low-pass and a band that
// a lossy encoder switches off are seen as the lasting darkness they are,
// where a maximum would let one transient's splatter paint over them.
#include "analysis/framelistener.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct TSpectrogram {
  int32_t samplerate = 0;
  int64_t frames = 0;            // frames the columns cover, from the first of the stream
  int64_t framespercolumn = 0;   // the last column may cover fewer
  int32_t columns = 0;
  // Rows split 0 Hz to the Nyquist frequency evenly, row 0 at the bottom,
  // each the sum of the power of `binsperrow` bins of the block's transform.
  static constexpr int32_t rows = 256;
  int32_t binsperrow = 2;
  // db[column * rows + row]: the power in the row's band, dB re a
  // full-scale sine; lowestdb where nothing was measured.
  std::vector<float> db;
  static constexpr float lowestdb = -200.0f;

  float at(int32_t column, int32_t row) const { return db[static_cast<std::size_t>(column) * rows + row]; }
  // The row of a frequency (clamped to the rows), and the column of a frame.
  int32_t rowof(double hz) const;
  int32_t columnof(int64_t frame) const;
};

// Which blocks the columns transform and when the table is halved. The
// meter, choosing the blocks to hand over, and its thread, transforming
// them, each keep one and step them alike.
struct TColumnPlan {
  int64_t perblocks = 1;  // blocks per column
  int64_t stride = 1;     // every stride-th block is transformed
  bool wanted(int64_t block) const { return block % stride == 0; }
  // The column of transformed block `block`; true in `halve` when the
  // table is full and must be halved first (the plan then already says so).
  int64_t columnof(int64_t block, bool& halve);
  // The plan a stream of `blocks` blocks ends with when it starts a block
  // a column and halves as it fills; none known (< 0): that start.
  static TColumnPlan forblocks(int64_t blocks);
};

// 10 log10(p) to within a thousandth of a dB, and TSpectrogram::lowestdb
// for what lies below that (zero included): a picture's quarter of a
// million levels in a fraction of what the library's logarithm takes.
// Single precision throughout, the same bits on every processor; no
// branch, so that a column's loop runs on vectors.
inline float fastdb(float p) {
  // -200 dB and below (and what is no number) as the floor: no subnormal
  // reaches the bit arithmetic, and the floor's own level rounds to it.
  // A mask, not a branch: the loop would not run on vectors.
  constexpr int32_t floorbits = 0x1E3CE508;  // 1e-20f
  int32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  const int32_t keep = -static_cast<int32_t>(p >= 1e-20f);
  bits = (bits & keep) | (floorbits & ~keep);
  // The number = 2^e m with m in [sqrt(1/2), sqrt(2)): the exponent taken
  // from the bits less those of sqrt(1/2). Then ln m from the series of
  // atanh: with t = (m - 1) / (m + 1) at most 0.172, five terms leave an
  // error below single precision's own.
  const int32_t e = (bits - 0x3F3504F3) >> 23;
  const int32_t mantissa = bits - static_cast<int32_t>(static_cast<uint32_t>(e) << 23);
  float m;
  std::memcpy(&m, &mantissa, sizeof m);
  const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  const float lnm = 2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
  // 10 log10(2) and 10 log10(e).
  return std::max(3.01029996f * static_cast<float>(e) + 4.34294482f * lnm, TSpectrogram::lowestdb);
}

class TSpectrogramBlocks;
class TListenerThread;

class TSpectrogramMeter : public TFrameListener {
public:
  // `frames`: what the source announces, -1 when it does not know.
  explicit TSpectrogramMeter(int32_t samplerate, int64_t frames = -1);
  ~TSpectrogramMeter() override;

  // Picks the frames of the blocks that are transformed and hands them to
  // a thread of the meter's own: the transforms cost more than the counting
  // they ride on, and beside it they cost the counting little but the copy
  // of an eighth of a song's frames (far less of a long file's). That
  // thread also turns each column into dB as soon as its last block is in,
  // so that the end of the pass waits for one column, not all of them.
  void add(const unsigned char* frames, std::size_t count) override;
  TSpectrogram finish();

  // The table holds up to this many columns; a finished spectrogram of a
  // file longer than that many blocks has between half and all of them.
  static constexpr int32_t maxcolumns = 1024;
  static constexpr int32_t blockspercolumn = 2;
  // Frames handed to the thread at a time: 16 blocks.
  static constexpr std::size_t slotframes = 16384;

private:
  int32_t rate_;
  int32_t n_;  // block length
  TColumnPlan plan_;
  int64_t block_ = 0;   // index of the block being filled
  int32_t filled_ = 0;  // its frames so far
  std::unique_ptr<TSpectrogramBlocks> blocks_;
  std::unique_ptr<TListenerThread> thread_;  // after blocks_: it stops first
};
