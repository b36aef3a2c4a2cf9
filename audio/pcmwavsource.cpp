#include "audio/pcmwavsource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t rawblockbytes = 1 << 20;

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
  if (tag == 3)
    throw unsupportedformat("floating-point WAV");
  if (tag != 1) {
    char text[64];
    std::snprintf(text, sizeof text, "compressed WAV (format tag 0x%04X)", tag);
    throw unsupportedformat(text);
  }
  if (f.channels < 1 || f.channels > 2)
    throw unsupportedformat("WAV with " + std::to_string(f.channels) + " channels");
  if (f.bitspersample != 8 && f.bitspersample != 16 && f.bitspersample != 24 && f.bitspersample != 32)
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
  if (passthrough_ || samplebytes_ <= 2)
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
