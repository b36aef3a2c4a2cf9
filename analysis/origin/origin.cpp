#include "analysis/origin/origin.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

// Blocks of a bin width near 21.5 Hz at every rate, so that a wall's
// steepness over half a kilohertz reads alike at 44.1 and at 192 kHz.
int32_t blocksize(int32_t rate) {
  if (rate <= 50000)
    return 2048;
  if (rate <= 100000)
    return 4096;
  return 8192;
}

// The first 64 blocks with sound all, then two neighbours in sixteen (the
// switching of a top band is judged between neighbours): a few seconds are
// judged on every block they hold, an album costs an eighth of the
// transforms.
constexpr int64_t everyblockfirst = 64;
constexpr int64_t laterstride = 16;
// A block this loud or louder (mono mix, dBFS) shows a codec's low-pass;
// quieter ones may hold nothing up there to cut.
constexpr double louddbfs = -45.0;
// A stretch kept for the grid search is this loud (L + R mix, dBFS), and
// holds no run of digital silence this long: frames ending where silence
// starts are sparse at the offset that lines up with it, grid or none.
constexpr double excerptdbfs = -35.0;
constexpr int32_t silencerun = 32;
// The bands judged for the switching of the top band: the one above 16
// kHz, and the one below it that must sound and hold its level (within a
// factor 2 in power) from block to block.
constexpr double topbandlowhz = 16200.0, midbandlowhz = 12000.0, midbandhighhz = 16000.0;
constexpr double holdfactor = 2.0;
// A full top band: this share of the bins from 16.2 to 20 kHz above the
// content level in one block.
constexpr double topbandtophz = 20000.0, fullshare = 0.9;
// The bands whose spread over the loud blocks is kept: from where a lower
// rate's wall or a codec's cutoff may lie under shaped dither (which rises
// above the content level from about here) up.
constexpr double spreadfromhz = 12000.0;

} // namespace

const char* origintext(TOriginAnswer answer) {
  switch (answer) {
  case TOriginAnswer::lossless: return "lossless";
  case TOriginAnswer::lossy: return "lossy";
  case TOriginAnswer::undecided: break;
  }
  return "undecided";
}

const char* codectext(TCodec codec) {
  switch (codec) {
  case TCodec::mp3: return "mp3";
  case TCodec::aac: return "aac";
  case TCodec::vorbis: return "vorbis";
  case TCodec::opus: return "opus";
  case TCodec::mp2: return "mp2";
  case TCodec::ac3: return "ac3";
  case TCodec::wma: return "wma";
  case TCodec::musepack: return "musepack";
  }
  return "";
}

const char* bitrateclasstext(TBitrateClass c) {
  switch (c) {
  case TBitrateClass::low: return "low";
  case TBitrateClass::mid: return "mid";
  case TBitrateClass::high: break;
  }
  return "high";
}

std::optional<int32_t> TOriginMeter::bitsused(uint16_t samples, uint16_t lowbits) {
  // The lowest bit set anywhere counts down from the top of a 32-bit word:
  // the 16 kept, then the 16 dropped.
  if (lowbits != 0)
    return 32 - __builtin_ctz(lowbits);
  if (samples != 0)
    return 16 - __builtin_ctz(samples);
  return std::nullopt;
}

TOriginMeter::TOriginMeter(int32_t samplerate, int32_t bits, int64_t frames, bool ahead)
    : bits_(bits), orvalues_(orvalues(bestlevel())) {
  TOriginSums& s = sums_;
  s.rate = samplerate;
  s.n = blocksize(samplerate);
  blocks_ = frames < 0 ? -1 : frames / s.n;
  const int32_t n = s.n, bins = n / 2 + 1;
  window_.resize(n), re_.resize(bins), im_.resize(bins);
  s.loudsum.resize(bins), s.anysum.resize(bins), s.cutoffs.resize(bins);
  const std::size_t bands = static_cast<std::size_t>((bins + floorbandbins - 1) / floorbandbins);
  s.bandmin.assign(bands, 1e300), s.bandloud.assign(bands, 0.0), bandmean_.assign(bands, 0.0);
  s.bandlevels.assign(bands * levelsteps, 0);
  s.levelbase = levelkey(std::pow(32767.0 * n / 4.0, 2) * std::pow(10.0, lowestleveldb / 10.0));
  const double hzperband = static_cast<double>(samplerate) / n * floorbandbins;
  while (firstspreadband_ < bands && (firstspreadband_ + 0.5) * hzperband < spreadfromhz)
    ++firstspreadband_;
  fft_ = std::make_unique<TCooleyFFT>(n);
  if (n * 3 == TCodecGrid::excerptlength()) {
    grid_ = std::make_unique<TCodecGrid>();
    capture_.resize(TCodecGrid::excerptlength());
  }
  for (int32_t i = 0; i < n; ++i) {
    const double w = std::sin(static_cast<double>(clipscope::pi) * (i + 0.5) / n);
    window_[i] = static_cast<float>(w * w);
  }
  slots_ = ringframes / n, wakeafter_ = slots_ / 2;
  ring_.resize(static_cast<std::size_t>(slots_));
  for (TBlock& b : ring_)
    b.mono.resize(n);
  try {
    if (ahead)
      ahead_ = std::thread([this] { analyseahead(); });
  } catch (const std::system_error&) {
    // No thread to be had: the pass analyses its blocks itself.
  }
}

TOriginMeter::~TOriginMeter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (ahead_.joinable())
    ahead_.join();
}

TOriginMeter::TBlock& TOriginMeter::freeslot() {
  if (ahead_.joinable() && handed_ - analysed_ >= slots_) {
    std::unique_lock<std::mutex> lock(mutex_);
    passwaits_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return handed_ - analysed_ < slots_; });
    passwaits_ = false;
  }
  return ring_[static_cast<std::size_t>(handed_ % slots_)];
}

void TOriginMeter::handover(TBlock& b) {
  if (!ahead_.joinable()) {
    analyse(b);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++handed_;
  if (threadwaits_ && handed_ - analysed_ >= wakeafter_)
    changed_.notify_all();
}

void TOriginMeter::analyseahead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    threadwaits_ = true;
    changed_.wait(lock, [this] {
      return stop_ || handed_ - analysed_ >= wakeafter_ || ((flush_ || passwaits_) && handed_ > analysed_);
    });
    threadwaits_ = false;
    if (stop_)
      return;
    while (analysed_ < handed_ && !stop_) {
      TBlock& b = ring_[static_cast<std::size_t>(analysed_ % slots_)];
      lock.unlock();
      analyse(b);
      lock.lock();
      ++analysed_;
      if (passwaits_ || flush_)
        changed_.notify_all();
    }
  }
}

void TOriginMeter::settle() const {
  if (!ahead_.joinable())
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  flush_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return analysed_ == handed_; });
  flush_ = false;
}

void TOriginMeter::add(const unsigned char* frames, std::size_t count) {
  // Only the blocks the check transforms and the excerpts it keeps are
  // mixed: a long file's others are read for their bits alone.
  while (count > 0) {
    const bool transform = transformed(blockindex_);
    float* mono = transform ? freeslot().mono.data() : nullptr;
    const std::size_t take = std::min(count, static_cast<std::size_t>(sums_.n - filled_));
    samples_ |= orvalues_(frames, 2 * take);
    if (grid_ && blockindex_ >= nextexcerpt_) {
      float* into = capture_.data() + (blockindex_ - nextexcerpt_) * sums_.n + filled_;
      for (std::size_t f = 0; f < take; ++f) {
        const unsigned char* p = frames + 4 * f;
        into[f] = static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) +
                  static_cast<float>(static_cast<int16_t>(p[2] | p[3] << 8));
      }
    }
    if (transform)
      for (std::size_t f = 0; f < take; ++f) {
        const unsigned char* p = frames + 4 * f;
        const int16_t l = static_cast<int16_t>(p[0] | p[1] << 8);
        const int16_t r = static_cast<int16_t>(p[2] | p[3] << 8);
        mono[filled_ + f] = 0.5f * (static_cast<float>(l) + static_cast<float>(r));
      }
    filled_ += static_cast<int32_t>(take);
    frames += 4 * take;
    count -= take;
    if (filled_ == sums_.n) {
      if (transform)
        soundcheck(freeslot());
      if (grid_ && blockindex_ == nextexcerpt_ + 2)
        takeexcerpt();
      filled_ = 0;
      ++blockindex_;
    }
  }
}

bool TOriginMeter::transformed(int64_t block) const {
  // The first blocks with sound all: a file of long silences with a few
  // short events is judged on its events, wherever they fall.
  return sums_.soundblocks < everyblockfirst || block % laterstride <= 1;
}

void TOriginMeter::takeexcerpt() {
  // Only a loud stretch shows the grid: a quiet one is near zero at every
  // offset. One that is not loud, or that holds digital silence, is tried
  // again with the next blocks.
  double sumsquares = 0;
  int32_t run = 0, longest = 0;
  for (float v : capture_) {
    sumsquares += static_cast<double>(v) * v;
    run = v == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const double dbfs = 10.0 * std::log10(std::max(sumsquares, 1e-30) / capture_.size() / (65536.0 * 65536.0));
  if (dbfs < excerptdbfs || longest >= silencerun) {
    nextexcerpt_ = blockindex_ + 1;
    return;
  }
  // Positions double: an excerpt from a sixteenth of the file on is among
  // the last four, which the first look reads.
  const bool searched = blocks_ >= 0 && nextexcerpt_ * 16 > blocks_;
  grid_->addexcerpt(capture_.data(), nextexcerpt_ * sums_.n, searched);
  sums_.excerpts = grid_->excerpts();
  nextexcerpt_ = std::max(blockindex_ + 1, 2 * nextexcerpt_);
}

void TOriginMeter::soundcheck(TBlock& b) {
  // The samples are halves of whole numbers below 2^15, so every square
  // and every sum of a block's squares is exact in a double: eight running
  // sums (which do not wait for one another) give the same bits as one.
  const int32_t n = sums_.n;
  const float* mono = b.mono.data();
  double partial[8] = {};
  for (int32_t i = 0; i < n; i += 8)
    for (int32_t j = 0; j < 8; ++j)
      partial[j] += static_cast<double>(mono[i + j]) * mono[i + j];
  double sumsquares = 0;
  for (double p : partial)
    sumsquares += p;
  // A silent block leaves every sum as it was: its slot is taken again.
  if (sumsquares == 0)
    return;
  ++sums_.soundblocks;
  b.index = blockindex_;
  b.sumsquares = sumsquares;
  handover(b);
}

void TOriginMeter::analyse(TBlock& b) {
  TOriginSums& s = sums_;
  const int32_t n = s.n;
  const double sumsquares = b.sumsquares;
  float* mono = b.mono.data();
  for (int32_t i = 0; i < n; ++i)
    mono[i] *= window_[i];
  fft_->transform(mono, re_.data(), im_.data());
  const int32_t bins = n / 2 + 1;
  for (int32_t k = 0; k < bins; ++k) {
    re_[k] = re_[k] * re_[k] + im_[k] * im_[k];  // the power, in place
    s.anysum[k] += re_[k];
  }
  const std::vector<float>& p = re_;
  // The floor: the least mean power per bin each band had in any block.
  std::vector<double>& bandmean = bandmean_;
  for (std::size_t b = 0; b < s.bandmin.size(); ++b) {
    const int32_t from = static_cast<int32_t>(b) * floorbandbins, to = std::min(from + floorbandbins, bins);
    double sum = 0;
    for (int32_t k = from; k < to; ++k)
      sum += p[k];
    bandmean[b] = sum / (to - from);
    s.bandmin[b] = std::min(s.bandmin[b], bandmean[b]);
  }
  const double dbfs = 10.0 * std::log10(sumsquares / n / (32768.0 * 32768.0));
  if (dbfs < louddbfs) {
    previousblock_ = -2;
    return;
  }
  ++s.loudblocks;
  for (std::size_t b = 0; b < s.bandmin.size(); ++b)
    s.bandloud[b] += bandmean[b];
  // How the treble's bands spread, where codecs cut.
  for (std::size_t b = firstspreadband_; b < s.bandmin.size(); ++b) {
    const int64_t step = std::clamp<int64_t>(levelkey(bandmean[b]) - s.levelbase, 0, levelsteps - 1);
    ++s.bandlevels[b * levelsteps + static_cast<std::size_t>(step)];
  }
  const double content = std::pow(32767.0 * n / 4.0, 2) * std::pow(10.0, origincontentdb / 10.0);
  int32_t top = 0;
  for (int32_t k = 0; k < bins; ++k) {
    s.loudsum[k] += p[k];
    if (p[k] > content)
      top = k;
  }
  ++s.cutoffs[top];
  judgetopband(p, content, b.index);
}

void TOriginMeter::judgetopband(const std::vector<float>& p, double content, int64_t block) {
  // The top band has a say only where the band below it sounds well above
  // the content level: a quiet treble is no encoder's choice.
  TOriginSums& s = sums_;
  const int32_t bins = s.n / 2 + 1;
  const auto bin = [&](double hz) { return std::clamp(static_cast<int32_t>(hz * s.n / s.rate), 0, bins - 1); };
  if (s.rate / 2.0 <= topbandlowhz + 1000.0)
    return;
  double mid = 0, high = 0;
  for (int32_t k = bin(midbandlowhz); k < bin(midbandhighhz); ++k)
    mid = std::max(mid, static_cast<double>(p[k]));
  for (int32_t k = bin(topbandlowhz); k < bins; ++k)
    high = std::max(high, static_cast<double>(p[k]));
  // How full the band a codec thins out is in this block, whatever the
  // band below does.
  int32_t on = 0, count = 0;
  for (int32_t k = bin(topbandlowhz); k < bin(topbandtophz); ++k, ++count)
    on += p[k] > content;
  ++s.topjudgedblocks;
  s.topfull += on >= fullshare * count;
  const bool sounds = mid >= content * 1000.0;
  if (sounds) {
    if (high > content * 10.0)
      ++s.topon;
    else if (high <= content)
      ++s.topoff;
  }
  // Between neighbours: on, then nothing, while the band below held.
  if (sounds && previousblock_ == block - 1 && previousmid_ >= content * 1000.0) {
    const bool held = mid <= holdfactor * previousmid_ && previousmid_ <= holdfactor * mid;
    if (held) {
      ++s.pairs;
      s.abrupt += previoushigh_ > content * 10.0 && high <= content;
    }
  }
  previousblock_ = block, previousmid_ = mid, previoushigh_ = high;
}

TOrigin TOriginMeter::finish(uint16_t lowbits) const {
  settle();
  TOrigin o;
  o.bitsused = bitsused(samples_, lowbits);
  if (o.bitsused && bits_ > 0)
    o.bitsused = std::min(*o.bitsused, bits_);
  if (sums_.soundblocks == 0) {
    o.evidence = samples_ == 0 ? "digital silence" : "no sound in the blocks looked at: too little to judge";
    return o;
  }
  const TSpectrumEdge e = originsteps::contentedge(sums_);
  if (e.edge < 0) {
    o.evidence = "no content above the noise floor";
    return o;
  }
  o.bandwidthhz = static_cast<int32_t>(std::lround(e.edgehz));
  std::optional<TGridEvidence> grid;
  if (grid_ && grid_->excerpts() > 0)
    grid = grid_->search();
  // No grid: Vorbis's own window sees through short blocks what the first
  // look misses, before the file reads lossless or undecided.
  if (grid_ && grid_->excerpts() > 0 && !grid)
    grid = grid_->searchvorbis();
  // Still none where a steady noise covers the treble: shaped dither fills
  // the lines a codec zeroed up there, so the lines below it are counted.
  if (grid_ && grid_->excerpts() > 0 && !grid && (e.raisedfloor || e.steadytop))
    grid = grid_->searchbelowshaped();
  TOriginSums s = sums_;
  s.gridsearched = grid_ != nullptr;
  s.firstlook = grid_ ? grid_->firstlook() : 0.0;
  originsteps::decide(s, e, grid, o);
  return o;
}
