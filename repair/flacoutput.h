#pragma once
// The repaired copy as 24-bit FLAC, turned down by a stated gain.
//
// The restored peaks rise above full scale, which integers of 24 bits do
// not hold, so every sample is turned down by 2^-n, a whole number of
// 6.02 dB steps: a 16-bit sample s is then s·256·2^-n in 24 bits, exactly,
// for n up to 8, so every sample that was not clipped keeps its value after
// the gain. The fewest steps that bring the peak inside are taken. The peak
// is known only when the last frame is solved, so the declipped samples wait
// in a spool (an unnamed file in the output's folder, which goes with the
// process however it ends), are encoded from there, and the FLAC written is
// decoded again and checked sample for sample against it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Floats written in order, then read back from the start, as often as
// asked. Every failed write throws EFileError naming `output`.
class TFloatSpool {
public:
  TFloatSpool(const std::string& folder, const std::string& output);
  ~TFloatSpool();
  TFloatSpool(const TFloatSpool&) = delete;
  TFloatSpool& operator=(const TFloatSpool&) = delete;
  void write(const float* samples, std::size_t count);
  // Flushes what is buffered and starts reading at the first sample.
  void rewind();
  // Up to `count` samples; 0 at the end.
  std::size_t read(float* samples, std::size_t count);

private:
  void flush();

  int fd_ = -1;
  std::string output_;
  std::vector<float> buffer_;
};

// The fewest steps (0 to `most`) that bring `peak` (full scale 1) inside 24
// bits; -1 when even `most` does not.
int32_t flacshift(double peak, int32_t most);
// The most steps with every sample of the source exact in 24 bits, from the
// OR of the bits that the narrowing to 16 bits dropped (lowbits()): 8 for
// 16-bit material, 0 for 24-bit material that uses its lowest bit, -1 when
// 24 bits do not hold it at all.
int32_t exactshifts(uint16_t lowbits);
// 20 log10(2^-shift).
double shiftgaindb(int32_t shift);

// The spool's samples (`channels` interleaved), turned down by `shift`
// steps, as a 24-bit FLAC on `fd`. Throws ECancelled (declip.h) once
// `stop` is set.
void writeflac(TFloatSpool& spool, int32_t channels, int32_t samplerate, int32_t shift, int fd,
               const std::string& output, const std::atomic<bool>* stop);
// Decodes `file` and throws EFileError naming `output` unless it holds
// exactly what writeflac made of the spool.
void checkflac(TFloatSpool& spool, int32_t channels, int32_t samplerate, int32_t shift, const std::string& file,
               const std::string& output);
