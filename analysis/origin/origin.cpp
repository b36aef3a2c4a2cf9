#include "analysis/origin/origin.h"

#include "base/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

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

// The first blocks all, then one in eight: a few seconds are judged on
// every block they hold, an album costs an eighth of the transforms.
constexpr int64_t everyblockfirst = 64;
constexpr int64_t laterstride = 8;
// A block this loud or louder (mono mix, dBFS) shows a codec's low-pass;
// quieter ones may hold nothing up there to cut.
constexpr double louddbfs = -45.0;
constexpr int64_t minloudblocks = 8;
// A stretch kept for the grid search is this loud (L + R mix, dBFS).
constexpr double excerptdbfs = -35.0;
// A wall: this many dB from half a kilohertz below the edge to the floor
// just above it.
constexpr double walldb = 35.0;
// Or at least this many dB from a shoulder that falls by no more than this
// share of the drop over the kilohertz below it.
constexpr double shallowwalldb = 20.0;
constexpr double shoulderfraction = 0.25;
// Upsampled, measured on the long-term spectrum around the lower rate's
// Nyquist frequency: the kilohertz ending 1 kHz below it (a resampler's
// filter may start falling there) stands this far above the floor, and
// every kilohertz from 4 kHz above it stays within the flatness of the
// floor's mean (the new rounding noise alone, white, where a recording's
// floor keeps sloping). Right above it: the floor too, or a drop of the
// wall's size at least, steeper than the fall before it by the step.
constexpr double upsamplestepdb = 3.0;
constexpr double upsampleflatdb = 1.0;
constexpr double upsamplewalldb = 10.0;
// The low-passes of MP3, AAC and Vorbis encoders at their common bitrates,
// and Opus's full band (measured 20.6 kHz on its decoded output).
constexpr std::array<int32_t, 9> codeccutoffs = {11000, 15000, 16000, 17000, 18000, 19000, 19500, 20000, 20500};
constexpr int32_t codectolerancehz = 500;
// Resamplers' walls measure from 21 kHz up at 44.1 kHz (21.7 kHz for SoX's
// default from 48 kHz): the codecs' range ends short of them.
constexpr int32_t highestcodeccutoff = 20700;
// The band a layer-3 encoder switches on and off block by block (sfb21),
// and the least shares of the judged blocks with it on and with it off. A
// recording's treble does not vanish above 16.2 kHz while the band below
// sounds: genuine files of the corpus have it off in at most 1 % of them;
// LAME at V0 turns it off in 6 %.
constexpr double topbandlowhz = 16200.0, midbandlowhz = 12000.0, midbandhighhz = 16000.0;
constexpr double switchonshare = 0.10, switchoffshare = 0.05;

std::string khz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kHz", hz / 1000.0);
  return text;
}

std::string percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", 100.0 * fraction);
  return text;
}

} // namespace

std::optional<int32_t> TOriginMeter::bitsused(uint16_t samples, uint16_t lowbits) {
  // The lowest bit set anywhere counts down from the top of a 32-bit word:
  // the 16 kept, then the 16 dropped.
  if (lowbits != 0)
    return 32 - __builtin_ctz(lowbits);
  if (samples != 0)
    return 16 - __builtin_ctz(samples);
  return std::nullopt;
}

TOriginMeter::TOriginMeter(int32_t samplerate, int32_t bits)
    : rate_(samplerate), bits_(bits), n_(blocksize(samplerate)), window_(n_), mono_(n_), re_(n_ / 2 + 1),
      im_(n_ / 2 + 1), loudsum_(n_ / 2 + 1), anysum_(n_ / 2 + 1), cutoffs_(n_ / 2 + 1),
      fft_(std::make_unique<TCooleyFFT>(n_)) {
  if (n_ * 3 == TCodecGrid::excerptlength()) {
    grid_ = std::make_unique<TCodecGrid>();
    capture_.resize(TCodecGrid::excerptlength());
  }
  for (int32_t i = 0; i < n_; ++i) {
    const double s = std::sin(static_cast<double>(clipscope::pi) * (i + 0.5) / n_);
    window_[i] = static_cast<float>(s * s);
  }
}

namespace {

// The OR of every 16-bit sample of `count` frames, eight bytes a step.
uint16_t orsamples(const unsigned char* frames, std::size_t count) {
  const std::size_t bytes = 4 * count;
  uint64_t acc = 0;
  std::size_t i = 0;
  uint64_t a[4] = {};
  for (; i + 32 <= bytes; i += 32) {
    uint64_t w[4];
    std::memcpy(w, frames + i, sizeof w);
    a[0] |= w[0], a[1] |= w[1], a[2] |= w[2], a[3] |= w[3];
  }
  acc = a[0] | a[1] | a[2] | a[3];
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, frames + i, sizeof word);
    acc |= word;
  }
  for (; i + 2 <= bytes; i += 2)
    acc |= static_cast<uint64_t>(frames[i] | frames[i + 1] << 8);
  return static_cast<uint16_t>(acc | acc >> 16 | acc >> 32 | acc >> 48);
}

} // namespace

void TOriginMeter::add(const unsigned char* frames, std::size_t count) {
  // Only the blocks the check transforms and the excerpts it keeps are
  // mixed: a long file's others are read for their bits alone.
  while (count > 0) {
    const std::size_t take = std::min(count, static_cast<std::size_t>(n_ - filled_));
    samples_ |= orsamples(frames, take);
    if (grid_ && blockindex_ >= nextexcerpt_) {
      float* into = capture_.data() + (blockindex_ - nextexcerpt_) * n_ + filled_;
      for (std::size_t f = 0; f < take; ++f) {
        const unsigned char* p = frames + 4 * f;
        into[f] = static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) +
                  static_cast<float>(static_cast<int16_t>(p[2] | p[3] << 8));
      }
    }
    if (blockindex_ < everyblockfirst || blockindex_ % laterstride == 0)
      for (std::size_t f = 0; f < take; ++f) {
        const unsigned char* p = frames + 4 * f;
        const int16_t l = static_cast<int16_t>(p[0] | p[1] << 8);
        const int16_t r = static_cast<int16_t>(p[2] | p[3] << 8);
        mono_[filled_ + f] = 0.5f * (static_cast<float>(l) + static_cast<float>(r));
      }
    filled_ += static_cast<int32_t>(take);
    frames += 4 * take;
    count -= take;
    if (filled_ == n_) {
      if (blockindex_ < everyblockfirst || blockindex_ % laterstride == 0)
        analyse();
      if (grid_ && blockindex_ == nextexcerpt_ + 2)
        takeexcerpt();
      filled_ = 0;
      ++blockindex_;
    }
  }
}

void TOriginMeter::takeexcerpt() {
  // Only a loud stretch shows the grid: a quiet one is near zero at every
  // offset. One that is not loud is tried again with the next blocks.
  double sumsquares = 0;
  for (float v : capture_)
    sumsquares += static_cast<double>(v) * v;
  const double dbfs = 10.0 * std::log10(std::max(sumsquares, 1e-30) / capture_.size() / (65536.0 * 65536.0));
  if (dbfs < excerptdbfs) {
    nextexcerpt_ = blockindex_ + 1;
    return;
  }
  grid_->addexcerpt(capture_.data(), nextexcerpt_ * n_);
  nextexcerpt_ = std::max(blockindex_ + 1, 2 * nextexcerpt_);
}

void TOriginMeter::analyse() {
  // The samples are halves of whole numbers below 2^15, so every square
  // and every sum of a block's squares is exact in a double: eight running
  // sums (which do not wait for one another) give the same bits as one.
  double partial[8] = {};
  for (int32_t i = 0; i < n_; i += 8)
    for (int32_t j = 0; j < 8; ++j)
      partial[j] += static_cast<double>(mono_[i + j]) * mono_[i + j];
  double sumsquares = 0;
  for (double p : partial)
    sumsquares += p;
  if (sumsquares == 0)
    return;
  ++soundblocks_;
  for (int32_t i = 0; i < n_; ++i)
    mono_[i] *= window_[i];
  fft_->transform(mono_.data(), re_.data(), im_.data());
  const int32_t bins = n_ / 2 + 1;
  for (int32_t k = 0; k < bins; ++k) {
    re_[k] = re_[k] * re_[k] + im_[k] * im_[k];  // the power, in place
    anysum_[k] += re_[k];
  }
  const std::vector<float>& p = re_;
  const double dbfs = 10.0 * std::log10(sumsquares / n_ / (32768.0 * 32768.0));
  if (dbfs < louddbfs)
    return;
  ++loudblocks_;
  const double reference = std::pow(32767.0 * n_ / 4.0, 2);
  const double content = reference * std::pow(10.0, contentdb / 10.0);
  int32_t top = 0;
  for (int32_t k = 0; k < bins; ++k) {
    loudsum_[k] += p[k];
    if (p[k] > content)
      top = k;
  }
  ++cutoffs_[top];
  // The top band has a say only where the band below it sounds well above
  // the content level: a quiet treble is no encoder's choice.
  const auto bin = [&](double hz) { return std::clamp(static_cast<int32_t>(hz * n_ / rate_), 0, bins - 1); };
  if (rate_ / 2.0 <= topbandlowhz + 1000.0)
    return;
  double mid = 0, high = 0;
  for (int32_t k = bin(midbandlowhz); k < bin(midbandhighhz); ++k)
    mid = std::max(mid, static_cast<double>(p[k]));
  for (int32_t k = bin(topbandlowhz); k < bins; ++k)
    high = std::max(high, static_cast<double>(p[k]));
  if (mid < content * 1000.0)
    return;
  if (high > content * 10.0)
    ++topon_;
  else if (high <= content)
    ++topoff_;
}

TOrigin TOriginMeter::finish(uint16_t lowbits) const {
  TOrigin o;
  o.bitsused = bitsused(samples_, lowbits);
  if (o.bitsused && bits_ > 0)
    o.bitsused = std::min(*o.bitsused, bits_);
  if (soundblocks_ == 0) {
    o.evidence = "digital silence";
    return o;
  }
  const int32_t bins = n_ / 2 + 1;
  const double hzperbin = static_cast<double>(rate_) / n_;
  const auto binof = [&](double hz) { return std::clamp(static_cast<int32_t>(std::lround(hz / hzperbin)), 0, bins - 1); };
  const std::vector<double>& sum = loudblocks_ > 0 ? loudsum_ : anysum_;
  const double blocks = static_cast<double>(loudblocks_ > 0 ? loudblocks_ : soundblocks_);
  const double reference = std::pow(32767.0 * n_ / 4.0, 2);
  std::vector<double> db(bins);
  for (int32_t k = 0; k < bins; ++k)
    db[k] = 10.0 * std::log10(std::max(sum[k] / blocks / reference, 1e-30));
  int32_t edge = -1;
  for (int32_t k = 1; k < bins; ++k)
    if (db[k] > contentdb)
      edge = k;
  if (edge < 0) {
    o.evidence = "no content above the noise floor";
    return o;
  }
  const double edgehz = edge == bins - 1 ? rate_ / 2.0 : edge * hzperbin;
  o.bandwidthhz = static_cast<int32_t>(std::lround(edgehz));

  // The drop from half a kilohertz below the edge to the floor above it.
  const auto meandb = [&](int32_t from, int32_t to) {
    double s = 0;
    int32_t count = 0;
    for (int32_t k = std::max(from, 1); k <= std::min(to, bins - 1); ++k, ++count)
      s += db[k];
    return count > 0 ? s / count : contentdb;
  };
  const int32_t halfk = binof(500.0);
  const bool measurable = edge + 3 < bins - 1;
  const double drop = measurable ? meandb(edge - binof(600.0), edge - binof(400.0)) - meandb(edge + 1, edge + halfk) : 0.0;
  // A wall: a deep drop, or a shallower one into the floor from a shoulder
  // that stays level above it (quiet treble cannot drop further than the
  // floor), where a roll-off keeps falling all the way.
  const double shoulder =
      measurable ? meandb(edge - binof(1600.0), edge - binof(1000.0)) - meandb(edge - binof(600.0), edge - binof(400.0))
                 : 0.0;
  const bool wall = measurable && (drop >= walldb || (drop >= shallowwalldb && shoulder <= shoulderfraction * drop));

  // Upsampled: the long-term spectrum of every block with sound steps down
  // at the Nyquist frequency of a lower standard rate, the floor with it
  // (the source's rounding noise ends there), and above it only the new
  // rounding noise is left, white. No wall is needed: a quiet treble still
  // leaves the source's floor below the step.
  if (rate_ > 48000) {
    std::vector<double> all(bins);
    for (int32_t k = 0; k < bins; ++k)
      all[k] = 10.0 * std::log10(std::max(anysum_[k] / static_cast<double>(soundblocks_) / reference, 1e-30));
    const auto allmean = [&](double fromhz, double tohz) {
      double s = 0;
      int32_t count = 0;
      for (int32_t k = binof(fromhz); k <= binof(tohz); ++k, ++count)
        s += all[k];
      return count > 0 ? s / count : 0.0;
    };
    for (int32_t source : {44100, 48000, 88200}) {
      const double nyquist = source / 2.0;
      const double top = std::min(nyquist + 14000.0, rate_ / 2.0 - 1000.0);
      if (nyquist + 6000.0 > top)
        continue;
      const double floor = allmean(nyquist + 4000.0, top);
      double wobble = 0;
      for (double hz = nyquist + 4000.0; hz + 1000.0 <= top; hz += 1000.0)
        wobble = std::max(wobble, std::fabs(allmean(hz, hz + 1000.0) - floor));
      const double below = allmean(nyquist - 2000.0, nyquist - 1000.0);
      const double above = allmean(nyquist + 200.0, nyquist + 700.0);
      // Right above the old Nyquist frequency: the new floor alone, or a
      // step far steeper than the fall before it (a gentle filter's images).
      const double slope = allmean(nyquist - 3000.0, nyquist - 2000.0) - below;
      const bool floorabove = above - floor <= upsampleflatdb;
      const bool steep = below - above >= upsamplewalldb && below - above >= 2 * slope + upsamplestepdb;
      if (below - floor >= upsamplestepdb && wobble <= upsampleflatdb && (floorabove || steep)) {
        o.upsampledfromhz = source;
        break;
      }
    }
  }

  std::optional<TGridEvidence> grid;
  if (grid_ && grid_->excerpts() > 0)
    grid = grid_->search();
  // No grid: Vorbis's own window sees through short blocks what the first
  // look misses, before the file reads lossless or undecided.
  if (grid_ && grid_->excerpts() > 0 && !grid)
    grid = grid_->searchvorbis();
  std::string gridtext;
  if (grid) {
    char text[96];
    if (grid->codec == "vorbis")
      std::snprintf(text, sizeof text, "Vorbis transform grid at phase %d of 64 (contrast %.1f)", grid->offset,
                    grid->contrast);
    else if (grid->codec == "aac")
      std::snprintf(text, sizeof text, "AAC transform grid at offset %d of 1024 (contrast %.1f)", grid->offset,
                    grid->contrast);
    else
      std::snprintf(text, sizeof text, "MP3 granule grid at offset %d of 576 (contrast %.1f)", grid->offset,
                    grid->contrast);
    gridtext = text;
  }

  if (loudblocks_ < minloudblocks && !grid) {
    o.evidence = "too quiet or too short to judge: " + std::to_string(loudblocks_) + " loud blocks; content to " +
                 khz(edgehz);
    return o;
  }
  // Loud blocks with nothing above the edge.
  int64_t held = 0;
  for (int32_t k = 0; k <= std::min(edge + binof(300.0), bins - 1); ++k)
    held += cutoffs_[k];
  const double stable = loudblocks_ > 0 ? static_cast<double>(held) / static_cast<double>(loudblocks_) : 0.0;
  const bool atcodec =
      edgehz <= highestcodeccutoff && std::any_of(codeccutoffs.begin(), codeccutoffs.end(), [&](int32_t c) {
        return std::abs(edgehz - c) <= codectolerancehz;
      });
  const int64_t judged = topon_ + topoff_;
  const bool switching = judged >= minloudblocks && edgehz > topbandlowhz + 300.0 &&
                         static_cast<double>(topon_) >= switchonshare * static_cast<double>(judged) &&
                         static_cast<double>(topoff_) >= switchoffshare * static_cast<double>(judged);
  char dropdb[32];
  std::snprintf(dropdb, sizeof dropdb, "%.0f dB", drop);
  const std::string edgetext = "cutoff " + khz(edgehz);
  const std::string switchtext =
      judged > 0 ? "band above 16 kHz on in " + percent(static_cast<double>(topon_) / judged) +
                       " of loud blocks, off in " + percent(static_cast<double>(topoff_) / judged)
                 : "";
  const bool codecwall = wall && atcodec && stable >= 0.9;
  if (codecwall || switching || grid) {
    o.origin = "lossy";
    if (grid)
      o.codec = grid->codec;
    else if (switching && !codecwall)
      o.codec = "mp3";
    std::string text = codecwall ? edgetext + ", brick-wall (" + dropdb + " within 0.5 kHz), stable over " +
                                       percent(stable) + " of loud blocks"
                                 : "content to " + khz(edgehz);
    if (switching)
      text += "; " + switchtext;
    if (grid)
      text += "; " + gridtext;
    o.evidence = text;
    return o;
  }
  if (o.upsampledfromhz) {
    o.origin = "lossless";
    o.evidence = "content to " + khz(edgehz) + ", spectrum and floor step down at the Nyquist frequency of " +
                 std::to_string(*o.upsampledfromhz) + " Hz: upsampled, no codec's cutoff";
    return o;
  }
  const std::string nogrid = grid_ && grid_->excerpts() > 0 ? "; no codec's transform grid" : "";
  // Past every codec's low-pass: a wall up there is a resampler's.
  if (edgehz >= 21000.0 || (wall && edgehz >= 20800.0)) {
    o.origin = "lossless";
    o.evidence = (wall ? edgetext + ", brick-wall (" + dropdb + " within 0.5 kHz) above every codec's: a resampler's"
                       : "content to " + khz(edgehz) + " without a codec's cutoff") +
                 nogrid;
    return o;
  }
  if (wall && atcodec)
    o.evidence = edgetext + ", brick-wall (" + dropdb + " within 0.5 kHz), but held in only " + percent(stable) +
                 " of loud blocks";
  else if (wall)
    o.evidence = edgetext + ", brick-wall (" + dropdb + " within 0.5 kHz) at no codec's usual frequency";
  else
    o.evidence = edgetext + ", rolling off gently (" + dropdb + " within 0.5 kHz): no codec's wall";
  o.evidence += nogrid;
  return o;
}
