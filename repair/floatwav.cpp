#include "floatwav.h"

#include "audio/readfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t headerbytes = 12 + 8 + 18 + 8 + 4 + 8;  // RIFF, fmt (18), fact, data

void le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

std::vector<unsigned char> header(int32_t channels, int32_t rate, uint64_t databytes) {
  std::vector<unsigned char> h(headerbytes);
  unsigned char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  le32(p + 4, static_cast<uint32_t>(headerbytes - 8 + databytes));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  le32(p + 16, 18);
  le16(p + 20, 3);  // IEEE float
  le16(p + 22, static_cast<uint16_t>(channels));
  le32(p + 24, static_cast<uint32_t>(rate));
  le32(p + 28, static_cast<uint32_t>(rate) * 4u * static_cast<uint32_t>(channels));
  le16(p + 32, static_cast<uint16_t>(4 * channels));
  le16(p + 34, 32);
  le16(p + 36, 0);
  // A format other than PCM carries its length in frames in a fact chunk.
  std::memcpy(p + 38, "fact", 4);
  le32(p + 42, 4);
  le32(p + 46, static_cast<uint32_t>(databytes / (4u * static_cast<uint32_t>(channels))));
  std::memcpy(p + 50, "data", 4);
  le32(p + 54, static_cast<uint32_t>(databytes));
  return h;
}

} // namespace

TFloatWavWriter::TFloatWavWriter(int fd, const std::string& name, int32_t channels, int32_t samplerate)
    : fd_(fd), name_(name), channels_(channels) {
  const std::vector<unsigned char> h = header(channels, samplerate, 0);
  put(h.data(), h.size());
  rate_ = samplerate;
}

TFloatWavWriter::~TFloatWavWriter() = default;

void TFloatWavWriter::put(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, p, bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw EFileError(name_ + ": " + (n < 0 ? std::strerror(errno) : "nothing written"));
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

void TFloatWavWriter::write(const float* samples, std::size_t frames) {
  const std::size_t bytes = 4 * frames * static_cast<std::size_t>(channels_);
  if (databytes_ + bytes > UINT32_MAX - headerbytes)
    throw EFileError(name_ + ": over 4 GiB, more than a WAV file holds");
  std::vector<unsigned char> le(bytes);
  for (std::size_t i = 0; i < bytes / 4; ++i) {
    uint32_t v;
    std::memcpy(&v, samples + i, 4);
    le32(le.data() + 4 * i, v);
  }
  put(le.data(), le.size());
  databytes_ += bytes;
}

void TFloatWavWriter::finish() {
  const std::vector<unsigned char> h = header(channels_, rate_, databytes_);
  if (::pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()))
    throw EFileError(name_ + ": " + std::strerror(errno));
  if (::fsync(fd_) != 0)
    throw EFileError(name_ + ": " + std::strerror(errno));
}
