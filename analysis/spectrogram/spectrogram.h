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
#include "analysis/spectrum/CooleyFFTunit.h"

#include <cstddef>
#include <cstdint>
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

class TSpectrogramMeter : public TFrameListener {
public:
  explicit TSpectrogramMeter(int32_t samplerate);
  ~TSpectrogramMeter() override;

  void add(const unsigned char* frames, std::size_t count) override;
  TSpectrogram finish();

  // The table holds up to this many columns; a finished spectrogram of a
  // file longer than that many blocks has between half and all of them.
  static constexpr int32_t maxcolumns = 1024;
  static constexpr int32_t blockspercolumn = 2;

private:
  void transformblock();
  void merge();

  int32_t rate_;
  int32_t n_;  // block length
  std::vector<float> window_, mono_, re_, im_;
  std::vector<double> sums_;     // maxcolumns * rows powers
  std::vector<int32_t> counts_;  // blocks transformed per column
  std::unique_ptr<TCooleyFFT> fft_;
  int64_t block_ = 0;       // index of the block being filled
  int32_t filled_ = 0;      // its frames so far
  int64_t perblocks_ = 1;   // blocks per column
  int64_t stride_ = 1;      // every stride-th block is transformed
  int32_t columns_ = 0;     // columns begun
};
