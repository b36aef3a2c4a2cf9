#include "audio/avsource.h"

#include "audio/avdecoder.h"
#include "audio/readfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

namespace {

// Where a frame's two samples lie: planar (a plane per channel) or
// interleaved, mono read as two equal channels.
template <typename T>
struct TChannels {
  TChannels(const AVFrame* f, bool planar, int channels) : left(reinterpret_cast<const T*>(f->extended_data[0])) {
    right = left;
    if (planar) {
      if (channels == 2)
        right = reinterpret_cast<const T*>(f->extended_data[1]);
    } else {
      step = channels;
      right = left + (channels - 1);
    }
  }
  T l(std::ptrdiff_t i) const { return left[i * step]; }
  T r(std::ptrdiff_t i) const { return right[i * step]; }
  const T* left;
  const T* right;
  std::ptrdiff_t step = 1;
};

// FFmpeg's 32-bit formats hold a narrower sample (24-bit FLAC, ALAC, WavPack,
// APE, AIFF) in the top bits, so the top 16 bits of the word are the top 16
// bits of the sample, and the bits below hold what the file has beyond 16.
template <typename T, typename Convert>
void convertframes(const AVFrame* f, bool planar, int channels, unsigned char* out, Convert convert) {
  const int n = f->nb_samples;
  // 16-bit stereo, FLAC's usual output for CD audio, is already in the layout.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (std::is_same_v<T, int16_t>) {
    if (!planar && channels == 2) {
      std::memcpy(out, f->extended_data[0], 4 * static_cast<std::size_t>(std::max(n, 0)));
      return;
    }
  }
#endif
  const TChannels<T> in(f, planar, channels);
  for (int i = 0; i < n; ++i)
    putframe(out + 4 * static_cast<std::ptrdiff_t>(i), convert(in.l(i)), convert(in.r(i)));
}

// A lossy decoder's floating-point frames to CD layout (TNarrowing::fromunit),
// its samples at or beyond full scale counted into `count` when given.
void convertfloat(const AVFrame* f, bool planar, int channels, unsigned char* out, TAvSource::TOverCount* count) {
  const TChannels<float> in(f, planar, channels);
  for (int i = 0; i < f->nb_samples; ++i) {
    const float l = in.l(i);
    const float r = in.r(i);
    putframe(out + 4 * static_cast<std::ptrdiff_t>(i), TNarrowing::fromunit(l), TNarrowing::fromunit(r));
    if (count)
      count->add(l, r);
  }
}

// Frames as 8 bytes of two words (see TFrameSource::readwide): the
// decoder's own 32-bit samples, or the 16-bit frames already converted.
void widenframes(const AVFrame* f, int channels, std::vector<unsigned char>& pending) {
  const std::size_t n = pending.size() / 4;
  std::vector<unsigned char> wide(8 * n);
  auto* out = reinterpret_cast<int32_t*>(wide.data());
  if (f && (f->format == AV_SAMPLE_FMT_S32 || f->format == AV_SAMPLE_FMT_S32P)) {
    const TChannels<int32_t> in(f, f->format == AV_SAMPLE_FMT_S32P, channels);
    for (std::size_t i = 0; i < n; ++i) {
      out[2 * i] = in.l(static_cast<std::ptrdiff_t>(i));
      out[2 * i + 1] = in.r(static_cast<std::ptrdiff_t>(i));
    }
  } else {
    const unsigned char* p = pending.data();
    for (std::size_t i = 0; i < 2 * n; ++i)
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(les16(p + 2 * i))) << 16);
  }
  pending.swap(wide);
}

} // namespace

TAvSource::TAvSource(const std::string& name) : decoder_(std::make_unique<TDecoder>(name)) {
  decoder_->openinput();
  primed_ = decoder_->opendecoder();
  noting_ = decoder_->independentpackets();
  info_.format = decoder_->formatname();
  info_.samplerate = decoder_->rate;
  info_.bits = decoder_->bits();
  info_.channels = decoder_->channels;
  info_.frames = decoder_->announced;
  info_.lossy = decoder_->lossy;
  overs_.mono = decoder_->channels == 1;
}

double TAvSource::fraction(int64_t bytes) const {
  const int64_t estimated = decoder_->estimated;
  if (info_.frames > 0 || estimated <= 0)
    return TFrameSource::fraction(bytes);
  return std::min(0.99, static_cast<double>(bytes) / (4.0 * static_cast<double>(estimated)));
}

TAvSource::~TAvSource() = default;

const std::string& TAvSource::name() const { return decoder_->file.name(); }

bool TAvSource::fill() {
  pending_.clear();
  pendingpos_ = 0;
  if (primed_)
    primed_ = false;
  else if (!decoder_->next())
    return false;
  if (const TDecoder::TBlock* b = decoder_->spared) {
    // Any sample of the block stands for all of it: none reaches a bound.
    pending_.resize(4 * static_cast<std::size_t>(std::max(b->frames, 0)));
    for (std::size_t i = 0; i < pending_.size(); i += 4)
      putframe(pending_.data() + i, b->high, b->high);
    if (wide_)
      widenframes(nullptr, decoder_->channels, pending_);
    return true;
  }
  const AVFrame* f = decoder_->frame;
  pending_.resize(4 * static_cast<std::size_t>(std::max(f->nb_samples, 0)));
  const int channels = decoder_->channels;
  uint16_t low = 0;  // kept in a local: see TNarrowing
  const auto fromu8 = [](uint8_t v) { return TNarrowing::fromu8(v); };
  const auto froms16 = [](int16_t v) { return TNarrowing::froms16(v); };
  const auto fromtop32 = [&low](int32_t v) { return TNarrowing::fromtop32(v, low); };
  switch (f->format) {
  case AV_SAMPLE_FMT_U8:
    convertframes<uint8_t>(f, false, channels, pending_.data(), fromu8);
    break;
  case AV_SAMPLE_FMT_U8P:
    convertframes<uint8_t>(f, true, channels, pending_.data(), fromu8);
    break;
  case AV_SAMPLE_FMT_S16:
    convertframes<int16_t>(f, false, channels, pending_.data(), froms16);
    break;
  case AV_SAMPLE_FMT_S16P:
    convertframes<int16_t>(f, true, channels, pending_.data(), froms16);
    break;
  case AV_SAMPLE_FMT_S32:
    convertframes<int32_t>(f, false, channels, pending_.data(), fromtop32);
    break;
  case AV_SAMPLE_FMT_S32P:
    convertframes<int32_t>(f, true, channels, pending_.data(), fromtop32);
    break;
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP: {
    // Counted on the first pass over each stretch only: a later pass
    // delivers the same frames.
    const int64_t start = decoder_->decoded - f->nb_samples;
    const bool counting = start >= overs_.countedto;
    convertfloat(f, f->format == AV_SAMPLE_FMT_FLTP, channels, pending_.data(), counting ? &overs_ : nullptr);
    if (counting)
      overs_.countedto = decoder_->decoded;
    break;
  }
  default:
    decoder_->fail("the sample format changes part-way");
  }
  narrowing_.keep(low);
  if (noting_)
    noteblock(f->pts);
  if (wide_)
    widenframes(f, channels, pending_);
  return true;
}

void TAvSource::noteblock(int64_t pts) {
  auto& blocks = decoder_->blocks;
  if (blocks.size() >= TDecoder::maxblocks || pts == AV_NOPTS_VALUE) {
    noting_ = false;  // the notes stop where they can no longer be trusted to follow on
    return;
  }
  int16_t low = INT16_MAX;
  int16_t high = INT16_MIN;
  const unsigned char* p = pending_.data();
  for (std::size_t i = 0; i + 1 < pending_.size(); i += 2) {
    const int16_t v = les16(p + i);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (pending_.empty())
    low = high = 0;
  blocks.push_back({pts, static_cast<int32_t>(pending_.size() / 4), low, high});
}

std::size_t TAvSource::read(unsigned char* dst, std::size_t bytes) { return deliver(dst, bytes - bytes % 4); }

std::size_t TAvSource::deliver(unsigned char* dst, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    if (pendingpos_ == pending_.size()) {
      if (!fill())
        break;
      continue;
    }
    const std::size_t take = std::min(bytes - done, pending_.size() - pendingpos_);
    std::memcpy(dst + done, pending_.data() + pendingpos_, take);
    done += take;
    pendingpos_ += take;
  }
  return done;
}

std::size_t TAvSource::readwide(int32_t* dst, std::size_t frames) {
  if (!wide_) {
    // The first call of a pass: what the last read() left is not widened.
    wide_ = true;
    if (pendingpos_ < pending_.size()) {
      std::vector<unsigned char> rest(pending_.begin() + static_cast<std::ptrdiff_t>(pendingpos_), pending_.end());
      pending_.swap(rest);
      pendingpos_ = 0;
      widenframes(nullptr, decoder_->channels, pending_);
    }
  }
  return deliver(reinterpret_cast<unsigned char*>(dst), 8 * frames) / 8;
}

int64_t TAvSource::skip(int64_t frames) {
  int64_t skipped = 0;
  while (skipped < frames) {
    if (pendingpos_ == pending_.size()) {
      if (!fill())
        break;
      continue;
    }
    const int64_t avail = static_cast<int64_t>((pending_.size() - pendingpos_) / 4);
    const int64_t take = std::min(frames - skipped, avail);
    pendingpos_ += 4 * static_cast<std::size_t>(take);
    skipped += take;
  }
  return skipped;
}

void TAvSource::reopen(bool onethread) {
  pending_.clear();
  pendingpos_ = 0;
  wide_ = false;
  noting_ = false;
  // A fresh demuxer and decoder on the same descriptor: no decoder state of
  // the first pass can leak into the second.
  decoder_->onethread = onethread;
  decoder_->openinput();
  primed_ = decoder_->opendecoder();
  if (decoder_->rate != info_.samplerate || decoder_->channels != info_.channels)
    decoder_->fail("the file changed between two passes");
}

void TAvSource::rewind() {
  reopen(false);
  // A pass from the start notes its blocks anew: the counting starts with a
  // rewind (and another after the leading silence), and without notes the
  // pass beyond bounds that follows it would decode every block again.
  decoder_->blocks.clear();
  noting_ = decoder_->independentpackets();
}

void TAvSource::rewindoutside(int32_t low, int32_t high) {
  auto& d = *decoder_;
  if (d.blocks.empty()) {
    reopen(false);
    return;
  }
  // One thread, so that a decoded packet's block comes out before the next
  // packet is read and the blocks keep their order. The primed first block
  // is decoded as always.
  reopen(true);
  d.spareable = d.blocks.data();
  d.spareablecount = d.blocks.size();
  d.sparelow = low;
  d.sparehigh = high;
}

bool holdslossyaudio(const std::string& name) {
  try {
    TAvSource::TDecoder probe(name);
    probe.openinput();
    return probe.lossy;
  } catch (const std::exception&) {
    return false;
  }
}
