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
