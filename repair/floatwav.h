#pragma once
// The repaired copy as a WAV file of 32-bit float samples (WAVE_FORMAT_IEEE_FLOAT,
// full scale 1): the restored peaks rise above the clipping level and often
// above full scale, and a float holds them, and every 16- or 24-bit sample,
// exactly.
//
// Written to a file that the caller made (a temporary name beside the
// output); the sizes are set when the data are complete. Every failed
// write (a full disk) throws EFileError with the system's reason.
#include <cstdint>
#include <cstdio>
#include <string>

class TFloatWavWriter {
public:
  // Writes the header at once; `fd` stays the caller's to close.
  TFloatWavWriter(int fd, const std::string& name, int32_t channels, int32_t samplerate);
  ~TFloatWavWriter();
  TFloatWavWriter(const TFloatWavWriter&) = delete;
  TFloatWavWriter& operator=(const TFloatWavWriter&) = delete;
  void write(const float* samples, std::size_t frames);
  // Sets the sizes and makes the data durable (fsync).
  void finish();

private:
  void put(const void* data, std::size_t bytes);

  int fd_;
  std::string name_;
  int32_t channels_;
  int32_t rate_ = 0;
  uint64_t databytes_ = 0;
};
