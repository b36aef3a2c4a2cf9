#include "audio/pcmwavsource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t rawblockbytes = 1 << 20;

// x * 32768 rounded towards minus infinity, as a wider integer sample
// keeps its top 16 bits, and held within the 16-bit range; returns the
// samples beyond full scale (and any NaN, taken as 0).
template <typename T>
int16_t fromfloat(T x, int64_t& overs) {
  if (!(x >= T(-1) && x <= T(1)))
    ++overs;
  return TNarrowing::fromunit(static_cast<double>(x));
}

template <typename T>
T loadle(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // x86 and every platform Qt 6 runs on here are little-endian
  return v;
}

int64_t floatframes(const unsigned char* in, std::size_t count, bool stereo, bool wide, unsigned char* out) {
  int64_t overs = 0;
  const std::size_t width = wide ? 8 : 4;
  for (std::size_t i = 0; i < count; ++i) {
    int16_t lr[2];
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const unsigned char* p = in + (i * (stereo ? 2 : 1) + c) * width;
      lr[c] = wide ? fromfloat(loadle<double>(p), overs) : fromfloat(loadle<float>(p), overs);
    }
    if (!stereo)
      lr[1] = lr[0];
    for (int c = 0; c < 2; ++c) {
      out[4 * i + 2 * c] = static_cast<unsigned char>(static_cast<uint16_t>(lr[c]) & 0xFF);
      out[4 * i + 2 * c + 1] = static_cast<unsigned char>(static_cast<uint16_t>(lr[c]) >> 8);
    }
  }
  // A mono file's sample stands for two equal ones, as its counts do.
  return stereo ? overs : 2 * overs;
}

} // namespace

TPcmWavSource::TPcmWavSource(const std::string& name) : TPcmWavSource(std::make_unique<TWavFile>(name)) {}

TPcmWavSource::TPcmWavSource(std::unique_ptr<TWavFile> file) : wav_(std::move(file)) {
  if (!wav_->walked())
    throw EFileError("No cd wav format");
  const TWavFormat& f = header();
  info_.format = "wav";
  info_.samplerate = static_cast<int32_t>(f.samplerate);
  info_.channels = f.channels;
  info_.bits = f.bitspersample;
  end_ = f.dataoffset + wav_->datasize();
  pos_ = f.dataoffset;
  checkreadrate("WAV", f.samplerate);
  if (iscdformat(f)) {
    passthrough_ = true;
    info_.frames = wav_->datasize() / 4;
    return;
  }
  const uint16_t tag = effectiveformattag(f);
  if (tag == 3) {
    if (f.bitspersample != 32 && f.bitspersample != 64)
      throw unsupportedformat("floating-point WAV with " + std::to_string(f.bitspersample) + "-bit samples");
    float_ = true;
    info_.floatingpoint = true;
  } else if (tag != 1) {
    char text[64];
    std::snprintf(text, sizeof text, "compressed WAV (format tag 0x%04X)", tag);
    throw unsupportedformat(text);
  }
  if (f.channels < 1 || f.channels > 2)
    throw unsupportedformat("WAV with " + std::to_string(f.channels) + " channels");
  if (!float_ && f.bitspersample != 8 && f.bitspersample != 16 && f.bitspersample != 24 && f.bitspersample != 32)
    throw unsupportedformat("WAV with " + std::to_string(f.bitspersample) + "-bit samples");
  if (f.extensible && f.validbits > 0 && f.validbits < f.bitspersample)
    info_.bits = f.validbits;
  samplebytes_ = f.bitspersample / 8;
  framebytes_ = samplebytes_ * f.channels;
  info_.frames = wav_->datasize() / framebytes_;
}

std::size_t TPcmWavSource::read(unsigned char* dst, std::size_t bytes) {
  // Fewer bytes than asked for mean the end of the data to every pass.
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t got = readsome(dst + done, bytes - done);
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

std::size_t TPcmWavSource::readsome(unsigned char* dst, std::size_t bytes) {
  if (passthrough_) {
    const std::size_t want = static_cast<std::size_t>(std::clamp<int64_t>(end_ - pos_, 0, static_cast<int64_t>(bytes)));
    const std::size_t got = want > 0 ? file().readAt(pos_, dst, want) : 0;
    pos_ += static_cast<int64_t>(got);
    return got;
  }
  const std::size_t frames =
      std::min<std::size_t>(bytes / 4, rawblockbytes / static_cast<std::size_t>(framebytes_));
  const int64_t want = std::clamp<int64_t>(end_ - pos_, 0, static_cast<int64_t>(frames) * framebytes_);
  const std::size_t wholewant = static_cast<std::size_t>(want - want % framebytes_);
  if (wholewant == 0)
    return 0;
  raw_.resize(wholewant);
  const std::size_t got = file().readAt(pos_, raw_.data(), wholewant);
  const std::size_t whole = got / static_cast<std::size_t>(framebytes_);
  // A partial frame at the end of the file is never delivered; the position
  // moves past whole frames only, so a later pass sees the same.
  pos_ += static_cast<int64_t>(whole) * framebytes_;
  const bool stereo = header().channels == 2;
  if (float_) {
    const bool counting = pos_ > oversto_;
    const int64_t overs = floatframes(raw_.data(), whole, stereo, samplebytes_ == 8, dst);
    if (counting) {
      overs_ += overs;
      oversto_ = pos_;
    }
    return 4 * whole;
  }
  switch (samplebytes_) {
  case 1:
    narrowing_.frames<1>(raw_.data(), whole, stereo, dst);
    break;
  case 2:
    narrowing_.frames<2>(raw_.data(), whole, stereo, dst);
    break;
  case 3:
    narrowing_.frames<3>(raw_.data(), whole, stereo, dst);
    break;
  default:
    narrowing_.frames<4>(raw_.data(), whole, stereo, dst);
    break;
  }
  return 4 * whole;
}

std::size_t TPcmWavSource::readwide(int32_t* dst, std::size_t frames) {
  if (passthrough_ || float_ || samplebytes_ <= 2)  // floating point: as read() narrows it
    return TFrameSource::readwide(dst, frames);
  const bool stereo = header().channels == 2;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t want = std::min<std::size_t>(frames - done, rawblockbytes / static_cast<std::size_t>(framebytes_));
    const int64_t bytes = std::clamp<int64_t>(end_ - pos_, 0, static_cast<int64_t>(want) * framebytes_);
    const std::size_t whole = static_cast<std::size_t>(bytes / framebytes_);
    if (whole == 0)
      break;
    raw_.resize(whole * static_cast<std::size_t>(framebytes_));
    const std::size_t got = file().readAt(pos_, raw_.data(), raw_.size()) / static_cast<std::size_t>(framebytes_);
    pos_ += static_cast<int64_t>(got) * framebytes_;
    const unsigned char* p = raw_.data();
    for (std::size_t i = 0; i < got; ++i, p += framebytes_) {
      // The sample's bytes into the top of a word: a 24-bit one leaves the
      // low byte 0.
      const auto word = [this](const unsigned char* q) {
        uint32_t v = 0;
        for (int32_t b = 0; b < samplebytes_; ++b)
          v |= static_cast<uint32_t>(q[b]) << (8 * (4 - samplebytes_ + b));
        return static_cast<int32_t>(v);
      };
      dst[2 * (done + i)] = word(p);
      dst[2 * (done + i) + 1] = stereo ? word(p + samplebytes_) : dst[2 * (done + i)];
    }
    done += got;
    if (got < whole)
      break;
  }
  return done;
}

void TPcmWavSource::rewind() { pos_ = header().dataoffset; }

int64_t TPcmWavSource::skip(int64_t frames) {
  if (frames <= 0)
    return 0;
  const int64_t end = std::min(end_, file().size());
  const int64_t left = std::max<int64_t>(end - pos_, 0) / framebytes_;
  const int64_t take = std::min(frames, left);
  pos_ += take * framebytes_;
  return take;
}
