#include "flacoutput.h"

#include "audio/decodedaudio.h"
#include "audio/readfile.h"
#include "repair/declip.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t spoolsamples = 1 << 16;
constexpr double top24 = 8388607.0;

// x·2^(23-shift) to the nearest integer, ties to even. Samples that were
// not clipped lie on the grid and come out exact; the restored ones lie
// inside by the choice of the shift, and a sample of no value (never made
// by the solver) would be silence rather than undefined.
int32_t to24(float x, int32_t shift) {
  const double v = std::nearbyint(std::ldexp(static_cast<double>(x), 23 - shift));
  if (std::isnan(v))
    return 0;
  return static_cast<int32_t>(std::fmin(top24, std::fmax(-top24 - 1, v)));
}

std::string reason(int error) { return std::strerror(error); }

} // namespace

TFloatSpool::TFloatSpool(const std::string& folder, const std::string& output) : output_(output) {
  const std::string dir = folder.empty() ? "." : folder;
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a name, gone at once.
    std::string name = dir + "/.clipscope-repair-spool-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0)
      ::unlink(name.c_str());
  }
  if (fd_ < 0)
    throw EFileError(output + ": cannot create a file there: " + reason(errno));
  buffer_.reserve(spoolsamples);
}

TFloatSpool::~TFloatSpool() {
  if (fd_ >= 0)
    ::close(fd_);
}

void TFloatSpool::flush() {
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data());
  std::size_t bytes = buffer_.size() * sizeof(float);
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, p, bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw EFileError(output_ + ": " + (n < 0 ? reason(errno) : "nothing written"));
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void TFloatSpool::write(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    buffer_.push_back(samples[i]);
    if (buffer_.size() == spoolsamples)
      flush();
  }
}

void TFloatSpool::rewind() {
  flush();
  if (::lseek(fd_, 0, SEEK_SET) != 0)
    throw EFileError(output_ + ": " + reason(errno));
}

std::size_t TFloatSpool::read(float* samples, std::size_t count) {
  auto* p = reinterpret_cast<unsigned char*>(samples);
  const std::size_t want = count * sizeof(float);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd_, p + got, want - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EFileError(output_ + ": " + reason(errno));
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got / sizeof(float);
}

int32_t flacshift(double peak, int32_t most) {
  for (int32_t n = 0; n <= most; ++n)
    if (std::ldexp(peak, 23 - n) <= top24)
      return n;
  return -1;
}

int32_t exactshifts(uint16_t lowbits) {
  if (lowbits == 0)
    return 8;
  // A 24-bit sample's lowest bit is the word's bit 8.
  const int lowest = __builtin_ctz(lowbits);
  return lowest >= 8 ? lowest - 8 : -1;
}

double shiftgaindb(int32_t shift) { return -20.0 * std::log10(2.0) * shift; }

void writeflac(TFloatSpool& spool, int32_t channels, int32_t samplerate, int32_t shift, int fd,
               const std::string& output, const std::atomic<bool>* stop) {
  const std::unique_ptr<TFlacWriter> writer = openflacwriter(fd, output, channels, samplerate);
  std::vector<float> block(spoolsamples - spoolsamples % static_cast<std::size_t>(channels));
  std::vector<int32_t> words(block.size());
  spool.rewind();
  while (const std::size_t n = spool.read(block.data(), block.size())) {
    if (stop && stop->load())
      throw ECancelled{};
    for (std::size_t i = 0; i < n; ++i)
      words[i] = to24(block[i], shift);
    writer->write(words.data(), n / static_cast<std::size_t>(channels));
  }
  writer->finish();
}

void checkflac(TFloatSpool& spool, int32_t channels, int32_t samplerate, int32_t shift, const std::string& file,
               const std::string& output) {
  const std::unique_ptr<TFrameSource> source = opendecodedsource(file);
  const TSourceInfo& info = source->info();
  if (info.channels != channels || info.samplerate != samplerate || info.bits != 24)
    throw EFileError(output + ": the FLAC written reads back as another format");
  const auto ch = static_cast<std::size_t>(channels);
  const std::size_t frames = spoolsamples / ch;
  std::vector<float> block(frames * ch);
  std::vector<int32_t> wide(2 * frames);
  spool.rewind();
  for (;;) {
    const std::size_t n = spool.read(block.data(), block.size()) / ch;
    std::size_t got = 0;
    while (got < n) {
      const std::size_t r = source->readwide(wide.data() + 2 * got, n - got);
      if (r == 0)
        break;
      got += r;
    }
    if (got != n)
      throw EFileError(output + ": the FLAC written reads back shorter than it was written");
    for (std::size_t f = 0; f < n; ++f)
      for (std::size_t c = 0; c < ch; ++c)
        if (wide[2 * f + c] >> 8 != to24(block[f * ch + c], shift))
          throw EFileError(output + ": the FLAC written does not read back as written");
    if (n == 0)
      break;
  }
  if (source->readwide(wide.data(), 1) != 0)
    throw EFileError(output + ": the FLAC written reads back longer than it was written");
}
