#pragma once
// The errors a frame source throws besides EFileError (audio/readfile.h).
#include <cstdint>
#include <stdexcept>
#include <string>

// A file that is readable but not integer PCM this program analyses (lossy,
// floating point, more than two channels ...). The text starts
// "lossy or unsupported format: " and names what the file is.
class EUnsupportedFormat : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Decoding failed part-way. The text names the file, the reason and the
// position in seconds; `seconds` is that position.
class EDecodeError : public std::runtime_error {
public:
  EDecodeError(const std::string& text, double seconds) : std::runtime_error(text), seconds_(seconds) {}
  double seconds() const { return seconds_; }

private:
  double seconds_;
};

// "lossy or unsupported format: " + what.
inline EUnsupportedFormat unsupportedformat(const std::string& what) {
  return EUnsupportedFormat("lossy or unsupported format: " + what);
}

// The rates every reader takes, whatever the format: below 8000 Hz is no
// music recording, above 384000 Hz no audio interface records.
constexpr int32_t minreadrate = 8000;
constexpr int32_t maxreadrate = 384000;

// Throws the one message for a rate outside the range, `what` naming the
// format ("flac", "WAV").
inline void checkreadrate(const std::string& what, int64_t rate) {
  if (rate < minreadrate || rate > maxreadrate)
    throw unsupportedformat(what + " at " + std::to_string(rate) + " Hz (" + std::to_string(minreadrate) + " to " +
                            std::to_string(maxreadrate) + " Hz are read)");
}
